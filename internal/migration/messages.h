#pragma once

// Every failure message that tessel-migrate prints, in one table: the text,
// and for the reference what it means and what the installer should do. The
// table sits in this library because most of the messages are made here; the
// program's own ones (command line, snapshot input, inspection, restore) are
// taken from it too.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace migration {

enum class Message : uint8_t {
  // Command line and input.
  kExpectedCommand,
  kUnknownCommand,
  kInvalidSnapshot,
  // Inspection and restore.
  kCannotInspectService,
  kCannotInspectSettings,
  kCannotInspectProfile,
  kCannotRestoreUnattended,
  // Comparison.
  kUnregisteredAcquiredIdentity,
  kNotConnected,
  kIdentityMismatch,
  kAddressesMismatch,
  kSettingsMismatch,
  // Copied-state preparation.
  kStateUnreadable,
  kStateInvalid,
  kStateNotOpened,
  kNoMachineIdentity,
  kMachineIdentityInvalid,
  kProfileUnidentified,
  kProfileAbsent,
  kProfileUndecodable,
  kProfileDiffers,
  kNodeIdentityMismatch,
  kProfileNotObject,
  kCannotEncodeProfile,
  kCannotSaveProfile,
  kCannotSetStartupProfile,
};

struct MessageText {
  Message id;
  std::string_view text;  // printed as the "error" member
  std::string_view meaning;
  std::string_view action;
};

const MessageText& TextOf(Message m);

// Every entry, in the order of the enumeration.
std::span<const MessageText> MessageTexts();

// A plain error whose whole message is the text of `m`, no cause attached.
base::Error Failure(Message m);

// The same message, keeping `cause` attached for callers that test for it;
// the cause's text is not part of the message.
base::Error Failure(Message m, base::Error cause);

}  // namespace migration

#pragma once

// Identifier types of nodes, users and capabilities. Each ID is a small value
// type of its own, so a node ID can never be passed where a user ID is meant;
// capability names are plain text.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/result.h"
#include "json/codec.h"

namespace tailcfg {

// A node's stable identifier; empty text when unset. A JSON string.
struct StableNodeID {
  std::string value;

  StableNodeID() = default;
  explicit StableNodeID(std::string v) : value(std::move(v)) {}

  bool IsZero() const { return value.empty(); }
  const std::string& String() const { return value; }

  friend bool operator==(const StableNodeID&, const StableNodeID&) = default;
  friend auto operator<=>(const StableNodeID&, const StableNodeID&) = default;
  // Compares with a recorded identifier's text.
  bool operator==(std::string_view text) const { return value == text; }
};

// A signed 64-bit identifier whose kind is named by `Tag` (its display prefix
// and its type name in decode messages). A JSON number; as a map key, its
// decimal text.
template <typename Tag>
struct Int64ID {
  int64_t value = 0;

  constexpr Int64ID() = default;
  constexpr explicit Int64ID(int64_t v) : value(v) {}

  constexpr bool IsZero() const { return value == 0; }
  // The display form, such as "nodeid:42".
  std::string String() const { return std::string(Tag::kDisplayPrefix) + std::to_string(value); }

  friend constexpr bool operator==(Int64ID, Int64ID) = default;
  friend constexpr auto operator<=>(Int64ID, Int64ID) = default;
};

struct NodeIDTag {
  static constexpr std::string_view kDisplayPrefix = "nodeid:";
  static constexpr std::string_view kTypeName = "tailcfg.NodeID";
};
struct UserIDTag {
  static constexpr std::string_view kDisplayPrefix = "userid:";
  static constexpr std::string_view kTypeName = "tailcfg.UserID";
};

// A node's numeric identifier; 0 when unset. Displayed as "nodeid:<n>".
using NodeID = Int64ID<NodeIDTag>;
// The identifier of the user account that owns a node; 0 when unset.
// Displayed as "userid:<n>".
using UserID = Int64ID<UserIDTag>;

// The name of a node capability.
using NodeCapability = std::string;

}  // namespace tailcfg

namespace json {

template <>
struct Codec<tailcfg::StableNodeID> {
  static void Write(Writer& w, const tailcfg::StableNodeID& v) { w.String(v.value); }
  static void Read(Reader& r, tailcfg::StableNodeID& v) { Codec<std::string>::Read(r, v.value); }
  static bool IsEmpty(const tailcfg::StableNodeID& v) { return v.IsZero(); }
  static bool IsZero(const tailcfg::StableNodeID& v) { return v.IsZero(); }
};

template <typename Tag>
struct Codec<tailcfg::Int64ID<Tag>> {
  static void Write(Writer& w, tailcfg::Int64ID<Tag> v) { w.Int(v.value); }
  static void Read(Reader& r, tailcfg::Int64ID<Tag>& v) { detail::ReadInteger(r, v.value, Tag::kTypeName); }
  static bool IsEmpty(tailcfg::Int64ID<Tag> v) { return v.IsZero(); }
  static bool IsZero(tailcfg::Int64ID<Tag> v) { return v.IsZero(); }
};

template <typename Tag>
struct KeyCodec<tailcfg::Int64ID<Tag>> {
  static void Append(std::string& out, tailcfg::Int64ID<Tag> k) { KeyCodec<int64_t>::Append(out, k.value); }
  static base::Result<void> Parse(std::string_view text, tailcfg::Int64ID<Tag>& k) {
    if (!KeyCodec<int64_t>::Parse(text, k.value).has_value()) {
      return NumberMismatch(text, Tag::kTypeName);
    }
    return {};
  }
};

}  // namespace json

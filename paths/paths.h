#pragma once

// Where state files live, and the access rule of the product's state
// directory.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"

namespace paths {

// The cause when a state directory or state file is a symbolic link, a
// junction or another reparse point.
extern const base::ErrorIdentity kErrStateLink;

// The cause when a state directory or state file has an owner that could be
// a standard user.
extern const base::ErrorIdentity kErrUntrustedOwner;

// The cause when a privileged run found one of the product's own state
// directories (or a link in its place) with an untrusted owner, moved it aside
// unread and created the directory afresh: whatever it held is not used.
extern const base::ErrorIdentity kErrStateMovedAside;

// The cause when such a directory could not be moved aside.
extern const base::ErrorIdentity kErrMoveAsideFailed;

// The ProgramData directory (on POSIX $ProgramData, else "/var/lib") joined
// with `parts` and cleaned; relative when the variable is unset or empty.
std::string ProgramDataPath(std::initializer_list<std::string_view> parts);

// The engine's default state file.
std::string DefaultTailscaledStateFile();

// The older per-user state file; empty on POSIX, where there is none.
std::string LegacyStateFilePath();

// The directory that holds `path`: all but its last element, cleaned; "."
// for a bare file name.
std::string DirOf(std::string_view path);

// The last element of `path`.
std::string BaseOf(std::string_view path);

// `dir` and `name` joined with this platform's separator.
std::string JoinPath(std::string_view dir, std::string_view name);

// Creates `dir` with its missing parents and, when its last element is
// "tessel" in any case, gives it the product's access rule (a new one is
// created with it; an existing one gets it on its open handle).
//
// Every directory from ProgramData down to `dir` is opened without following
// links and refused if it is a link, junction or other reparse point
// (kErrStateLink) or if its owner could be a standard user
// (kErrUntrustedOwner); ProgramData itself is taken as it is named. A `dir`
// that is not below ProgramData is walked from its parent, which is taken as
// named, so only `dir` itself is checked. With ProgramData unset, a relative
// `dir` is walked from the working directory.
base::Result<void> MkStateDir(const std::string& dir);

// A state directory made and checked as MkStateDir does it, then held open
// until the last owner lets go: on Windows it cannot be renamed meanwhile,
// and a file made in it can be proven to lie in it, not in whatever a path
// to it may lead to by then.
class StateDir {
 public:
  static base::Result<std::shared_ptr<const StateDir>> Open(const std::string& dir);
  ~StateDir();
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  // Refuses with kErrStateLink unless `file`, a descriptor or handle opened
  // by the path `path` of an entry of this directory, is that very entry.
  base::Result<void> Holds(const std::string& path, std::intptr_t file) const;

 private:
  StateDir(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  const std::string path_;
  const std::intptr_t handle_;
};

// The whole state file at `path`, read only if it is no link and has a
// trusted owner; a missing file fails with base::kErrNotExist.
base::Result<base::Bytes> ReadStateFile(const std::string& path);

// Moves an older state file to `new_path` once; returns the path to use.
std::string TryConfigFileMigration(const base::Logf& logf, const std::string& old_path, const std::string& new_path);

}  // namespace paths

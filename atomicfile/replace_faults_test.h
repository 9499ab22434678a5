#pragma once

// Test only: the ways this platform's replace can fail after it has already
// taken the target away, and the check that a faulty replacement lost nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "atomicfile/fault_ops.h"
#include "base/file.h"
#include "base/syserror.h"

namespace atomicfile {

// A replace failure after which the target's name is free and the new
// content lies whole under the temporary name.
struct StrandingFailure {
  std::string name;
  base::Error error;    // what the replace returns
  bool target_renamed;  // the old file lives on under a name the caller never learns
};

// None where the replace is a single rename.
std::vector<StrandingFailure> StrandingReplaceFailures();

// Fails replace number `occurrence` as `s` does, after doing to `target` what
// the system does first.
inline Fault StrandingFault(const StrandingFailure& s, const std::string& target, int occurrence = 1) {
  Fault f{.op = Op::kReplace, .occurrence = occurrence, .error = s.error};
  f.before_failing = [target, renamed = s.target_renamed] {
    auto p = std::filesystem::path(std::u8string(target.begin(), target.end()));
    std::error_code ec;
    if (renamed) {
      std::filesystem::rename(p, std::filesystem::path(p).concat(u8".replaced~"), ec);
    } else {
      std::filesystem::remove(p, ec);
    }
    EXPECT_FALSE(ec) << base::Error::FromSystem(ec).Message();
  };
  return f;
}

// Nothing is lost: `target` holds the old or the new content whole, or the
// replace itself took it away, and then `result` (null after a crash) is the
// stranded-replacement error naming the file that holds the new content whole.
inline void ExpectNothingLost(const std::string& target, const std::string& old_content, const std::string& new_content,
                              const base::Result<void>* result) {
  if (auto got = base::ReadFile(target)) {
    std::string text(got->begin(), got->end());
    EXPECT_TRUE(text == old_content || text == new_content)
        << target << " holds " << text.size() << " bytes, neither content whole";
    return;
  }
  ASSERT_NE(result, nullptr) << target << " is gone after a crash";
  ASSERT_FALSE(result->has_value()) << target << " is gone, yet the write succeeded";
  const base::Error& err = result->error();
  ASSERT_TRUE(err.Is(kErrReplacementStranded)) << target << " is gone: " << err.Message();
  ASSERT_NE(err.Cause(), nullptr);
  const std::string head = target + " was removed but its new content is left in ";
  const std::string tail = ": " + err.Cause()->Message();
  const std::string& message = err.Message();
  ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail) && message.size() > head.size() + tail.size())
      << message;
  std::string named = message.substr(head.size(), message.size() - head.size() - tail.size());
  auto kept = base::ReadFile(named);
  ASSERT_TRUE(kept.has_value()) << named << ": " << kept.error().Message();
  EXPECT_TRUE(std::string(kept->begin(), kept->end()) == new_content)
      << named << " holds " << kept->size() << " bytes, not the new content whole";
}

}  // namespace atomicfile

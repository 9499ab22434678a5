#include "crypto/library.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/log.h"

namespace crypto {

namespace {

// libgcrypt writes notes and warnings to stderr on its own (the Windows
// entropy gatherer advises running "diskperf -y", for one), but stderr
// belongs to the programs' logs. Only messages that come with a failure are
// kept, on the standard log.
void logLibgcryptMessage(void*, int level, const char* format, va_list args) {
  if (level < GCRY_LOG_ERROR || level == GCRY_LOG_DEBUG) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  base::StdLog(std::string("libgcrypt: ") + line);
}

}  // namespace

void EnsureLibraryReady() {
  static const bool ready = [] {
    gcry_set_log_handler(logLibgcryptMessage, nullptr);
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      base::Fatal(std::string("crypto: libgcrypt is older than ") + GCRYPT_VERSION);
    }
    // Locked "secure" memory needs privileges we do not have everywhere, and
    // libgcrypt warns when it cannot lock it; plain memory it is.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

}  // namespace crypto

// tpm2-test-child: leaves objects loaded in the TPM that OpenTransport opens
// (the simulator named by TESSEL_TEST_TPM) and ends, for the tests of the
// exit flush. It carries out its arguments in order:
//   --create-primary  create an ECC storage root key and print its handle
//   --start-session   start an HMAC session that stays loaded and print its handle
//   --seal            create a sealed object under the last storage root key
//                     with an HMAC session, which the TPM ends after the command
//   --close           close the connection (what is loaded stays loaded)
//   --exit            end with std::exit(0), the connection still open
//   --quick-exit      end at once with std::_Exit(0), skipping the exit flush
// and then returns from main. Failures end it with status 1 and a message.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "feature/tpm/tpm2/tpm2.h"
#include "feature/tpm/tpm2/transport.h"

namespace {

[[noreturn]] void fail(const base::Error& err) {
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  std::exit(1);
}

template <typename T>
T check(base::Result<T> r) {
  if (!r) fail(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

tpm2::Public sealedObjectTemplate() {
  tpm2::Public pub;
  pub.type = tpm2::TPM_ALG_KEYEDHASH;
  pub.nameAlg = tpm2::TPM_ALG_SHA256;
  pub.objectAttributes = tpm2::kFixedTPM | tpm2::kFixedParent | tpm2::kUserWithAuth | tpm2::kNoDA;
  return pub;
}

// TPM2_StartAuthSession of an unsalted, unbound HMAC session with SHA-256
// and a 32-byte caller nonce, written out so that the session stays loaded.
base::Bytes startAuthSessionCommand() {
  base::Bytes c = {0x80, 0x01, 0x00, 0x00, 0x00, 0x3B, 0x00, 0x00, 0x01, 0x76,  // header
                   0x40, 0x00, 0x00, 0x07,                                      // tpmKey TPM_RH_NULL
                   0x40, 0x00, 0x00, 0x07,                                      // bind TPM_RH_NULL
                   0x00, 0x20};                                                 // nonceCaller size
  c.insert(c.end(), 32, 0x5A);
  base::Bytes rest = {0x00, 0x00,   // encryptedSalt, empty
                      0x00,         // TPM_SE_HMAC
                      0x00, 0x10,   // symmetric TPM_ALG_NULL
                      0x00, 0x0B};  // authHash TPM_ALG_SHA256
  c.insert(c.end(), rest.begin(), rest.end());
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<tpm2::Transport> tpm = check(tpm2::OpenTransport());
  std::optional<tpm2::NamedHandle> primary;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--create-primary") {
      primary = check(tpm2::CreatePrimary(*tpm, tpm2::TPM_RH_OWNER, tpm2::StorageRootKeyTemplate()));
      std::printf("0x%08x\n", static_cast<unsigned>(primary->handle));
    } else if (a == "--start-session") {
      base::Bytes response = check(tpm->Send(startAuthSessionCommand()));
      if (response.size() < 14 || response[6] != 0 || response[7] != 0 || response[8] != 0 || response[9] != 0) {
        fail(base::Error("TPM2_StartAuthSession failed"));
      }
      std::printf("0x%02x%02x%02x%02x\n", response[10], response[11], response[12], response[13]);
    } else if (a == "--seal") {
      if (!primary) fail(base::Error("--seal needs --create-primary first"));
      tpm2::HMACSession session(*tpm);
      check(tpm2::Create(*tpm, *primary, tpm2::Authorization::HMAC(session), base::Bytes(32, 0x42),
                         sealedObjectTemplate()));
    } else if (a == "--close") {
      check(tpm->Close());
    } else if (a == "--exit") {
      std::fflush(stdout);
      std::exit(0);
    } else if (a == "--quick-exit") {
      std::fflush(stdout);
      std::_Exit(0);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 100;
    }
    std::fflush(stdout);
  }
  return 0;
}

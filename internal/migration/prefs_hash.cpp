#include "base/encoding.h"
#include "crypto/sha256.h"
#include "internal/migration/migration.h"
#include "json/json.h"

namespace migration {

std::string PrefsHash(const ipn::Prefs& prefs) {
  ipn::Prefs settings = prefs;
  settings.Persist.reset();
  settings.ForceDaemon = false;
  // A record that cannot be written hashes as the empty input: the hash has no
  // error to report, and such a record matches nothing a service would hold.
  std::string body = json::Marshal(settings).value_or(std::string());
  return base::HexEncode(crypto::SHA256(base::AsBytes(body)));
}

}  // namespace migration

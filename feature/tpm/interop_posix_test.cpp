// Interoperability with code nobody here wrote: tpm2-tools unseals what
// tpmSeal sealed, and OpenSSL verifies what the attestation key signed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/encoding.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "base/log.h"
#include "feature/tpm/attestation.h"
#include "feature/tpm/store.h"
#include "feature/tpm/tpm.h"
#include "harness/process.h"
#include "harness/scratch_dir.h"
#include "harness/swtpm.h"

namespace tpm {
namespace {

// The storage root key as tpm2_createprimary spells the template.
const std::vector<std::string> kCreatePrimaryArgs = {
    "-Q",
    "-C",
    "o",
    "-g",
    "sha256",
    "-G",
    "ecc256:null:aes128cfb",
    "-a",
    "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda|restricted|decrypt",
    "-u",
    "-"};

// The first PATH entry holding an executable of that name wins. Empty entries are skipped rather
// than read as the current directory. An empty result means not found, which Run checks for.
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A TPM2B file as tpm2-tools reads it: a 2-byte big-endian size, then the contents.
std::string TPM2BFile(const base::Bytes& contents) {
  // The size counts only the contents: 258 bytes of contents start with 0x01 0x02. Contents must
  // stay below 65536 bytes, since higher bits of the size have no place in the prefix.
  std::string out;
  out.push_back(static_cast<char>(contents.size() >> 8));
  out.push_back(static_cast<char>(contents.size() & 0xff));
  out.append(contents.begin(), contents.end());
  return out;
}

std::string AsString(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// The scratch directory carries the files that pass between this process and the tools. Tests
// finish their in-process TPM work before calling a tool, because both sides use the same
// simulator.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = harness::ScratchDir::Create("tessel-interop");
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    auto sims = harness::FixtureSimulators();
    ASSERT_TRUE(sims.has_value()) << sims.error().Message();
    tpm_.emplace(sims->main);
    // The tools reach the same simulator through swtpm's own TCTI, at times
    // when this process holds no connection to it. That TCTI finds the
    // control channel on the port after the TPM's.
    const harness::Simulator& sim = sims->main;
    size_t colon = sim.address.rfind(':');
    ASSERT_NE(colon, std::string::npos) << sim.address;
    std::string host = sim.address.substr(0, colon);
    int port = std::stoi(sim.address.substr(colon + 1));
    ASSERT_EQ(sim.control_address, host + ":" + std::to_string(port + 1))
        << "tpm2-tools' swtpm TCTI needs the control channel on the next port";
    tcti_ = "swtpm:host=" + host + ",port=" + std::to_string(port);
  }

  void TearDown() override {
    // Whatever a failed step left loaded must not reach the next test.
    (void)Run("tpm2_flushcontext", {"-t"});
  }

  // Runs a tool; its standard output is not shown on failure, since an
  // unseal would print the secret there.
  harness::RunResult Run(const std::string& tool, const std::vector<std::string>& args,
                         std::optional<std::string> input = std::nullopt) {
    // Run returns a value, so gtest's ASSERT macros cannot be used here. Each EXPECT is followed
    // by an early return of 127, the shell's code for a command not found, which callers see as a
    // failed exit.
    std::string program = FindInPath(tool);
    EXPECT_FALSE(program.empty()) << tool << " is not installed";
    if (program.empty()) return {127, "", ""};
    harness::ProcessOptions options{program, args, {{"TPM2TOOLS_TCTI", tcti_}}, std::move(input)};
    auto done = harness::RunProgram(std::move(options), base::Deadline::After(std::chrono::seconds(60)));
    EXPECT_TRUE(done.has_value()) << tool << ": " << done.error().Message();
    if (!done) return {127, "", ""};
    return *done;
  }

  // Runs a tool that must succeed.
  void MustRun(const std::string& tool, const std::vector<std::string>& args,
               std::optional<std::string> input = std::nullopt) {
    // ASSERT_EQ leaves only this function. Callers wrap MustRun in ASSERT_NO_FATAL_FAILURE so that
    // the test stops too, instead of giving the next tool a file that was never written.
    harness::RunResult r = Run(tool, args, std::move(input));
    ASSERT_EQ(r.exit_code, 0) << tool << " failed: " << r.err;
  }

  std::string Path(std::string_view name) const { return dir_->Join(name); }

  void Write(std::string_view name, std::string_view contents) {
    auto written = dir_->WriteFile(name, contents);
    ASSERT_TRUE(written.has_value()) << written.error().Message();
  }

  std::optional<harness::ScopedTPM> tpm_;
  std::optional<harness::ScratchDir> dir_;
  std::string tcti_;
};

// An independent client finds nothing left loaded once the sealed store has
// created, written and re-opened its file.
TEST_F(InteropTest, TPM2GetcapFindsNothingLoadedAfterStoreOperations) {
  {
    // Both stores live in this inner block, so they are destroyed before tpm2_getcap asks.
    // Reopening uses the bare path, without the prefix given at creation.
    auto created = newStore(base::DiscardLog(), "tpmseal:" + Path("state.conf"));
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    ASSERT_TRUE((*created)->WriteState("k", base::Bytes{1, 2, 3}).has_value());
    auto reopened = newStore(base::DiscardLog(), Path("state.conf"));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().Message();
  }
  for (const char* what : {"handles-transient", "handles-loaded-session"}) {
    SCOPED_TRACE(what);
    harness::RunResult r = Run("tpm2_getcap", {what});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(InteropTest, TPM2ToolsUnsealWhatTPMSealSealed) {
  // Our storage root key's name, to show that the tools derive the same key.
  std::string ourSRKName;
  {
    auto tpm = open();
    ASSERT_TRUE(tpm.has_value()) << tpm.error().Message();
    // A TPM name contains a hash of the key's public area, so matching names mean matching keys.
    // The name is kept as hex because the comparison happens after the callback has ended.
    auto ran = withSRK(base::DiscardLog(), **tpm, [&](const tpm2::NamedHandle& srk, tpm2::HMACSession&) {
      ourSRKName = base::HexEncode(srk.name);
      return base::Result<void>();
    });
    ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  }

  std::array<uint8_t, 32> dataKey{};
  crypto::RandomBytes(dataKey);
  auto sealed = tpmSeal(base::DiscardLog(), dataKey);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  Write("sealed.priv", TPM2BFile(sealed->Private));
  Write("sealed.pub", TPM2BFile(sealed->Public));

  std::vector<std::string> createPrimary = kCreatePrimaryArgs;
  createPrimary.insert(createPrimary.end(), {"-c", Path("srk.ctx")});
  // The 64 zero bytes are standard input for the closing "-u -", which reads the template's unique
  // field there. That field feeds the key derivation, so other bytes would give another key.
  ASSERT_NO_FATAL_FAILURE(MustRun("tpm2_createprimary", createPrimary, std::string(64, '\0')));
  // Tools can leave objects loaded and a TPM has few transient slots, hence the flush between
  // steps. The key stays usable because later tools load its saved context from srk.ctx.
  ASSERT_NO_FATAL_FAILURE(MustRun("tpm2_flushcontext", {"-t"}));
  harness::RunResult srk = Run("tpm2_readpublic", {"-c", Path("srk.ctx")});
  ASSERT_EQ(srk.exit_code, 0) << srk.err;
  // The newline put in front lets the pattern match on the first line too, and anchoring at a line
  // start keeps a qualified name line from matching.
  EXPECT_NE(("\n" + srk.out).find("\nname: " + ourSRKName + "\n"), std::string::npos)
      << "our SRK is " << ourSRKName << ", the tools made:\n"
      << srk.out;
  ASSERT_NO_FATAL_FAILURE(MustRun("tpm2_flushcontext", {"-t"}));

  // Loading already tests the parent: the private part is protected under the storage key, so a
  // different key in srk.ctx would be refused here, before unsealing.
  ASSERT_NO_FATAL_FAILURE(MustRun("tpm2_load", {"-Q", "-C", Path("srk.ctx"), "-u", Path("sealed.pub"), "-r",
                                                Path("sealed.priv"), "-c", Path("sealed.ctx")}));
  ASSERT_NO_FATAL_FAILURE(MustRun("tpm2_flushcontext", {"-t"}));
  ASSERT_NO_FATAL_FAILURE(MustRun("tpm2_unseal", {"-c", Path("sealed.ctx"), "-o", Path("unsealed.bin")}));
  ASSERT_NO_FATAL_FAILURE(MustRun("tpm2_flushcontext", {"-t"}));

  auto unsealed = dir_->ReadFile("unsealed.bin");
  ASSERT_TRUE(unsealed.has_value()) << unsealed.error().Message();
  // Compared without printing: the data key is a secret.
  EXPECT_TRUE(*unsealed == AsString(dataKey))
      << "tpm2_unseal gave " << unsealed->size() << " bytes that differ from the sealed data key";
}

// The DER SubjectPublicKeyInfo of an uncompressed P-256 point.
std::string SubjectPublicKeyInfo(const key::ECDSAP256PublicKey& pub) {
  // Only the two coordinates vary, so a constant prefix serves for any key on this curve. It fits
  // only when x and y are 32 bytes each, leading zeros included.
  auto prefix = base::HexDecode("3059301306072a8648ce3d020106082a8648ce3d03010703420004");
  return AsString(*prefix) + AsString(pub.x) + AsString(pub.y);
}

TEST_F(InteropTest, OpensslVerifiesAttestationSignatures) {
  auto k = newAttestationKey();
  ASSERT_TRUE(k.has_value()) << k.error().Message();
  auto digest = crypto::SHA256(base::AsBytes("a statement the key attests"));
  // Signing, reading the public key and closing all run before the first check, since a failed
  // ASSERT would return before the Close call.
  auto sig = (*k)->Sign(digest, key::HashAlgorithm::kSHA256);
  auto pub = (*k)->Public();
  auto closed = (*k)->Close();
  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  ASSERT_TRUE(pub.has_value());
  ASSERT_TRUE(closed.has_value()) << closed.error().Message();

  Write("key.der", SubjectPublicKeyInfo(*pub));
  Write("sig.der", AsString(*sig));
  Write("digest.bin", AsString(digest));
  // The same key and signature must fail against this second digest, or success on the first would
  // prove little.
  auto other = crypto::SHA256(base::AsBytes("a statement it never made"));
  Write("other.bin", AsString(other));

  harness::RunResult check =
      Run("openssl", {"pkey", "-pubin", "-inform", "DER", "-in", Path("key.der"), "-pubcheck", "-noout"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // pkeyutl takes its input as the finished digest and does not hash it here, so the files hold
  // SHA-256 results, not the statements.
  auto verify = [&](const std::string& digestFile) {
    return Run("openssl", {"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", Path("key.der"), "-in",
                           Path(digestFile), "-sigfile", Path("sig.der")});
  };
  harness::RunResult good = verify("digest.bin");
  EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("Signature Verified Successfully"), std::string::npos) << good.out;
  harness::RunResult bad = verify("other.bin");
  EXPECT_NE(bad.exit_code, 0);
  // A nonzero exit could also come from a file the tool cannot read; the message shows that the
  // signature itself was rejected.
  EXPECT_NE(bad.out.find("Signature Verification Failure"), std::string::npos) << bad.out << bad.err;
}

}  // namespace
}  // namespace tpm

#include "internal/migration/migration_fakes_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "json/json.h"
#include "types/key/key.h"

namespace migration::fakes {

namespace {

using PlainForm = std::map<std::string, std::optional<std::vector<uint8_t>>>;

struct SealedFile {
  std::string data;
  std::string key;
  std::string nonce;

  static const json::FieldTable<SealedFile>& JSONFields() {
    static const json::FieldTable<SealedFile> table(
        "fakes.SealedFile", {json::Field<&SealedFile::data>("data"), json::Field<&SealedFile::key>("key"),
                             json::Field<&SealedFile::nonce>("nonce")});
    return table;
  }
};

std::string_view AsText(const base::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

base::Result<Entries> ParsePlainForm(std::string_view text) {
  PlainForm form;
  TRY(json::Unmarshal(text, form));
  return Entries(form.begin(), form.end());
}

class SealedStore final : public store::ExportableStore {
 public:
  SealedStore(std::string path, Entries entries) : path_(std::move(path)), entries_(std::move(entries)) {}

  base::Result<store::Value> ReadState(const store::StateKey& key) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return store::ErrStateNotExist();
    return it->second;
  }
  base::Result<void> WriteState(const store::StateKey& key, const store::Value& value) override {
    std::lock_guard lock(mu_);
    if (key == sealedFaults().fail_writes_of) return base::Error(std::string(kWriteFailure), kWriteRefused);
    if (value.has_value()) {
      entries_[key] = value;
    } else {
      entries_.erase(key);
    }
    std::string text = SealedFileText(entries_);
    return base::WriteFilePlain(path_, base::AsBytes(text), 0600);
  }
  std::string String() const override { return "fakes.SealedStore"; }
  std::string_view TypeName() const override { return "*fakes.SealedStore"; }
  void All(const std::function<bool(const store::StateKey&, const store::Value&)>& consumer) override {
    std::lock_guard lock(mu_);
    for (const auto& [k, v] : entries_) {
      if (!consumer(k, v)) return;
    }
  }

 private:
  std::mutex mu_;
  const std::string path_;
  Entries entries_;
};

base::Result<std::unique_ptr<store::StateStore>> OpenSealed(const base::Logf&, const std::string& prefixed) {
  sealedOpens().push_back(prefixed);
  std::string path = prefixed.substr(std::string_view("tpmseal:").size());
  auto content = base::ReadFile(path);
  if (!content) {
    if (!content.error().Is(base::kErrNotExist)) return content.error();
    return std::unique_ptr<store::StateStore>(new SealedStore(path, {}));
  }
  SealedFile file;
  TRY(json::Unmarshal(AsText(*content), file));
  if (file.key != kThisComputer) return base::Error(std::string(kUnsealFailure));
  base::Bytes plain = TRY(base::Base64Decode(file.data));
  Entries entries = TRY(ParsePlainForm(AsText(plain)));
  return std::unique_ptr<store::StateStore>(new SealedStore(path, std::move(entries)));
}

class AttestationKey final : public key::HardwareAttestationKey {
 public:
  std::shared_ptr<HardwareAttestationKey> Clone() const override { return std::make_shared<AttestationKey>(*this); }
  base::Result<void> Close() override { return {}; }
  bool IsZero() const override { return id_.empty(); }
  base::Result<std::string> MarshalJSON() const override { return AttestationKeyJSON(id_); }
  std::optional<key::ECDSAP256PublicKey> Public() const override { return std::nullopt; }
  base::Result<base::Bytes> Sign(std::span<const uint8_t>, key::HashAlgorithm) override {
    return base::Error("the fake attestation key cannot sign");
  }
  base::Result<void> UnmarshalJSON(std::string_view text) override {
    std::map<std::string, std::string> form;
    TRY(json::Unmarshal(text, form));
    id_ = form["fake"];
    return {};
  }

 private:
  std::string id_;
};

class Registration : public ::testing::Environment {
 public:
  void SetUp() override { RegisterOnce(); }
};

[[maybe_unused]] ::testing::Environment* const kRegistration = ::testing::AddGlobalTestEnvironment(new Registration);

}  // namespace

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    store::Register("tpmseal:", OpenSealed);
    key::RegisterHardwareAttestationKeyFns([] { return std::make_shared<AttestationKey>(); },
                                           []() -> base::Result<std::shared_ptr<key::HardwareAttestationKey>> {
                                             return base::Error("the fake attestation key cannot be created");
                                           });
  });
}

SealedFaults& sealedFaults() {
  static SealedFaults faults;
  return faults;
}

std::vector<std::string>& sealedOpens() {
  static std::vector<std::string> opens;
  return opens;
}

void ResetSealed() {
  sealedFaults() = {};
  sealedOpens().clear();
}

std::string SealedFileText(const Entries& entries, std::string_view computer) {
  SealedFile file{base::Base64Encode(base::AsBytes(PlainFileText(entries))), std::string(computer), "bm9uY2U="};
  return json::Marshal(file).value_or(std::string());
}

base::Result<Entries> ReadSealedFile(const std::string& path) {
  base::Bytes content = TRY(base::ReadFile(path));
  SealedFile file;
  TRY(json::Unmarshal(AsText(content), file, {.reject_unknown_fields = true}));
  base::Bytes plain = TRY(base::Base64Decode(file.data));
  return ParsePlainForm(AsText(plain));
}

std::string PlainFileText(const Entries& entries) {
  PlainForm form(entries.begin(), entries.end());
  return json::MarshalIndent(form).value_or(std::string());
}

base::Result<Entries> ReadPlainFile(const std::string& path) {
  base::Bytes content = TRY(base::ReadFile(path));
  return ParsePlainForm(AsText(content));
}

std::string AttestationKeyJSON(std::string_view id) {
  return json::Marshal(std::map<std::string, std::string>{{"fake", std::string(id)}}).value_or(std::string());
}

}  // namespace migration::fakes

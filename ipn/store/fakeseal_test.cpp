#include "ipn/store/fakeseal_test.h"

#include <mutex>

#include "atomicfile/atomicfile.h"
#include "base/file.h"
#include "base/format.h"
#include "ipn/store/mem/mem.h"
#include "ipn/store/store_internal.h"
#include "json/json.h"

namespace store::fakeseal {

namespace {

struct SealedRecord {
  base::Bytes key;
  base::Bytes nonce;
  base::Bytes data;

  static const json::FieldTable<SealedRecord>& JSONFields() {
    static const json::FieldTable<SealedRecord> table(
        "fakeseal.SealedRecord", {json::Field<&SealedRecord::key>("key"), json::Field<&SealedRecord::nonce>("nonce"),
                                  json::Field<&SealedRecord::data>("data")});
    return table;
  }
};

using BytesMap = std::map<std::string, base::Bytes>;

std::string sealedText(const BytesMap& entries) {
  SealedRecord record{base::Bytes{'k', 'e', 'y'}, base::Bytes{'n', 'o', 'n', 'c', 'e'}, {}};
  std::string plain = json::Marshal(entries).value();
  record.data.assign(plain.begin(), plain.end());
  return json::Marshal(record).value();
}

base::Result<BytesMap> unseal(std::string_view text) {
  SealedRecord record;
  TRY(json::Unmarshal(text, record, {.reject_unknown_fields = true}));
  BytesMap entries;
  TRY(json::Unmarshal(std::string_view(reinterpret_cast<const char*>(record.data.data()), record.data.size()),
                      entries));
  return entries;
}

std::string_view asText(const base::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

class FakeSealedStore final : public ExportableStore {
 public:
  FakeSealedStore(std::string path, BytesMap entries) : path_(std::move(path)), entries_(std::move(entries)) {}

  base::Result<Value> ReadState(const StateKey& key) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return ErrStateNotExist();
    return Value(it->second);
  }

  base::Result<void> WriteState(const StateKey& key, const Value& value) override {
    std::lock_guard lock(mu_);
    if (behaviour().writes_before_failure >= 0 && writeCount() >= behaviour().writes_before_failure) {
      return base::Error(std::string(kWriteFailure));
    }
    if (value) {
      entries_.insert_or_assign(key, *value);
    } else {
      entries_.erase(key);
    }
    TRY(atomicfile::WriteFile(path_, base::AsBytes(sealedText(entries_)), 0600));
    ++writeCount();
    return {};
  }

  std::string String() const override { return base::Format("fakeseal.Store(%q)", path_); }
  std::string_view TypeName() const override { return "*fakeseal.Store"; }

  void All(const std::function<bool(const StateKey&, const Value&)>& consumer) override {
    std::lock_guard lock(mu_);
    for (const auto& [key, value] : entries_) {
      if (!consumer(key, value)) return;
    }
  }

 private:
  const std::string path_;
  std::mutex mu_;
  BytesMap entries_;
};

base::Result<std::unique_ptr<StateStore>> open(const base::Logf& logf, const std::string& path) {
  openedPaths().push_back(path);
  if (!behaviour().open_error.empty()) return base::Error(behaviour().open_error);
  if (behaviour().not_exportable) return mem::New(logf, path);
  std::string file = path.substr(kSealedPrefix.size());
  auto content = base::ReadFile(file);
  if (!content) {
    if (!content.error().Is(base::kErrNotExist)) return content.error();
    TRY(atomicfile::WriteFile(file, base::AsBytes(sealedText({})), 0600));
    return std::unique_ptr<StateStore>(std::make_unique<FakeSealedStore>(file, BytesMap()));
  }
  BytesMap entries = TRY(unseal(asText(*content)));
  return std::unique_ptr<StateStore>(std::make_unique<FakeSealedStore>(file, std::move(entries)));
}

// Registered once per test program, as start-up code does in the programs.
[[maybe_unused]] const bool kRegistered = [] {
  Register(std::string(kSealedPrefix), open);
  Register("mem:", mem::New);
  return true;
}();

}  // namespace

Behaviour& behaviour() {
  static Behaviour b;
  return b;
}

std::vector<std::string>& openedPaths() {
  static std::vector<std::string> paths;
  return paths;
}

int& writeCount() {
  static int count = 0;
  return count;
}

void Reset() {
  behaviour() = Behaviour();
  openedPaths().clear();
  writeCount() = 0;
}

std::string SealedFileText(const Entries& entries) {
  BytesMap bytes;
  for (const auto& [k, v] : entries) bytes.emplace(k, base::Bytes(v.begin(), v.end()));
  return sealedText(bytes);
}

base::Result<Entries> ReadSealedFile(const std::string& path) {
  base::Bytes content = TRY(base::ReadFile(path));
  BytesMap bytes = TRY(unseal(asText(content)));
  Entries entries;
  for (const auto& [k, v] : bytes) entries.emplace(k, std::string(asText(v)));
  return entries;
}

}  // namespace store::fakeseal

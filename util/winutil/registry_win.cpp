#include "util/winutil/registry.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "base/syserror.h"
#include "base/utf16.h"

namespace winutil {
namespace {

struct rawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class keyCloser {
 public:
  explicit keyCloser(HKEY key) : key_(key) {}
  ~keyCloser() { RegCloseKey(key_); }
  keyCloser(const keyCloser&) = delete;
  keyCloser& operator=(const keyCloser&) = delete;

 private:
  HKEY key_;
};

base::Result<rawValue> queryValue(HKEY key, std::string_view name) {
  std::wstring wname = base::ToUTF16(name);
  rawValue v;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key, wname.c_str(), nullptr, &v.type, nullptr, &size);
  // The value may grow between asking its size and reading it; then ask again.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    v.data.resize(size);
    DWORD got = size;
    rc = RegQueryValueExW(key, wname.c_str(), nullptr, &v.type, v.data.data(), &got);
    if (rc == ERROR_SUCCESS) {
      v.data.resize(got);
      return v;
    }
    size = got;
  }
  return base::Error::FromWindowsError(rc);
}

base::Result<std::string> decodeString(const rawValue& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return base::Error("unexpected key value type");
  // Counts whole UTF-16 units; an odd last byte is dropped, so 7 bytes give 3 units.
  std::wstring text(v.data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), v.data.data(), text.size() * sizeof(wchar_t));
  // Stored strings usually, but not always, carry their terminator.
  if (size_t end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
  return base::FromUTF16(text);
}

base::Result<uint64_t> decodeInteger(const rawValue& v) {
  // The size check keeps the copy inside the data: a two-byte REG_DWORD ends at the size error
  // below.
  if (v.type == REG_DWORD && v.data.size() == sizeof(uint32_t)) {
    uint32_t n;
    std::memcpy(&n, v.data.data(), sizeof n);
    return uint64_t{n};
  }
  if (v.type == REG_QWORD && v.data.size() == sizeof(uint64_t)) {
    uint64_t n;
    std::memcpy(&n, v.data.data(), sizeof n);
    return n;
  }
  if (v.type == REG_DWORD || v.type == REG_QWORD) return base::Error("unexpected key value size");
  return base::Error("unexpected key value type");
}

// Reads `name` under the product key and decodes it; on failure logs (unless
// the key or value is simply missing) and yields T{}.
template <typename T>
T readProductValue(std::string_view name, std::string_view getter, const base::Logf& logf,
                   base::Result<T> (*decode)(const rawValue&)) {
  HKEY key;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, base::ToUTF16(kRegBase).c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) {
      logf(base::Format("registry.OpenKey(%v): %v", kRegBase, base::SystemErrorText(base::WindowsCode(rc))));
    }
    return T{};
  }
  // Made only after the open succeeded, since key holds no handle before that; it then closes the
  // key on both returns below.
  keyCloser closer(key);
  // TRY returns an error from the function around it. The lambda gives it one that returns a
  // Result, which this function, returning a plain T, is not.
  base::Result<T> value = [&]() -> base::Result<T> { return decode(TRY(queryValue(key, name))); }();
  if (!value) {
    if (!base::IsSystemError(value.error(), base::WindowsCode(ERROR_FILE_NOT_FOUND))) {
      logf(base::Format("registry.%s(%v): %v", getter, name, value.error()));
    }
    return T{};
  }
  return *std::move(value);
}

}  // namespace

std::string GetRegString(std::string_view name, const base::Logf& logf) {
  // The label is log text, not the name of this function, and the tests compare it literally.
  return readProductValue<std::string>(name, "GetStringValue", logf, decodeString);
}

uint64_t GetRegInteger(std::string_view name, const base::Logf& logf) {
  return readProductValue<uint64_t>(name, "GetIntegerValue", logf, decodeInteger);
}

}  // namespace winutil

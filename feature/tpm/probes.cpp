#include <cstdio>
#include <mutex>
#include <string>

#include "base/format.h"
#include "envknob/envknob.h"
#include "feature/tpm/tpm.h"

namespace tpm {

namespace {

// The properties info reads, in the order it asks for them.
constexpr uint32_t TPM_PT_FAMILY_INDICATOR = 0x100;
constexpr uint32_t TPM_PT_REVISION = 0x102;
constexpr uint32_t TPM_PT_MANUFACTURER = 0x105;
constexpr uint32_t TPM_PT_VENDOR_STRING_1 = 0x106;
constexpr uint32_t TPM_PT_VENDOR_STRING_2 = 0x107;
constexpr uint32_t TPM_PT_VENDOR_STRING_3 = 0x108;
constexpr uint32_t TPM_PT_VENDOR_STRING_4 = 0x109;
constexpr uint32_t TPM_PT_VENDOR_TPM_TYPE = 0x10A;
constexpr uint32_t TPM_PT_FIRMWARE_VERSION_1 = 0x10B;
constexpr uint32_t TPM_PT_FIRMWARE_VERSION_2 = 0x10C;

constexpr uint32_t kInfoProperties[] = {
    TPM_PT_MANUFACTURER,       TPM_PT_VENDOR_STRING_1,  TPM_PT_VENDOR_STRING_2, TPM_PT_VENDOR_STRING_3,
    TPM_PT_VENDOR_STRING_4,    TPM_PT_REVISION,         TPM_PT_VENDOR_TPM_TYPE, TPM_PT_FIRMWARE_VERSION_1,
    TPM_PT_FIRMWARE_VERSION_2, TPM_PT_FAMILY_INDICATOR,
};

bool debugTPM() {
  static const envknob::Knob<bool> knob = envknob::RegisterBool("TS_DEBUG_TPM");
  return knob();
}

// The probe's own log: standard error, "TPM: " in front, no time stamp.
void probeLog(std::string_view line) {
  std::string out = "TPM: ";
  out.append(line);
  if (out.back() != '\n') out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void applyProperty(tailcfg::TPMInfo& info, uint32_t property, uint32_t value) {
  switch (property) {
    case TPM_PT_MANUFACTURER: info.Manufacturer += propToString(value); break;
    case TPM_PT_VENDOR_STRING_1:
    case TPM_PT_VENDOR_STRING_2:
    case TPM_PT_VENDOR_STRING_3:
    case TPM_PT_VENDOR_STRING_4: info.Vendor += propToString(value); break;
    case TPM_PT_VENDOR_TPM_TYPE: info.Model = value; break;
    case TPM_PT_FIRMWARE_VERSION_1: info.FirmwareVersion += static_cast<uint64_t>(value) << 32; break;
    case TPM_PT_FIRMWARE_VERSION_2: info.FirmwareVersion += value; break;
    case TPM_PT_REVISION: info.SpecRevision = value; break;
    case TPM_PT_FAMILY_INDICATOR: info.FamilyIndicator += propToString(value); break;
  }
}

std::optional<tailcfg::TPMInfo> readInfo() {
  const base::Logf logf = probeLog;
  auto tpm = open();
  if (!tpm) {
    if (!tpm.error().Is(tpm2::kErrNoDevice) || debugTPM()) {
      logf(base::Format("error opening: %v", tpm.error()));
    }
    return std::nullopt;
  }
  if (debugTPM()) logf("successfully opened");
  tailcfg::TPMInfo info;
  for (uint32_t property : kInfoProperties) {
    auto props = tpm2::GetTPMProperties(**tpm, property, 1);
    if (!props) {
      logf(base::Format("GetCapability %v: %v", property, props.error()));
      continue;
    }
    // The first property given back counts, whatever its tag: a TPM answers
    // with the next property it has when it lacks the one asked for.
    if (!props->empty()) applyProperty(info, property, props->front().value);
  }
  logf("successfully read all properties");
  (void)(*tpm)->Close();
  return info;
}

bool checkSupported() {
  auto identified = info();
  if (!identified || identified->FamilyIndicator != "2.0") return false;
  auto tpm = open();
  if (!tpm) return false;
  auto usable = withSRK(base::DiscardLog(), **tpm,
                        [](const tpm2::NamedHandle&, tpm2::HMACSession&) -> base::Result<void> { return {}; });
  (void)(*tpm)->Close();
  return usable.has_value();
}

}  // namespace

std::optional<tailcfg::TPMInfo> info() {
  static std::once_flag once;
  static std::optional<tailcfg::TPMInfo> cached;
  std::call_once(once, [] { cached = readInfo(); });
  return cached;
}

bool tpmSupported() {
  static std::once_flag once;
  static bool cached = false;
  std::call_once(once, [] { cached = checkSupported(); });
  return cached;
}

std::string propToString(uint32_t value) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto byte = static_cast<uint8_t>(value >> shift);
    if (byte >= 32 && byte <= 126) text.push_back(static_cast<char>(byte));
  }
  return text;
}

}  // namespace tpm

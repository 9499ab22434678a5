#include "feature/tpm/tpm2/marshal_internal.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/format.h"

namespace tpm2 {

namespace {

using base::Result;

// Fails unless `need` bytes fit at `offset`; written so that no sum can wrap.
Result<void> checkRoom(const char* type, size_t size, size_t offset, size_t need) {
  if (offset <= size && size - offset >= need) return {};
  size_t left = offset <= size ? size - offset : 0;
  return base::Errorf("%s: %d bytes needed at offset %d, %d left", type, need, offset, left);
}

// Names the structure and field around a part's failure, keeping the part's
// error as the cause.
Result<void> withField(const char* type, const char* field, Result<void> part) {
  if (part) return part;
  return base::Errorf("%s %s: %w", type, field, part.error());
}

// Runs `step` on a copy of the offset and moves the offset only when the
// step succeeds, so a failed read or write leaves it where it was.
template <typename Step>
Result<void> whole(size_t& offset, Step step) {
  size_t at = offset;
  TRY(step(at));
  offset = at;
  return {};
}

// Whole for a read: `read` fills a fresh value, which reaches `out` only
// when the whole read succeeds.
template <typename T, typename Read>
Result<void> readWhole(size_t& offset, T& out, Read read) {
  T v{};
  TRY(whole(offset, [&](size_t& at) { return read(at, v); }));
  out = std::move(v);
  return {};
}

template <typename T>
Result<void> marshalBigEndian(const char* type, T v, std::span<uint8_t> buffer, size_t& offset) {
  TRY(checkRoom(type, buffer.size(), offset, sizeof(T)));
  for (size_t i = 0; i < sizeof(T); ++i) {
    buffer[offset + i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
  }
  offset += sizeof(T);
  return {};
}

template <typename T>
Result<void> unmarshalBigEndian(const char* type, std::span<const uint8_t> buffer, size_t& offset, T& out) {
  TRY(checkRoom(type, buffer.size(), offset, sizeof(T)));
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | buffer[offset + i]);
  offset += sizeof(T);
  out = v;
  return {};
}

bool isSupportedType(uint16_t type) { return type == TPM_ALG_ECC || type == TPM_ALG_KEYEDHASH; }

}  // namespace

std::string Hex16(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(v));
  return text;
}

std::string Hex32(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
  return text;
}

Result<void> MarshalUint8(uint8_t v, std::span<uint8_t> buffer, size_t& offset) {
  return marshalBigEndian("UINT8", v, buffer, offset);
}
Result<void> UnmarshalUint8(std::span<const uint8_t> buffer, size_t& offset, uint8_t& out) {
  return unmarshalBigEndian("UINT8", buffer, offset, out);
}
Result<void> MarshalUint16(uint16_t v, std::span<uint8_t> buffer, size_t& offset) {
  return marshalBigEndian("UINT16", v, buffer, offset);
}
Result<void> UnmarshalUint16(std::span<const uint8_t> buffer, size_t& offset, uint16_t& out) {
  return unmarshalBigEndian("UINT16", buffer, offset, out);
}
Result<void> MarshalUint32(uint32_t v, std::span<uint8_t> buffer, size_t& offset) {
  return marshalBigEndian("UINT32", v, buffer, offset);
}
Result<void> UnmarshalUint32(std::span<const uint8_t> buffer, size_t& offset, uint32_t& out) {
  return unmarshalBigEndian("UINT32", buffer, offset, out);
}

Result<void> MarshalRaw(std::span<const uint8_t> v, std::span<uint8_t> buffer, size_t& offset) {
  TRY(checkRoom("BYTE[]", buffer.size(), offset, v.size()));
  std::copy(v.begin(), v.end(), buffer.begin() + offset);
  offset += v.size();
  return {};
}

Result<void> MarshalTPM2B(std::span<const uint8_t> v, std::span<uint8_t> buffer, size_t& offset) {
  if (v.size() > std::numeric_limits<uint16_t>::max()) {
    return base::Errorf("TPM2B: %d bytes do not fit a 16-bit size", v.size());
  }
  TRY(checkRoom("TPM2B", buffer.size(), offset, 2 + v.size()));
  return whole(offset, [&](size_t& at) -> Result<void> {
    TRY(MarshalUint16(static_cast<uint16_t>(v.size()), buffer, at));
    TRY(MarshalRaw(v, buffer, at));
    return {};
  });
}

Result<void> UnmarshalTPM2B(std::span<const uint8_t> buffer, size_t& offset, base::Bytes& out) {
  return readWhole(offset, out, [&](size_t& at, base::Bytes& v) -> Result<void> {
    uint16_t size = 0;
    TRY(withField("TPM2B", "size", UnmarshalUint16(buffer, at, size)));
    TRY(checkRoom("TPM2B", buffer.size(), at, size));
    v.assign(buffer.begin() + at, buffer.begin() + at + size);
    at += size;
    return {};
  });
}

Result<void> MarshalTPMTSymDefObject(const SymDefObject& v, std::span<uint8_t> buffer, size_t& offset) {
  constexpr const char* kType = "TPMT_SYM_DEF_OBJECT";
  return whole(offset, [&](size_t& at) -> Result<void> {
    TRY(withField(kType, "algorithm", MarshalUint16(v.algorithm, buffer, at)));
    if (v.algorithm != TPM_ALG_NULL) {
      TRY(withField(kType, "keyBits", MarshalUint16(v.keyBits, buffer, at)));
      TRY(withField(kType, "mode", MarshalUint16(v.mode, buffer, at)));
    }
    return {};
  });
}

Result<void> UnmarshalTPMTSymDefObject(std::span<const uint8_t> buffer, size_t& offset, SymDefObject& out) {
  constexpr const char* kType = "TPMT_SYM_DEF_OBJECT";
  return readWhole(offset, out, [&](size_t& at, SymDefObject& v) -> Result<void> {
    TRY(withField(kType, "algorithm", UnmarshalUint16(buffer, at, v.algorithm)));
    if (v.algorithm != TPM_ALG_NULL) {
      TRY(withField(kType, "keyBits", UnmarshalUint16(buffer, at, v.keyBits)));
      TRY(withField(kType, "mode", UnmarshalUint16(buffer, at, v.mode)));
    }
    return {};
  });
}

namespace {

// The scheme forms differ only in which selectors they take; each selector
// but TPM_ALG_NULL is followed by a hash.
Result<void> checkECCScheme(uint16_t scheme) {
  if (scheme == TPM_ALG_ECDAA) return base::Error("TPMT_ECC_SCHEME: ECDAA is not supported");
  return {};
}

Result<void> checkKeyedHashScheme(uint16_t scheme) {
  if (scheme == TPM_ALG_NULL || scheme == TPM_ALG_HMAC) return {};
  if (scheme == TPM_ALG_XOR) return base::Error("TPMT_KEYEDHASH_SCHEME: XOR is not supported");
  return base::Errorf("TPMT_KEYEDHASH_SCHEME: scheme %s is not a keyed-hash scheme", Hex16(scheme));
}

Result<void> marshalScheme(const char* type, Result<void> (*check)(uint16_t), const Scheme& v,
                           std::span<uint8_t> buffer, size_t& offset) {
  if (check != nullptr) TRY(check(v.scheme));
  return whole(offset, [&](size_t& at) -> Result<void> {
    TRY(withField(type, "scheme", MarshalUint16(v.scheme, buffer, at)));
    if (v.scheme != TPM_ALG_NULL) TRY(withField(type, "hashAlg", MarshalUint16(v.hashAlg, buffer, at)));
    return {};
  });
}

Result<void> unmarshalScheme(const char* type, Result<void> (*check)(uint16_t), std::span<const uint8_t> buffer,
                             size_t& offset, Scheme& out) {
  return readWhole(offset, out, [&](size_t& at, Scheme& v) -> Result<void> {
    TRY(withField(type, "scheme", UnmarshalUint16(buffer, at, v.scheme)));
    if (check != nullptr) TRY(check(v.scheme));
    if (v.scheme != TPM_ALG_NULL) TRY(withField(type, "hashAlg", UnmarshalUint16(buffer, at, v.hashAlg)));
    return {};
  });
}

}  // namespace

Result<void> MarshalTPMTECCScheme(const Scheme& v, std::span<uint8_t> buffer, size_t& offset) {
  return marshalScheme("TPMT_ECC_SCHEME", checkECCScheme, v, buffer, offset);
}
Result<void> UnmarshalTPMTECCScheme(std::span<const uint8_t> buffer, size_t& offset, Scheme& out) {
  return unmarshalScheme("TPMT_ECC_SCHEME", checkECCScheme, buffer, offset, out);
}
Result<void> MarshalTPMTKDFScheme(const Scheme& v, std::span<uint8_t> buffer, size_t& offset) {
  return marshalScheme("TPMT_KDF_SCHEME", nullptr, v, buffer, offset);
}
Result<void> UnmarshalTPMTKDFScheme(std::span<const uint8_t> buffer, size_t& offset, Scheme& out) {
  return unmarshalScheme("TPMT_KDF_SCHEME", nullptr, buffer, offset, out);
}
Result<void> MarshalTPMTKeyedHashScheme(const Scheme& v, std::span<uint8_t> buffer, size_t& offset) {
  return marshalScheme("TPMT_KEYEDHASH_SCHEME", checkKeyedHashScheme, v, buffer, offset);
}
Result<void> UnmarshalTPMTKeyedHashScheme(std::span<const uint8_t> buffer, size_t& offset, Scheme& out) {
  return unmarshalScheme("TPMT_KEYEDHASH_SCHEME", checkKeyedHashScheme, buffer, offset, out);
}

Result<void> MarshalTPMTPublic(const Public& v, std::span<uint8_t> buffer, size_t& offset) {
  constexpr const char* kType = "TPMT_PUBLIC";
  if (!isSupportedType(v.type)) return base::Errorf("%s: type %s is not supported", kType, Hex16(v.type));
  return whole(offset, [&](size_t& at) -> Result<void> {
    TRY(withField(kType, "type", MarshalUint16(v.type, buffer, at)));
    TRY(withField(kType, "nameAlg", MarshalUint16(v.nameAlg, buffer, at)));
    TRY(withField(kType, "objectAttributes", MarshalUint32(v.objectAttributes, buffer, at)));
    TRY(withField(kType, "authPolicy", MarshalTPM2B(v.authPolicy, buffer, at)));
    if (v.type == TPM_ALG_ECC) {
      TRY(withField(kType, "symmetric", MarshalTPMTSymDefObject(v.symmetric, buffer, at)));
      TRY(withField(kType, "scheme", MarshalTPMTECCScheme(v.scheme, buffer, at)));
      TRY(withField(kType, "curveID", MarshalUint16(v.curveID, buffer, at)));
      TRY(withField(kType, "kdf", MarshalTPMTKDFScheme(v.kdf, buffer, at)));
      TRY(withField(kType, "unique.x", MarshalTPM2B(v.uniqueX, buffer, at)));
      TRY(withField(kType, "unique.y", MarshalTPM2B(v.uniqueY, buffer, at)));
    } else {
      TRY(withField(kType, "scheme", MarshalTPMTKeyedHashScheme(v.scheme, buffer, at)));
      TRY(withField(kType, "unique", MarshalTPM2B(v.uniqueX, buffer, at)));
    }
    return {};
  });
}

Result<void> UnmarshalTPMTPublic(std::span<const uint8_t> buffer, size_t& offset, Public& out) {
  constexpr const char* kType = "TPMT_PUBLIC";
  return readWhole(offset, out, [&](size_t& at, Public& v) -> Result<void> {
    TRY(withField(kType, "type", UnmarshalUint16(buffer, at, v.type)));
    if (!isSupportedType(v.type)) return base::Errorf("%s: type %s is not supported", kType, Hex16(v.type));
    TRY(withField(kType, "nameAlg", UnmarshalUint16(buffer, at, v.nameAlg)));
    TRY(withField(kType, "objectAttributes", UnmarshalUint32(buffer, at, v.objectAttributes)));
    TRY(withField(kType, "authPolicy", UnmarshalTPM2B(buffer, at, v.authPolicy)));
    if (v.type == TPM_ALG_ECC) {
      TRY(withField(kType, "symmetric", UnmarshalTPMTSymDefObject(buffer, at, v.symmetric)));
      TRY(withField(kType, "scheme", UnmarshalTPMTECCScheme(buffer, at, v.scheme)));
      TRY(withField(kType, "curveID", UnmarshalUint16(buffer, at, v.curveID)));
      TRY(withField(kType, "kdf", UnmarshalTPMTKDFScheme(buffer, at, v.kdf)));
      TRY(withField(kType, "unique.x", UnmarshalTPM2B(buffer, at, v.uniqueX)));
      TRY(withField(kType, "unique.y", UnmarshalTPM2B(buffer, at, v.uniqueY)));
    } else {
      TRY(withField(kType, "scheme", UnmarshalTPMTKeyedHashScheme(buffer, at, v.scheme)));
      TRY(withField(kType, "unique", UnmarshalTPM2B(buffer, at, v.uniqueX)));
    }
    return {};
  });
}

namespace {

// Writes a 16-bit size, then whatever `inner` writes, then fills in the size.
template <typename Inner>
Result<void> marshalSized(const char* type, std::span<uint8_t> buffer, size_t& offset, Inner inner) {
  return whole(offset, [&](size_t& at) -> Result<void> {
    TRY(withField(type, "size", MarshalUint16(0, buffer, at)));
    size_t start = at;
    TRY(withField(type, "contents", inner(buffer, at)));
    size_t size = at - start;
    if (size > std::numeric_limits<uint16_t>::max()) {
      return base::Errorf("%s: %d bytes do not fit a 16-bit size", type, size);
    }
    size_t sizeAt = offset;
    TRY(MarshalUint16(static_cast<uint16_t>(size), buffer, sizeAt));
    return {};
  });
}

}  // namespace

Result<void> MarshalTPM2BPublic(const Public& v, std::span<uint8_t> buffer, size_t& offset) {
  return marshalSized("TPM2B_PUBLIC", buffer, offset,
                      [&](std::span<uint8_t> b, size_t& at) { return MarshalTPMTPublic(v, b, at); });
}

Result<void> MarshalTPM2BSensitiveCreate(std::span<const uint8_t> data, std::span<uint8_t> buffer, size_t& offset) {
  return marshalSized("TPM2B_SENSITIVE_CREATE", buffer, offset, [&](std::span<uint8_t> b, size_t& at) -> Result<void> {
    constexpr const char* kType = "TPMS_SENSITIVE_CREATE";
    TRY(withField(kType, "userAuth", MarshalTPM2B({}, b, at)));
    return withField(kType, "data", MarshalTPM2B(data, b, at));
  });
}

Result<void> MarshalTPMTTk(const Ticket& v, std::span<uint8_t> buffer, size_t& offset) {
  constexpr const char* kType = "TPMT_TK";
  return whole(offset, [&](size_t& at) -> Result<void> {
    TRY(withField(kType, "tag", MarshalUint16(v.tag, buffer, at)));
    TRY(withField(kType, "hierarchy", MarshalUint32(v.hierarchy, buffer, at)));
    TRY(withField(kType, "digest", MarshalTPM2B(v.digest, buffer, at)));
    return {};
  });
}

Result<void> UnmarshalTPMTTk(std::span<const uint8_t> buffer, size_t& offset, Ticket& out) {
  constexpr const char* kType = "TPMT_TK";
  return readWhole(offset, out, [&](size_t& at, Ticket& v) -> Result<void> {
    TRY(withField(kType, "tag", UnmarshalUint16(buffer, at, v.tag)));
    TRY(withField(kType, "hierarchy", UnmarshalUint32(buffer, at, v.hierarchy)));
    TRY(withField(kType, "digest", UnmarshalTPM2B(buffer, at, v.digest)));
    return {};
  });
}

Result<void> UnmarshalTPMTSignature(std::span<const uint8_t> buffer, size_t& offset, ECDSASignature& out) {
  constexpr const char* kType = "TPMT_SIGNATURE";
  return readWhole(offset, out, [&](size_t& at, ECDSASignature& v) -> Result<void> {
    uint16_t sigAlg = 0;
    TRY(withField(kType, "sigAlg", UnmarshalUint16(buffer, at, sigAlg)));
    if (sigAlg != TPM_ALG_ECDSA) return base::Errorf("%s: algorithm %s is not ECDSA", kType, Hex16(sigAlg));
    uint16_t hash = 0;
    TRY(withField(kType, "hash", UnmarshalUint16(buffer, at, hash)));
    if (hash != TPM_ALG_SHA256) return base::Errorf("%s: ECDSA hash %s is not SHA-256", kType, Hex16(hash));
    TRY(withField(kType, "signatureR", UnmarshalTPM2B(buffer, at, v.r)));
    TRY(withField(kType, "signatureS", UnmarshalTPM2B(buffer, at, v.s)));
    return {};
  });
}

Result<void> UnmarshalTPMSCapabilityData(std::span<const uint8_t> buffer, size_t& offset, CapabilityData& out) {
  constexpr const char* kType = "TPMS_CAPABILITY_DATA";
  return readWhole(offset, out, [&](size_t& at, CapabilityData& v) -> Result<void> {
    TRY(withField(kType, "capability", UnmarshalUint32(buffer, at, v.capability)));
    uint32_t count = 0;
    size_t itemSize = 0;
    const char* list = nullptr;
    if (v.capability == TPM_CAP_HANDLES) {
      list = "TPML_HANDLE";
      itemSize = 4;
    } else if (v.capability == TPM_CAP_TPM_PROPERTIES) {
      list = "TPML_TAGGED_TPM_PROPERTY";
      itemSize = 8;
    } else {
      return base::Errorf("%s: capability %s is not supported", kType, Hex32(v.capability));
    }
    TRY(withField(kType, list, withField(list, "count", UnmarshalUint32(buffer, at, count))));
    // Checked before anything is reserved, so a forged count costs nothing.
    if (at > buffer.size() || count > (buffer.size() - at) / itemSize) {
      size_t left = at <= buffer.size() ? buffer.size() - at : 0;
      return base::Errorf("%s %s: %d entries do not fit in the %d bytes left", kType, list, count, left);
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (v.capability == TPM_CAP_HANDLES) {
        uint32_t handle = 0;
        TRY(withField(kType, list, UnmarshalUint32(buffer, at, handle)));
        v.handles.push_back(handle);
      } else {
        TaggedProperty p;
        TRY(withField(kType, list, UnmarshalUint32(buffer, at, p.property)));
        TRY(withField(kType, list, UnmarshalUint32(buffer, at, p.value)));
        v.properties.push_back(p);
      }
    }
    return {};
  });
}

Result<void> MarshalTPMSAuthCommand(const AuthCommand& v, std::span<uint8_t> buffer, size_t& offset) {
  constexpr const char* kType = "TPMS_AUTH_COMMAND";
  return whole(offset, [&](size_t& at) -> Result<void> {
    TRY(withField(kType, "sessionHandle", MarshalUint32(v.sessionHandle, buffer, at)));
    TRY(withField(kType, "nonce", MarshalTPM2B(v.nonce, buffer, at)));
    TRY(withField(kType, "sessionAttributes", MarshalUint8(v.sessionAttributes, buffer, at)));
    TRY(withField(kType, "hmac", MarshalTPM2B(v.hmac, buffer, at)));
    return {};
  });
}

Result<void> UnmarshalTPMSAuthResponse(std::span<const uint8_t> buffer, size_t& offset, AuthResponse& out) {
  constexpr const char* kType = "TPMS_AUTH_RESPONSE";
  return readWhole(offset, out, [&](size_t& at, AuthResponse& v) -> Result<void> {
    TRY(withField(kType, "nonce", UnmarshalTPM2B(buffer, at, v.nonce)));
    TRY(withField(kType, "sessionAttributes", UnmarshalUint8(buffer, at, v.sessionAttributes)));
    TRY(withField(kType, "hmac", UnmarshalTPM2B(buffer, at, v.hmac)));
    return {};
  });
}

Result<void> UnmarshalStartAuthSessionParameters(std::span<const uint8_t> buffer, size_t& offset,
                                                 StartAuthSessionParameters& out) {
  return readWhole(offset, out, [&](size_t& at, StartAuthSessionParameters& v) -> Result<void> {
    TRY(withField("TPM2_StartAuthSession response", "nonceTPM", UnmarshalTPM2B(buffer, at, v.nonceTPM)));
    return {};
  });
}

Result<void> UnmarshalCreatePrimaryParameters(std::span<const uint8_t> buffer, size_t& offset,
                                              CreatePrimaryParameters& out) {
  constexpr const char* kType = "TPM2_CreatePrimary response";
  return readWhole(offset, out, [&](size_t& at, CreatePrimaryParameters& v) -> Result<void> {
    TRY(withField(kType, "outPublic", UnmarshalTPM2B(buffer, at, v.outPublic)));
    TRY(withField(kType, "creationData", UnmarshalTPM2B(buffer, at, v.creationData)));
    TRY(withField(kType, "creationHash", UnmarshalTPM2B(buffer, at, v.creationHash)));
    TRY(withField(kType, "creationTicket", UnmarshalTPMTTk(buffer, at, v.creationTicket)));
    TRY(withField(kType, "name", UnmarshalTPM2B(buffer, at, v.name)));
    return {};
  });
}

Result<void> UnmarshalCreateParameters(std::span<const uint8_t> buffer, size_t& offset, CreateParameters& out) {
  constexpr const char* kType = "TPM2_Create response";
  return readWhole(offset, out, [&](size_t& at, CreateParameters& v) -> Result<void> {
    TRY(withField(kType, "outPrivate", UnmarshalTPM2B(buffer, at, v.outPrivate)));
    TRY(withField(kType, "outPublic", UnmarshalTPM2B(buffer, at, v.outPublic)));
    TRY(withField(kType, "creationData", UnmarshalTPM2B(buffer, at, v.creationData)));
    TRY(withField(kType, "creationHash", UnmarshalTPM2B(buffer, at, v.creationHash)));
    TRY(withField(kType, "creationTicket", UnmarshalTPMTTk(buffer, at, v.creationTicket)));
    return {};
  });
}

Result<void> UnmarshalLoadParameters(std::span<const uint8_t> buffer, size_t& offset, LoadParameters& out) {
  return readWhole(offset, out, [&](size_t& at, LoadParameters& v) -> Result<void> {
    TRY(withField("TPM2_Load response", "name", UnmarshalTPM2B(buffer, at, v.name)));
    return {};
  });
}

Result<void> UnmarshalUnsealParameters(std::span<const uint8_t> buffer, size_t& offset, UnsealParameters& out) {
  return readWhole(offset, out, [&](size_t& at, UnsealParameters& v) -> Result<void> {
    TRY(withField("TPM2_Unseal response", "outData", UnmarshalTPM2B(buffer, at, v.outData)));
    return {};
  });
}

Result<void> UnmarshalSignParameters(std::span<const uint8_t> buffer, size_t& offset, SignParameters& out) {
  return readWhole(offset, out, [&](size_t& at, SignParameters& v) -> Result<void> {
    TRY(withField("TPM2_Sign response", "signature", UnmarshalTPMTSignature(buffer, at, v.signature)));
    return {};
  });
}

Result<void> UnmarshalGetCapabilityParameters(std::span<const uint8_t> buffer, size_t& offset,
                                              GetCapabilityParameters& out) {
  constexpr const char* kType = "TPM2_GetCapability response";
  return readWhole(offset, out, [&](size_t& at, GetCapabilityParameters& v) -> Result<void> {
    TRY(withField(kType, "moreData", UnmarshalUint8(buffer, at, v.moreData)));
    if (v.moreData > 1) return base::Errorf("%s: moreData is %d, not a TPMI_YES_NO", kType, v.moreData);
    TRY(withField(kType, "capabilityData", UnmarshalTPMSCapabilityData(buffer, at, v.capabilityData)));
    return {};
  });
}

}  // namespace tpm2

#include "feature/tpm/tpm2/tpm2.h"

#include <memory>

#include "base/format.h"
#include "base/wipe.h"
#include "feature/tpm/tpm2/marshal_internal.h"

namespace tpm2 {

using base::Bytes;
using base::Result;

const base::ErrorIdentity kErrResponseCode{"TPM response code"};

base::Error ResponseCodeErrorFor(uint32_t code) {
  return base::Error::WithDetail("TPM returned error code " + Hex32(code), kErrResponseCode,
                                 std::make_shared<const ResponseCodeError>(code));
}

Bytes MarshalPublic(const Public& pub) {
  // TPMT_PUBLIC is at most its three sized fields and a few dozen fixed bytes.
  Bytes buffer(64 + pub.authPolicy.size() + pub.uniqueX.size() + pub.uniqueY.size());
  size_t offset = 0;
  if (!MarshalTPMTPublic(pub, buffer, offset)) return {};
  buffer.resize(offset);
  return buffer;
}

Result<Public> UnmarshalPublic(std::span<const uint8_t> wire) {
  return UnmarshalExactly<Public>(wire, UnmarshalTPMTPublic, "TPMT_PUBLIC");
}

CommandHandle PermanentHandle(uint32_t handle) {
  CommandHandle h{handle, Bytes(4)};
  size_t offset = 0;
  (void)MarshalUint32(handle, h.name, offset);
  return h;
}

Result<Response> ParseResponse(std::span<const uint8_t> bytes, size_t handleCount, size_t authCount) {
  constexpr size_t kHeaderSize = 10;
  if (bytes.size() < kHeaderSize) {
    return base::Errorf("TPM response of %d bytes is shorter than its header", bytes.size());
  }
  size_t at = 0;
  uint16_t tag = 0;
  uint32_t size = 0;
  Response r;
  (void)UnmarshalUint16(bytes, at, tag);
  (void)UnmarshalUint32(bytes, at, size);
  (void)UnmarshalUint32(bytes, at, r.responseCode);
  if (size != bytes.size()) {
    return base::Errorf("TPM response header gives %d bytes, %d received", size, bytes.size());
  }
  if (tag != TPM_ST_NO_SESSIONS && tag != TPM_ST_SESSIONS) {
    return base::Errorf("TPM response has unknown tag %s", Hex16(tag));
  }
  if (r.responseCode != TPM_RC_SUCCESS) {
    if (size != kHeaderSize) {
      return base::Errorf("TPM error response %s carries %d bytes after its header", Hex32(r.responseCode),
                          size - kHeaderSize);
    }
    return ResponseCodeErrorFor(r.responseCode);
  }
  bool sessions = tag == TPM_ST_SESSIONS;
  if (sessions != (authCount > 0)) {
    return base::Errorf("TPM response tag %s does not fit a command with %d authorisations", Hex16(tag), authCount);
  }
  for (size_t i = 0; i < handleCount; ++i) {
    uint32_t handle = 0;
    if (auto ok = UnmarshalUint32(bytes, at, handle); !ok) {
      return base::Errorf("TPM response handle area: %w", ok.error());
    }
    r.handles.push_back(handle);
  }
  if (!sessions) {
    r.parameters = bytes.subspan(at);
    return r;
  }
  uint32_t parameterSize = 0;
  if (auto ok = UnmarshalUint32(bytes, at, parameterSize); !ok) {
    return base::Errorf("TPM response parameterSize: %w", ok.error());
  }
  if (parameterSize > bytes.size() - at) {
    return base::Errorf("TPM response parameterSize %d exceeds the %d bytes left", parameterSize, bytes.size() - at);
  }
  r.parameters = bytes.subspan(at, parameterSize);
  at += parameterSize;
  for (size_t i = 0; i < authCount; ++i) {
    AuthResponse auth;
    if (auto ok = UnmarshalTPMSAuthResponse(bytes, at, auth); !ok) {
      return base::Errorf("TPM response authorisation area: %w", ok.error());
    }
    r.auths.push_back(std::move(auth));
  }
  if (at != bytes.size()) {
    return base::Errorf("TPM response has %d bytes after its authorisation area", bytes.size() - at);
  }
  return r;
}

namespace {

bool isRetryCode(uint32_t code) { return code == TPM_RC_RETRY || code == TPM_RC_YIELDED || code == TPM_RC_TESTING; }

Result<Bytes> buildCommand(const Command& command, SessionAuth* auth) {
  Bytes buffer(kMaxCommandSize);
  // Left holding what a failed step wrote; a returned buffer has moved out.
  base::ScopedWipe wipeBuffer(buffer);
  std::span<uint8_t> b(buffer);
  size_t at = 0;
  TRY(MarshalUint16(auth != nullptr ? TPM_ST_SESSIONS : TPM_ST_NO_SESSIONS, b, at));
  TRY(MarshalUint32(0, b, at));  // commandSize, filled in at the end
  TRY(MarshalUint32(command.code, b, at));
  for (const CommandHandle& h : command.handles) TRY(MarshalUint32(h.handle, b, at));
  if (auth != nullptr) {
    size_t sizeAt = at;
    TRY(MarshalUint32(0, b, at));
    size_t start = at;
    TRY(auth->MarshalCommand(command.code, command.handles, command.parameters, b, at));
    TRY(MarshalUint32(static_cast<uint32_t>(at - start), b, sizeAt));
  }
  TRY(MarshalRaw(command.parameters, b, at));
  size_t sizeAt = 2;
  TRY(MarshalUint32(static_cast<uint32_t>(at), b, sizeAt));
  buffer.resize(at);
  return buffer;
}

// For objects the TPM loaded but whose response cannot be used: nobody else
// knows their handles.
void flushAll(Transport& tpm, std::span<const uint32_t> handles) {
  for (uint32_t handle : handles) (void)FlushContext(tpm, handle);
}

// The handle and name of an object a command loaded; the object is flushed
// when its response parameters are unusable.
template <typename Parameters>
Result<NamedHandle> loadedObject(Transport& tpm, const Reply& reply,
                                 Result<void> (*unmarshal)(std::span<const uint8_t>, size_t&, Parameters&),
                                 const char* what) {
  auto parameters = UnmarshalExactly<Parameters>(reply.parameters, unmarshal, what);
  if (!parameters) {
    flushAll(tpm, reply.handles);
    return std::move(parameters).error();
  }
  return NamedHandle{reply.handles[0], std::move(parameters->name)};
}

}  // namespace

Result<Reply> Execute(Transport& tpm, const Command& command) {
  std::optional<SessionAuth> auth;
  if (command.auth.has_value()) auth.emplace(TRY(SessionAuth::Begin(tpm, *command.auth)));
  auto bytes = buildCommand(command, auth ? &*auth : nullptr);
  if (!bytes) return base::Errorf("building TPM command %s: %w", Hex32(command.code), bytes.error());
  // Commands and responses may carry secrets (sealed data going in, unsealed
  // data coming out); they are few and small, so every one is wiped.
  base::ScopedWipe wipeCommand(*bytes);
  const size_t authCount = auth ? 1 : 0;
  for (int resubmissions = 0;; ++resubmissions) {
    Bytes raw = TRY(tpm.Send(*bytes));
    base::ScopedWipe wipeResponse(raw);
    auto response = ParseResponse(raw, command.responseHandles, authCount);
    if (!response) {
      const auto* rc = response.error().As<ResponseCodeError>();
      if (rc != nullptr && isRetryCode(rc->code) && resubmissions < kMaxResubmissions) continue;
      // Leaving `auth` without End flushes a session the TPM may still hold.
      return std::move(response).error();
    }
    if (auth) {
      auth->End(/*tpmRanCommand=*/true);
      if (auto ok = auth->CheckResponse(command.code, response->parameters, response->auths[0]); !ok) {
        flushAll(tpm, response->handles);
        return std::move(ok).error();
      }
    }
    return Reply{std::move(response->handles), Bytes(response->parameters.begin(), response->parameters.end())};
  }
}

Result<NamedHandle> CreatePrimary(Transport& tpm, uint32_t hierarchy, const Public& inPublic) {
  Command command{.code = TPM_CC_CreatePrimary,
                  .handles = {PermanentHandle(hierarchy)},
                  .auth = Authorization::Password(),
                  .responseHandles = 1};
  command.parameters = TRY(MarshalParameters([&](std::span<uint8_t> b, size_t& at) -> Result<void> {
    TRY(MarshalTPM2BSensitiveCreate({}, b, at));
    TRY(MarshalTPM2BPublic(inPublic, b, at));
    TRY(MarshalTPM2B({}, b, at));    // outsideInfo
    return MarshalUint32(0, b, at);  // creationPCR: no selections
  }));
  Reply reply = TRY(Execute(tpm, command));
  return loadedObject<CreatePrimaryParameters>(tpm, reply, UnmarshalCreatePrimaryParameters,
                                               "TPM2_CreatePrimary response");
}

Result<CreateResult> Create(Transport& tpm, const NamedHandle& parent, Authorization auth,
                            std::span<const uint8_t> data, const Public& inPublic) {
  Command command{.code = TPM_CC_Create, .handles = {{parent.handle, parent.name}}, .auth = auth};
  base::ScopedWipe wipeParameters(command.parameters);  // they hold `data`
  command.parameters = TRY(MarshalParameters([&](std::span<uint8_t> b, size_t& at) -> Result<void> {
    TRY(MarshalTPM2BSensitiveCreate(data, b, at));
    TRY(MarshalTPM2BPublic(inPublic, b, at));
    TRY(MarshalTPM2B({}, b, at));    // outsideInfo
    return MarshalUint32(0, b, at);  // creationPCR: no selections
  }));
  Reply reply = TRY(Execute(tpm, command));
  auto parameters =
      TRY(UnmarshalExactly<CreateParameters>(reply.parameters, UnmarshalCreateParameters, "TPM2_Create response"));
  return CreateResult{std::move(parameters.outPrivate), std::move(parameters.outPublic)};
}

Result<NamedHandle> Load(Transport& tpm, const NamedHandle& parent, Authorization auth,
                         std::span<const uint8_t> inPrivate, std::span<const uint8_t> inPublic) {
  Command command{.code = TPM_CC_Load, .handles = {{parent.handle, parent.name}}, .auth = auth, .responseHandles = 1};
  command.parameters = TRY(MarshalParameters([&](std::span<uint8_t> b, size_t& at) -> Result<void> {
    TRY(MarshalTPM2B(inPrivate, b, at));
    return MarshalTPM2B(inPublic, b, at);
  }));
  Reply reply = TRY(Execute(tpm, command));
  return loadedObject<LoadParameters>(tpm, reply, UnmarshalLoadParameters, "TPM2_Load response");
}

Result<Bytes> Unseal(Transport& tpm, const NamedHandle& item, Authorization auth) {
  Command command{.code = TPM_CC_Unseal, .handles = {{item.handle, item.name}}, .auth = auth};
  Reply reply = TRY(Execute(tpm, command));
  base::ScopedWipe wipeParameters(reply.parameters);
  auto parameters =
      TRY(UnmarshalExactly<UnsealParameters>(reply.parameters, UnmarshalUnsealParameters, "TPM2_Unseal response"));
  return std::move(parameters.outData);
}

Result<ECDSASignature> SignECDSASHA256(Transport& tpm, const NamedHandle& key, Authorization auth,
                                       std::span<const uint8_t> digest) {
  Command command{.code = TPM_CC_Sign, .handles = {{key.handle, key.name}}, .auth = auth};
  command.parameters = TRY(MarshalParameters([&](std::span<uint8_t> b, size_t& at) -> Result<void> {
    TRY(MarshalTPM2B(digest, b, at));
    TRY(MarshalTPMTECCScheme({TPM_ALG_ECDSA, TPM_ALG_SHA256}, b, at));  // the TPMT_SIG_SCHEME
    // A null ticket: the key is not restricted, so the TPM signs any digest.
    return MarshalTPMTTk({TPM_ST_HASHCHECK, TPM_RH_NULL, {}}, b, at);
  }));
  Reply reply = TRY(Execute(tpm, command));
  auto parameters =
      TRY(UnmarshalExactly<SignParameters>(reply.parameters, UnmarshalSignParameters, "TPM2_Sign response"));
  return std::move(parameters.signature);
}

Result<void> FlushContext(Transport& tpm, uint32_t handle) {
  Command command{.code = TPM_CC_FlushContext};
  command.parameters = TRY(MarshalParameters(
      [&](std::span<uint8_t> b, size_t& at) -> Result<void> { return MarshalUint32(handle, b, at); }));
  Reply reply = TRY(Execute(tpm, command));
  if (!reply.parameters.empty()) {
    return base::Errorf("TPM2_FlushContext response: %d bytes left over", reply.parameters.size());
  }
  return {};
}

namespace {

Result<CapabilityData> getCapability(Transport& tpm, uint32_t capability, uint32_t property, uint32_t count) {
  Command command{.code = TPM_CC_GetCapability};
  command.parameters = TRY(MarshalParameters([&](std::span<uint8_t> b, size_t& at) -> Result<void> {
    TRY(MarshalUint32(capability, b, at));
    TRY(MarshalUint32(property, b, at));
    return MarshalUint32(count, b, at);
  }));
  Reply reply = TRY(Execute(tpm, command));
  auto parameters = TRY(UnmarshalExactly<GetCapabilityParameters>(reply.parameters, UnmarshalGetCapabilityParameters,
                                                                  "TPM2_GetCapability response"));
  if (parameters.capabilityData.capability != capability) {
    return base::Errorf("TPM2_GetCapability response: capability %s, asked for %s",
                        Hex32(parameters.capabilityData.capability), Hex32(capability));
  }
  return std::move(parameters.capabilityData);
}

}  // namespace

Result<std::vector<TaggedProperty>> GetTPMProperties(Transport& tpm, uint32_t property, uint32_t count) {
  CapabilityData data = TRY(getCapability(tpm, TPM_CAP_TPM_PROPERTIES, property, count));
  return std::move(data.properties);
}

Result<std::vector<uint32_t>> GetHandles(Transport& tpm, uint32_t first, uint32_t count) {
  CapabilityData data = TRY(getCapability(tpm, TPM_CAP_HANDLES, first, count));
  return std::move(data.handles);
}

const Public& StorageRootKeyTemplate() {
  static const Public srk = [] {
    Public p;
    p.type = TPM_ALG_ECC;
    p.nameAlg = TPM_ALG_SHA256;
    p.objectAttributes =
        kFixedTPM | kFixedParent | kSensitiveDataOrigin | kUserWithAuth | kNoDA | kRestricted | kDecrypt;
    p.symmetric = {TPM_ALG_AES, 128, TPM_ALG_CFB};
    p.scheme = {TPM_ALG_NULL, 0};
    p.curveID = TPM_ECC_NIST_P256;
    p.kdf = {TPM_ALG_NULL, 0};
    p.uniqueX = base::Bytes(32, 0);
    p.uniqueY = base::Bytes(32, 0);
    return p;
  }();
  return srk;
}

}  // namespace tpm2

// Feeds arbitrary bytes to the TPM response parsers, as the response of each
// command: the response frame, then the command's parameter area. Whatever
// parses must hold together, and a TPMT_PUBLIC that parses must marshal back
// to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "feature/tpm/tpm2/marshal_internal.h"
#include "feature/tpm/tpm2/tpm2.h"

namespace {

// Parses `input` as the response frame of a command with `handleCount`
// response handles and `authCount` authorisations.
base::Result<tpm2::Response> ParseFrame(std::span<const uint8_t> input, size_t handleCount, size_t authCount) {
  auto response = tpm2::ParseResponse(input, handleCount, authCount);
  if (!response.has_value()) return response;
  if (response->handles.size() != handleCount || response->auths.size() != authCount) __builtin_trap();
  if (response->parameters.data() < input.data() ||
      response->parameters.data() + response->parameters.size() > input.data() + input.size()) {
    __builtin_trap();
  }
  return response;
}

template <typename Parameters>
void ParseAs(std::span<const uint8_t> input, size_t handleCount, size_t authCount,
             base::Result<void> (*unmarshal)(std::span<const uint8_t>, size_t&, Parameters&)) {
  auto response = ParseFrame(input, handleCount, authCount);
  if (response.has_value()) (void)tpm2::UnmarshalExactly<Parameters>(response->parameters, unmarshal, "response");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  ParseAs<tpm2::StartAuthSessionParameters>(input, 1, 0, tpm2::UnmarshalStartAuthSessionParameters);
  ParseAs<tpm2::CreatePrimaryParameters>(input, 1, 1, tpm2::UnmarshalCreatePrimaryParameters);
  ParseAs<tpm2::CreateParameters>(input, 0, 1, tpm2::UnmarshalCreateParameters);
  ParseAs<tpm2::LoadParameters>(input, 1, 1, tpm2::UnmarshalLoadParameters);
  ParseAs<tpm2::UnsealParameters>(input, 0, 1, tpm2::UnmarshalUnsealParameters);
  ParseAs<tpm2::SignParameters>(input, 0, 1, tpm2::UnmarshalSignParameters);
  ParseAs<tpm2::GetCapabilityParameters>(input, 0, 0, tpm2::UnmarshalGetCapabilityParameters);
  (void)ParseFrame(input, 0, 0);  // TPM2_FlushContext has no parameters

  auto pub = tpm2::UnmarshalPublic(input);
  if (pub.has_value()) {
    base::Bytes again = tpm2::MarshalPublic(*pub);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  }
  return 0;
}

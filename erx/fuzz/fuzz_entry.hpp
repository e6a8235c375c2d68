#pragma once
// The fuzzing entry of the ePrescription readers, shared by the libFuzzer target (erx_fuzz.cpp)
// and the corpus test that runs the committed seeds.
//
// The first byte picks the reader, the rest is its input:
//   'C'  a CHMED16A1 text; what decodes writes back to a text that decodes to the same data
//   'L'  a signed prescription link; its parts are read again from the same link
//   'J'  a compact JWS and the certificate chain of its header
//   'E'  an event log as the prescription storage serves it (a "TSL" packet stream of event
//        JSON), with the events' canonical JSON, hashes and chain hash
//   other: the whole input as a CHMED16A1 text and as a link
// Nothing may crash, hang or grow beyond the input's size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "erx/chmed.hpp"
#include "erx/event.hpp"
#include "erx/jws.hpp"
#include "erx/link.hpp"
#include "erx/verify.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::erx::fuzz {

using tess::fuzz::check;

inline void chmed(const Context& ctx, std::string_view text) {
  auto loaded = LoadCHMED16A1(ctx, text);
  if (!loaded) return;
  check(loaded->Text == text);
  (void)PrescriptionID(ctx, loaded->Data);
  auto again = EncodeCHMED16A1(loaded->Data);
  check(again.has_value());
  auto back = LoadCHMED16A1(ctx, *again);
  check(back && back->Data == loaded->Data);
}

inline void link(const Context& ctx, std::string_view text) {
  auto parts = ParseSignedERxParts(ctx, text);
  if (!parts) return;
  check(parts->Hash.size() == 66 && parts->Hash.starts_with("0x"));
  auto again = ParseSignedERxParts(ctx, text);
  check(again && again->Hash == parts->Hash && again->Signature == parts->Signature && again->ID == parts->ID);
}

inline void jws(std::string_view text) {
  auto parsed = ParseCompactJWS(text);
  if (!parsed) return;
  check(parsed->Header.is_object());
  (void)CertificateChain(*parsed);
}

inline void events(const Context& ctx, std::string_view stream) {
  const DocumentFetcher fetch = [stream](const Context&, const std::string&) -> Result<StorageDocument> {
    return StorageDocument{std::string(stream), "1"};
  };
  auto log = FetchERxEvents(ctx, fetch, "http://127.0.0.1:9", "rx-1");
  if (!log) return;
  for (const auto& ev : log->Events) {
    (void)CanonicalEventJSON(ev);
    (void)HashForVerification(ev);
    (void)HashToSignaturePayload(ev);
  }
  (void)HashEventsChain(log->Events);
  (void)CalculateEffectiveEvents(ctx, log->Events);
}

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tess::fuzz::view(data, size);
  const Context ctx;
  const std::string_view rest = input.empty() ? input : input.substr(1);
  switch (input.empty() ? '\0' : input.front()) {
    case 'C': chmed(ctx, rest); break;
    case 'L': link(ctx, rest); break;
    case 'J': jws(rest); break;
    case 'E': events(ctx, rest); break;
    default:
      chmed(ctx, input);
      link(ctx, input);
  }
  return 0;
}

}  // namespace tess::erx::fuzz

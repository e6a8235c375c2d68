#pragma once
// Tamper detection of a prescription's event log: every signed event's certificate chain must
// lead to one of the platform's event-signing roots (as of the event's time) and its JWS must
// verify with the leaf's key; the recomputed chain hash, the stored last hash and the storage
// version must agree with the platform's record; the newest event's signature must cover
// exactly that event. A disagreement is a finding (it wraps ErrERxTamperingDetected); a check
// that cannot be carried out is an error.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "erx/event.hpp"

typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;

namespace tess::erx {

// "eRx tampering detected"; every finding wraps it.
extern const Err ErrERxTamperingDetected;

using CertificatePtr = std::shared_ptr<X509>;

// What the platform reports about the log (from the prescription detail).
struct TamperingReport {
  std::string ExpectedChainHash, ReconstructedChainHash, Message;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = TamperingReport;
    return std::tuple{field("expected_chain_hash", &T::ExpectedChainHash, OmitEmpty),
                      field("reconstructed_chain_hash", &T::ReconstructedChainHash, OmitEmpty),
                      field("message", &T::Message)};
  }
};
struct LogRecord {
  std::string LastEventHash;
  std::string Version;
  std::optional<erx::TamperingReport> TamperingReport;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = LogRecord;
    return std::tuple{field("tampering_report", &T::TamperingReport, OmitEmpty),
                      field("last_event_hash", &T::LastEventHash), field("version", &T::Version)};
  }
};

// The platform's event-signing root certificates (PEM texts).
using RootCertificatesFetcher = std::function<Result<std::vector<std::string>>(const Context&)>;

// The first PEM block of the text as an X.509 certificate; "no certificate PEM block in
// input" when there is none.
Result<CertificatePtr> ParseX509Certificate(std::string_view pem);
// Fails exactly when ParseX509Certificate does, with its error, at a fraction of its cost when
// nothing else has used OpenSSL yet: its algorithm tables are not set up for it.
Result<void> CheckX509Certificate(std::string_view pem);

// The partner network's ePrescription intermediate CA certificate built into the program
// (chosen at build time), as PEM text, and parsed. The program's start-up stops when it does
// not parse.
std::string_view BuiltinIntermediatePEM();
Result<CertificatePtr> ParseBuiltinIntermediate();
// The start-up check: fails exactly when ParseBuiltinIntermediate does, with its error
// (CheckX509Certificate).
Result<void> CheckBuiltinIntermediate();

// True when the platform reports a last event hash or any event has a signature or a hash.
bool ERxIsTamperProofed(const std::vector<Event>& events, const LogRecord& record);

// True when the certificate's subject, authority key identifier and subject key identifier
// equal those of `replacement` byte for byte.
bool MatchesIntermediateReplacementTarget(X509* cert, X509* replacement);

// Two lowercase hex digits per byte, joined by the separator.
std::string ToFormattedHex(std::string_view bytes, std::string_view separator);

// Checks one event: an event without parent hash and signature passes; otherwise its JWS must
// carry a certificate chain ("x5c") whose leaf verifies against the roots as of the event's
// time (entries that match the built-in intermediate are replaced by it), and the JWS must
// verify with the leaf's key under the algorithm of that key.
Result<void> VerifyEventCaChain(X509_STORE* roots, const Event& event, X509* replacement);

// Builds the root pool (logging each root) and checks every event in order.
Result<void> VerifyEventsAuthenticity(const Context& ctx, std::span<const CertificatePtr> roots,
                                      const std::vector<Event>& events, X509* replacement);

// The whole check of one prescription's log. `replacement` is the built-in intermediate
// (ParseBuiltinIntermediate). A log the storage lost (404) while the platform reports a last
// event hash is an error.
Result<void> CheckEventAuthenticityAndIntegrity(const Context& ctx, const RootCertificatesFetcher& fetchRoots,
                                                std::string_view prescriptionID, const EventLog& log,
                                                const LogRecord& record, X509* replacement);

}  // namespace tess::erx

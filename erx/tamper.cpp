/*
 * Decides whether a prescription's stored event log agrees with what the platform reports about
 * it. CheckEventAuthenticityAndIntegrity drives the work: it parses the fetched roots, and
 * VerifyEventsAuthenticity puts them in one store and runs VerifyEventCaChain on each event. Only
 * then are the chain hash, the version, the last stored hash and the last signed payload compared,
 * in that order, and the first disagreement ends the check. The certificate parsing here also
 * serves the built-in intermediate, which replaces matching entries of an event's chain.
 */
#include "erx/tamper.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "erx/jws.hpp"
#include "servicekit/log.hpp"

namespace tess::erx {

namespace log = servicekit::log;

const Err ErrERxTamperingDetected = Err::marker("eRx tampering detected");

namespace {

// The included file supplies the initializer, so the text is fixed at compile time and views of it
// stay valid for the whole run.
constexpr std::string_view kBuiltinIntermediatePEM =
#include "erx/builtin_intermediate.inc"
    ;

// Popping frees one reference of every certificate along with the stack, so whoever pushes a
// certificate must give the stack a reference of its own.
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;

// Puts the marker's words after the message and also wraps the marker, so callers can recognise a
// finding with Is() without comparing texts.
Err finding(std::string message) {
  return Err::wrap(fmt::format("{}: {}", message, ErrERxTamperingDetected.text()), ErrERxTamperingDetected);
}

std::string q(std::string_view s) { return log::Quote(s); }

// A null string, which is what OpenSSL returns for an extension the certificate lacks, becomes an
// empty one. The length is taken from the object because the bytes may include zeros.
std::string octets(const ASN1_OCTET_STRING* s) {
  if (s == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// The text is copied out because data points into the BIO's buffer, which is freed on return. A
// failure gives an empty text.
std::string subjectText(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Gives the serial's magnitude in big-endian order without leading zeros: 256 becomes the two
// bytes 01 00, and a serial of zero becomes an empty string.
std::string serialBytes(X509* cert) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr), &BN_free);
  if (!bn) return {};
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
  BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Takes over one reference and adds none. A pointer that is only borrowed needs X509_up_ref first,
// or the certificate is freed once too often.
CertificatePtr own(X509* c) { return CertificatePtr(c, &X509_free); }

// Go's chain rule for the default server-authentication usage: every certificate that lists
// extended key usages must allow server authentication or any usage.
Result<void> checkExtendedKeyUsage(X509_STORE_CTX* vctx) {
  // The get1 call returns a new stack with a reference added to each certificate, and StackPtr
  // gives both back.
  StackPtr chain(X509_STORE_CTX_get1_chain(vctx));
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    X509* c = sk_X509_value(chain.get(), i);
    // A certificate without the extension is not restricted in its use, so it is passed over.
    if ((X509_get_extension_flags(c) & EXFLAG_XKUSAGE) == 0) continue;
    if ((X509_get_extended_key_usage(c) & (XKU_SSL_SERVER | XKU_ANYEKU)) == 0)
      return fail("x509: certificate specifies an incompatible key usage");
  }
  return {};
}

}  // namespace

namespace {

// The first PEM block of `pem` as one whole certificate, decoded in `libctx` (nullptr: OpenSSL's
// default library context).
Result<CertificatePtr> parseCertificate(std::string_view pem, OSSL_LIB_CTX* libctx) {
  // The BIO reads pem in place, so the text must outlive it. The explicit length means the view
  // needs no terminating zero.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) return fail("no certificate PEM block in input");
  OPENSSL_free(name);
  OPENSSL_free(header);
  const unsigned char* p = der;
  X509* cert = nullptr;
  if (libctx == nullptr) {
    cert = d2i_X509(nullptr, &p, len);
  } else if ((cert = X509_new_ex(libctx, nullptr)) != nullptr) {
    // A failed decoding frees the certificate and sets it to nullptr.
    d2i_X509(&cert, &p, len);
  }
  // d2i_X509 moves p past the bytes it used, so p reaches the end only when the certificate fills
  // the block. With one extra byte p stops at der + len - 1 and the block is refused.
  const bool whole = cert != nullptr && p == der + len;
  OPENSSL_free(der);
  if (!whole) {
    // cert is null after a failed decoding and set when bytes were left over; X509_free accepts
    // both.
    X509_free(cert);
    return fail("x509: malformed certificate");
  }
  return own(cert);
}

// Shared by ParseBuiltinIntermediate and CheckBuiltinIntermediate, so that both fail with the same
// text.
Err builtinError(const Err& e) {
  return errorf("could not parse the built-in ePrescription intermediate certificate: {}", e);
}

}  // namespace

Result<CertificatePtr> ParseX509Certificate(std::string_view pem) { return parseCertificate(pem, nullptr); }

std::string_view BuiltinIntermediatePEM() { return kBuiltinIntermediatePEM; }

Result<CertificatePtr> ParseBuiltinIntermediate() {
  auto cert = ParseX509Certificate(kBuiltinIntermediatePEM);
  if (!cert) return fail(builtinError(cert.error()));
  return cert;
}

Result<void> CheckX509Certificate(std::string_view pem) {
  // d2i_X509 accepts or refuses a certificate on its structure alone: it decodes the public key
  // only opportunistically, and a key it cannot decode leaves the key unset, not the parse
  // failed. In a library context whose only provider is OpenSSL's "null" one, that attempt
  // finds no decoder at once, so this is the same parse without OpenSSL setting up its default
  // provider's algorithms, most of its work at start.
  std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> libctx(OSSL_LIB_CTX_new(), &OSSL_LIB_CTX_free);
  OSSL_PROVIDER* none = libctx ? OSSL_PROVIDER_load(libctx.get(), "null") : nullptr;
  // Without the separate context or its provider the ordinary parse gives the same verdict, only
  // at a higher cost.
  if (none == nullptr) {
    if (auto cert = ParseX509Certificate(pem); !cert) return fail(cert.error());
    return {};
  }
  // Starts out as success. The verdict is kept until the end so that the certificate, which lives
  // only inside the if, is freed before the provider is unloaded and the context goes.
  Result<void> verdict;
  if (auto cert = parseCertificate(pem, libctx.get()); !cert) verdict = fail(cert.error());
  OSSL_PROVIDER_unload(none);
  return verdict;
}

Result<void> CheckBuiltinIntermediate() {
  if (auto r = CheckX509Certificate(kBuiltinIntermediatePEM); !r) return fail(builtinError(r.error()));
  return {};
}

// Either side is enough. Signed events still get the full check when the platform's hash is empty,
// and a reported hash gets it even when there are no events.
bool ERxIsTamperProofed(const std::vector<Event>& events, const LogRecord& record) {
  if (!record.LastEventHash.empty()) return true;
  for (const auto& e : events)
    if (!e.Signature.empty() || !e.ChainHash.empty()) return true;
  return false;
}

// A null replacement matches nothing, which turns the substitution off. An identifier that both
// certificates lack counts as equal, since octets gives an empty string for each.
bool MatchesIntermediateReplacementTarget(X509* cert, X509* replacement) {
  if (cert == nullptr || replacement == nullptr) return false;
  return subjectText(cert) == subjectText(replacement) &&
         octets(X509_get0_authority_key_id(cert)) == octets(X509_get0_authority_key_id(replacement)) &&
         octets(X509_get0_subject_key_id(cert)) == octets(X509_get0_subject_key_id(replacement));
}

// The separator goes between bytes only: the bytes 0x0a and 0xff with ":" give "0a:ff", and no
// bytes give an empty text. The cast to unsigned char matters where char is signed, as 0xff would
// otherwise index kHex with a negative number.
std::string ToFormattedHex(std::string_view bytes, std::string_view separator) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    const auto c = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

Result<void> VerifyEventCaChain(X509_STORE* roots, const Event& event, X509* replacement) {
  // Both must be empty to pass. An event that has a parent hash but no signature goes on to the
  // signature parsing.
  if (event.ParentHash.empty() && event.Signature.empty()) return {};
  auto jws = ParseCompactJWS(event.Signature);
  if (!jws) return fail(errorf("could not parse event signature: {}", jws.error()));
  auto ders = CertificateChain(*jws);
  if (!ders) return fail(ders.error());
  if (ders->empty())
    return fail(fmt::format("the signature of event with id {} carries no certificate chain", q(event.ID)));

  // Holds every certificate of the event's chain, the leaf included, each with a reference that
  // belongs to the stack.
  StackPtr pool(sk_X509_new_null());
  if (!pool) return fail("could not verify certificate: out of memory");
  CertificatePtr leaf;
  for (const auto& der : *ders) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* raw = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // As in parseCertificate, an entry must be one whole certificate; bytes left over after it are
    // refused.
    if (raw == nullptr || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
      X509_free(raw);
      return fail(errorf("could not parse certificate: {}", Err::text("x509: malformed certificate")));
    }
    CertificatePtr cert = own(raw);
    if (MatchesIntermediateReplacementTarget(cert.get(), replacement)) {
      // The caller keeps its reference to replacement while own() takes one over, so one is added
      // first. It cannot be null here, because a null replacement never matches.
      X509_up_ref(replacement);
      cert = own(replacement);
    }
    // The first entry is the leaf whose key must have signed the event. It is taken after the
    // substitution, so every later step sees the same certificates.
    if (!leaf) leaf = cert;
    // sk_X509_push adds no reference. The one added here passes to the stack, and if the push
    // fails it has to be given back by hand.
    X509_up_ref(cert.get());
    if (sk_X509_push(pool.get(), cert.get()) <= 0) {
      X509_free(cert.get());
      return fail("could not verify certificate: out of memory");
    }
  }

  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> vctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  // The pool only offers certificates for building a path; the end of the path has to come from
  // roots.
  if (!vctx || X509_STORE_CTX_init(vctx.get(), roots, leaf.get(), pool.get()) != 1)
    return fail("could not verify certificate: cannot set up chain verification");
  // The certificates are judged as of the event's time, not today's.
  X509_STORE_CTX_set_time(vctx.get(), 0, static_cast<time_t>(event.Timestamp.Unix()));
  if (X509_verify_cert(vctx.get()) != 1) {
    return fail(errorf("could not verify certificate: {}",
                       Err::text(fmt::format("x509: {}", X509_verify_cert_error_string(
                                                             X509_STORE_CTX_get_error(vctx.get()))))));
  }
  // Reads the chain that X509_verify_cert built, so it can run only after that call succeeded.
  if (auto eku = checkExtendedKeyUsage(vctx.get()); !eku)
    return fail(errorf("could not verify certificate: {}", eku.error()));

  // The key is borrowed from leaf, which must stay alive until VerifyJWS returns.
  EVP_PKEY* key = X509_get0_pubkey(leaf.get());
  if (auto v = VerifyJWS(*jws, key); !v)
    return fail(errorf("could not verify signature of event with id {}: {}", q(event.ID), v.error()));
  return {};
}

Result<void> VerifyEventsAuthenticity(const Context& ctx, std::span<const CertificatePtr> roots,
                                      const std::vector<Event>& events, X509* replacement) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  if (!store) return fail("could not build the root certificate pool");
  for (const auto& root : roots) {
    log::Info(ctx, "Adding certificate to in-memory root certificates pool",
              log::String("serial_number", ToFormattedHex(serialBytes(root.get()), ":")),
              log::String("authority", ToFormattedHex(octets(X509_get0_authority_key_id(root.get())), ":")),
              log::String("subject_key_id", ToFormattedHex(octets(X509_get0_subject_key_id(root.get())), ":")));
    // The store takes its own reference, so the store and the caller's roots can be released in
    // either order.
    if (X509_STORE_add_cert(store.get(), root.get()) != 1) return fail("could not build the root certificate pool");
  }
  // The first event that fails ends the loop and its error is returned as it is.
  for (const auto& e : events)
    if (auto r = VerifyEventCaChain(store.get(), e, replacement); !r) return r;
  return {};
}

Result<void> CheckEventAuthenticityAndIntegrity(const Context& ctx, const RootCertificatesFetcher& fetchRoots,
                                                std::string_view prescriptionID, const EventLog& eventLog,
                                                const LogRecord& record, X509* replacement) {
  const auto& events = eventLog.Events;
  // Comes before the fetch, so a log without tamper proofing costs no request for roots and passes
  // even when the storage has none.
  if (!ERxIsTamperProofed(events, record)) return {};
  // Has to come before the hash comparison: there a lost log would look like an empty one and be
  // reported as tampering.
  if (eventLog.Missing) {
    // The platform holds a chain for this prescription but the storage has no log: nothing
    // that the log would show (revocation, dispensation) can be trusted to be absent.
    return fail(fmt::format("event log of prescription {} not found in storage while the platform reports the "
                            "event chain hash {}",
                            q(prescriptionID), q(record.LastEventHash)));
  }

  auto pems = fetchRoots(ctx);
  if (!pems) return fail(pems.error());
  std::vector<CertificatePtr> roots;
  // One root that does not parse fails the whole check, even if the others would have been enough
  // to verify the events.
  for (const auto& pem : *pems) {
    auto cert = ParseX509Certificate(pem);
    if (!cert) {
      log::Error(ctx, "Failed to parse root certificates for event certificate chain verification.",
                 log::Any("pem_bytes", json::Json(*pems)), log::Int("certs_count", static_cast<std::int64_t>(pems->size())),
                 log::ErrorAttr(cert.error()));
      return fail(errorf("could not parse event signing root certificates: {}", cert.error()));
    }
    roots.push_back(std::move(*cert));
  }
  // Signatures are checked before any hash, so an event whose signature does not verify gives a
  // plain error and not a finding.
  if (auto r = VerifyEventsAuthenticity(ctx, roots, events, replacement); !r) return r;

  auto chain = HashEventsChain(events);
  if (!chain) return fail(chain.error());
  if (*chain != record.LastEventHash) {
    return fail(finding(fmt::format("recomputed chain hash {} does not match the event chain hash from API {}",
                                    q(*chain), q(record.LastEventHash))));
  }
  if (eventLog.Version != record.Version) {
    return fail(finding(fmt::format("latest event version from storage {} does not match version from API {}",
                                    q(eventLog.Version), q(record.Version))));
  }
  // The chain hash matched a non-empty hash, so there is a last event.
  const Event& last = events.back();
  // The recomputed hash can match while the ChainHash stored with the last event differs, so the
  // stored value needs its own comparison.
  if (last.ChainHash != record.LastEventHash) {
    return fail(finding(fmt::format("latest event chain hash from storage {} does not match the event chain hash "
                                    "from API {}",
                                    q(last.ChainHash), q(record.LastEventHash))));
  }
  auto jws = ParseCompactJWS(last.Signature);
  if (!jws) return fail(errorf("could not parse event signature: {}", jws.error()));
  auto payload = HashToSignaturePayload(last);
  if (!payload) return fail(errorf("could not hash event to expected signature payload: {}", payload.error()));
  // VerifyJWS showed only that the leaf's key signed this payload. This comparison ties the
  // payload to the last event; without it a valid signature over something else would pass.
  if (jws->Payload == *payload) {
    // The platform's own report is looked at last, so a disagreement found here is returned with
    // its own text first.
    if (!record.TamperingReport) return {};
    // The prescription detail also carries lock reasons: only the log's record is logged.
    log::Error(ctx, "The server detected that the prescription has been tampered with.",
               log::String("prescription_id", prescriptionID), log::Any("server_response", json::ToJson(record)));
    return fail(finding(fmt::format("the server detected that the prescription has been tampered with: {}",
                                    q(record.TamperingReport->Message))));
  }
  return fail(finding(fmt::format("latest event hash from storage {} does not match its signature payload {}",
                                  q(last.ChainHash), q(jws->Payload))));
}

}  // namespace tess::erx

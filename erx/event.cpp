/*
 * Turns events into a byte-stable JSON text, hashes that text, and reads event logs from storage.
 * Each event hash follows one path: copy the event, clear the fields the hash must not cover,
 * write the sorted JSON, take SHA-256 as hex. HashEventsChain links these hashes by feeding each
 * one into the next event as its parent. Reading builds the URL, fetches the document, splits it
 * into packets and parses one event per packet; it does not compute the chain, which is a separate
 * call.
 */
#include "erx/event.hpp"

#include <algorithm>

#include <openssl/sha.h>

#include "erx/errors.hpp"
#include "pdf/client/packets.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::erx {

namespace {

void writeString(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (char ch : s) {
    // Without the cast, a signed char would make UTF-8 bytes negative, and they would be taken for
    // control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void writeCanonical(std::string& out, const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::object: {
      std::vector<const std::string*> keys;
      keys.reserve(v.size());
      for (const auto& [k, _] : v.items()) keys.push_back(&k);
      // Sorted here so that the text does not depend on the order in which the JSON object holds
      // its members. The comparison is by byte: "Z" sorts before "a", and "actor" before
      // "actor_name".
      std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      out.push_back('{');
      bool first = true;
      for (const std::string* k : keys) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, *k);
        out.push_back(':');
        writeCanonical(out, v.at(*k));
      }
      out.push_back('}');
      break;
    }
    case json::Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        writeCanonical(out, e);
      }
      out.push_back(']');
      break;
    }
    case json::Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
    default: out += v.dump(); break;  // null, booleans, integers
  }
}

}  // namespace

std::string CanonicalJSON(const json::Json& value) {
  std::string out;
  writeCanonical(out, value);
  return out;
}

std::string CanonicalEventJSON(const Event& event) { return CanonicalJSON(json::ToJson(event)); }

std::string ToSHA256Hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return pdf::crypt::HexEncode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

Result<std::string> HashForVerification(const Event& event) {
  Event copy = event;
  // An empty chain hash is left out of the JSON, so the hash never covers itself. Parent hash and
  // signature stay covered, so both must be final before this hash is taken.
  copy.ChainHash.clear();
  return ToSHA256Hex(CanonicalEventJSON(copy));
}

Result<std::string> HashToSignaturePayload(const Event& event) {
  Event copy = event;
  copy.ChainHash.clear();
  // The signature cannot cover itself. The parent hash stays in the payload, so it has to be set
  // before signing.
  copy.Signature.clear();
  return ToSHA256Hex(CanonicalEventJSON(copy));
}

Result<std::string> HashEventsChain(const std::vector<Event>& events) {
  // Only the leading run of old events is skipped; one that appears after the first tamper-proofed
  // event takes part like the others.
  auto it = std::find_if(events.begin(), events.end(), [](const Event& e) { return !e.PredatesTamperProofing(); });
  std::string previous;
  for (; it != events.end(); ++it) {
    Event copy = *it;
    // For a log of old, A, B: A is hashed with an empty parent, B with A's hash as parent, and B's
    // hash is the result.
    copy.ParentHash = previous;
    auto h = HashForVerification(copy);
    if (!h) return fail(h.error());
    previous = std::move(*h);
  }
  return previous;
}

Result<std::string> EventLogURL(std::string_view storageURL, std::string_view prescriptionID) {
  // The id comes from the prescription text: it names one document and can reach no other.
  if (prescriptionID.empty() || prescriptionID == "." || prescriptionID == "..")
    return fail("invalid prescription id for the event log");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(storageURL);
  url += "/bucket/eprescription/document/";
  // Works byte by byte: "a/b" becomes "a%2Fb", and a two-byte UTF-8 letter becomes two escapes.
  // Dots pass through unescaped, which is why "." and ".." have to be refused above.
  for (char ch : prescriptionID) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      url.push_back(ch);
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xf]);
    }
  }
  return url;
}

Result<EventLog> FetchERxEvents(const Context& ctx, const DocumentFetcher& fetch, std::string_view storageURL,
                                std::string_view prescriptionID) {
  // Built before the fetch, so an unusable id causes no storage call.
  auto url = EventLogURL(storageURL, prescriptionID);
  if (!url) return fail(url.error());
  auto doc = fetch(ctx, *url);
  if (!doc) {
    // An unknown prescription has no log yet; a refused read is an error: a log that cannot be
    // read must not make the prescription look untouched.
    if (perrors::GetStatusCodeFromError(doc.error()) == 404) return EventLog{{}, {}, true};
    return fail(perrors::HandleAPIError(ctx, doc.error()));
  }
  auto chunks = pdf::client::DecodeChunks(ctx, doc->Body);
  if (!chunks) return fail(chunks.error());
  EventLog log;
  // `Missing` stays false from here on, which keeps an existing log without events apart from an
  // unknown prescription.
  log.Version = std::move(doc->Version);
  log.Events.reserve(chunks->size());
  for (const auto& payload : *chunks) {
    auto ev = json::Unmarshal<Event>(payload);
    // One unreadable packet fails the whole read; the events parsed before it are not returned as
    // a shorter log.
    if (!ev) return fail(perrors::NewError(ctx, perrors::CodeUnknownError, "unable to unmarshal event", ev.error()));
    log.Events.push_back(std::move(*ev));
  }
  return log;
}

}  // namespace tess::erx

/*
 * Decodes a prefixed text into a JSON object and encodes one back. Loading strips the prefix and
 * line breaks, then decodes base64, inflates the gzip data and parses the JSON; each stage reports
 * its own message, so the order of the checks decides what the caller sees. Encoding runs the same
 * stages in reverse. The hash is taken over the text itself, not over the decoded data.
 */
#include "erx/chmed.hpp"

#include <sstream>

#include <zlib.h>

#include "erx/errors.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/keccak.hpp"

namespace tess::erx {

namespace {

Err inputError(const Context& ctx, std::string_view message, std::optional<Err> cause = std::nullopt) {
  return perrors::NewError(ctx, CodeUnableToProcessInputFile, message, std::move(cause));
}

// A prescription is a few kilobytes of JSON; a stream that inflates beyond this is refused
// before it fills the memory.
constexpr std::size_t kMaxCHMEDBytes = std::size_t{4} << 20;

// When `error` is set, `out` may still hold what was inflated up to that point. `headerOK` lets
// the caller tell input that is not gzip from gzip with damaged content.
struct GunzipResult {
  std::string out;
  bool headerOK = false;
  std::optional<Err> error;
};

// Inflates one gzip member; reports whether the header was read before any failure.
GunzipResult gunzip(std::string_view in) {
  GunzipResult r;
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper; a plain zlib stream is refused.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    r.error = Err::text("gzip: cannot initialise the decoder");
    return r;
  }
  // zlib writes into this struct during inflate, so it has to live as long as the loop. `done`
  // becomes 1 once the header is complete.
  gz_header head{};
  inflateGetHeader(&zs, &head);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    r.out.append(buf, sizeof buf - zs.avail_out);
    // Tested before the return code, so a stream that ends just past the limit is refused too.
    // `out` exceeds the limit by at most one buffer, 16384 bytes.
    if (r.out.size() > kMaxCHMEDBytes) {
      r.error = Err::text(fmt::format("gzip: data larger than {} bytes when decompressed", kMaxCHMEDBytes));
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // No input left and no progress possible: the stream stops before its trailer. Empty input
    // also ends here, with the header unread.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      r.error = Err::text("unexpected EOF");
    } else {
      r.error = Err::text(fmt::format("gzip: {}", zs.msg != nullptr ? zs.msg : "invalid data"));
    }
    break;
  }
  r.headerOK = head.done == 1;
  inflateEnd(&zs);
  return r;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  // The view points into the caller's buffer. For " a b\n", b is 1 and e is 3, which gives the
  // three characters "a b".
  return text.substr(b, e - b + 1);
}

Result<CHMED16A1> LoadCHMED16A1(const Context& ctx, std::string_view text) {
  if (!text.starts_with(CHMED16A1Prefix)) return fail(inputError(ctx, "missing CHMED16A1 prefix"));
  std::string b64;
  b64.reserve(text.size());
  for (char c : text.substr(CHMED16A1Prefix.size()))
    if (c != '\r' && c != '\n') b64.push_back(c);
  auto raw = pdf::crypt::Base64StdDecode(b64);
  if (!raw) return fail(inputError(ctx, "unable to decode input (base64)", raw.error()));

  auto z = gunzip(*raw);
  // Must come before the check of `z.error`: both can be set, and an unread header calls for the
  // "unzip" message.
  if (!z.headerOK) {
    return fail(inputError(ctx, "unable to unzip input", z.error.value_or(Err::text("gzip: invalid header"))));
  }
  if (z.error) return fail(inputError(ctx, "unable to unmarshal input", *z.error));

  json::Json data;
  try {
    // Reading from a stream stops after the first JSON value, whereas parse() would insist on the
    // end of the input.
    std::istringstream is(z.out);
    is >> data;
  } catch (const std::exception& e) {
    return fail(inputError(ctx, "unable to unmarshal input", Err::text(e.what())));
  }
  // A JSON null loads as an empty object; PrescriptionID then reports the missing id.
  if (data.is_null()) data = json::Json::object();
  if (!data.is_object()) {
    return fail(inputError(ctx, "unable to unmarshal input",
                           Err::text(fmt::format("json: cannot unmarshal {} into an object", json::typeName(data)))));
  }
  return CHMED16A1{std::string(text), std::move(data)};
}

Result<std::string> PrescriptionID(const Context& ctx, const json::Json& data) {
  auto it = data.find("Id");
  if (it == data.end() || !it->is_string()) return fail(inputError(ctx, "missing ePrescription ID"));
  return it->get<std::string>();
}

Result<std::string> EncodeCHMED16A1(const json::Json& data) {
  std::string plain = data.dump();
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("gzip: cannot initialise the encoder");
  // Sized for the worst case, so that a single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(plain.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Cuts the unused tail, which would otherwise be encoded as zero bytes.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("gzip: compression failed");
  return std::string(CHMED16A1Prefix) + pdf::crypt::Base64StdEncode(out);
}

// Hashes the bytes as given: a trailing line break changes the digest, so trimming is up to the
// caller.
std::string PrescriptionHash(std::string_view text) { return pdf::crypt::Keccak256::SumHex0x(text); }

}  // namespace tess::erx

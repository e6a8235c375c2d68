#include "pdf/writer/metadata.hpp"

#include <ctime>

#include "base/json.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/metadata.hpp"

namespace tess::pdf::writer {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parts of an absolute or relative URL that the writer needs, checked the way a standard
// URL parser checks them: no control characters, well-formed percent escapes, a scheme that
// starts with a letter when one is given.
struct ParsedLink {
  std::string scheme;  // lower case, without ":"
  std::string rest;    // everything after "scheme:" up to the fragment
  std::string path;    // percent-decoded path
};

Result<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int a = i + 1 < s.size() ? hexValue(s[i + 1]) : -1, b = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (a < 0 || b < 0) return fail(fmt::format("invalid URL escape \"{}\"", s.substr(i, std::min<std::size_t>(3, s.size() - i))));
    out += char(a * 16 + b);
    i += 2;
  }
  return out;
}

Result<ParsedLink> parseLink(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return fail(fmt::format("parse \"{}\": net/url: invalid control character in URL", raw));
  }
  ParsedLink p;
  std::string_view s = raw;
  if (auto h = s.find('#'); h != std::string_view::npos) s = s.substr(0, h);
  // Scheme.
  std::size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i < s.size() && s[i] == ':') {
    if (i == 0) return fail(fmt::format("parse \"{}\": missing protocol scheme", raw));
    if (std::isalpha(static_cast<unsigned char>(s[0]))) {
      p.scheme.assign(s.substr(0, i));
      for (auto& c : p.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
      s.remove_prefix(i + 1);
    }
  }
  p.rest.assign(s);
  std::string_view r = s;
  if (auto q = r.find('?'); q != std::string_view::npos) r = r.substr(0, q);
  if (r.starts_with("//")) {
    r.remove_prefix(2);
    auto slash = r.find('/');
    r = slash == std::string_view::npos ? std::string_view() : r.substr(slash);
  }
  auto path = unescape(r);
  if (!path) return fail(errorf("parse \"{}\": {}", raw, path.error()));
  p.path = std::move(*path);
  return p;
}

// Escapes a fragment as RFC 3986 allows it to stand.
std::string escapeFragment(std::string_view f) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : f) {
    bool keep = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?").find(char(c)) != std::string_view::npos;
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string withFragment(const ParsedLink& p, std::string_view fragment) {
  std::string out;
  if (!p.scheme.empty()) out += p.scheme + ":";
  out += p.rest;
  out += '#';
  out += escapeFragment(fragment);
  return out;
}

}  // namespace

Result<std::string> fileUIDOfLink(std::string_view link) {
  auto p = parseLink(link);
  if (!p) return fail(p.error());
  auto slash = p->path.rfind('/');
  return slash == std::string::npos ? p->path : p->path.substr(slash + 1);
}

Result<void> enhanceDigitalArchiveUriWithFragment(model::DocumentOptions& options) {
  auto& da = options.DigitalArchiveOptions;
  if (da.Uri.empty()) return fail("no digital archive URI");
  if (da.EncryptionKey.empty()) return fail("no digital archive encryption key");
  if (da.Uri.find('#') != std::string::npos) return fail("digital archive URI already enhanced");
  auto link = parseLink(da.Uri);
  if (!link) return fail(link.error());
  auto key = crypt::HexDecode(da.EncryptionKey);
  if (!key) return fail(key.error());
  std::string plain = withFragment(*link, crypt::Base64URLEncode(*key));
  if (da.PasswordEncryptionAlgorithm.empty()) {
    da.Uri = plain;
    da.QrCodeUri = plain;
    return {};
  }
  if (da.PasswordEncryptionAlgorithm == "xor-b58") {
    auto enc = crypt::HexDecode(da.EncryptedEncryptionKey);
    if (!enc) return fail(enc.error());
    da.Uri = withFragment(*link, crypt::Base64URLEncode(*enc) + "&xor-b58");
    da.QrCodeUri = plain;
    return {};
  }
  return fail("password encryption algorithm not supported");
}

std::string pdfDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600, (off % 3600) / 60);
}

Result<crypt::ClaimEncryptionKeys> addTessellariumMetadata(QPDFObjectHandle info, const model::DocumentOptions& options,
                                                          const Clock& clock, const Random& random) {
  try {
    if (!info.isDictionary()) return fail("info dictionary missing");
    auto text = [&](const std::string& key, std::string_view value) {
      info.replaceKey("/" + key, QPDFObjectHandle::newUnicodeString(std::string(value)));
    };
    const std::string now = pdfDate(clock.Now());
    text("Creator", kCreatorText);
    text("Producer", fmt::format("{} - PDF library v{}", kCreatorText, kPdfLibraryVersion));
    if (!info.hasKey("/CreationDate")) text("CreationDate", now);
    text("ModDate", now);
    if (!reader::HasTessellariumSalt(reader::InfoDictionary::From(info))) {
      std::string salt = crypt::RandomString(64, {crypt::kDefaultAlphabet}, random);
      if (salt.size() != 64) return fail("random source failed");
      text(reader::InfoSalt, salt);
    }
    auto keys = crypt::GenerateClaimEncryptionKeys(random);
    if (!keys) return fail(keys.error());
    text(reader::InfoPrivateKey, keys->PrivateKey);
    text(reader::InfoPublicKey, keys->PublicKey);
    if (!options.DigitalArchiveOptions.Uri.empty()) {
      auto uid = fileUIDOfLink(options.DigitalArchiveOptions.Uri);
      if (!uid) return fail(uid.error());
      text(reader::InfoFileUID, *uid);
    }
    text(reader::InfoDocumentOptions, json::Marshal(json::ToJson(options)));
    return *keys;
  } catch (const std::exception& e) {
    return fail(fmt::format("writing metadata: {}", e.what()));
  }
}

}  // namespace tess::pdf::writer

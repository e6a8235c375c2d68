/*
 * Completes an archive link with its key fragment and stamps a document's Info dictionary with the
 * product's entries. The two jobs meet in the options: the link step rewrites them in place and
 * the metadata step stores them as JSON, so a link has to be completed first for the stored copy
 * to carry its fragment. The file uid comes from the path alone and is the same either way.
 */
#include "pdf/writer/metadata.hpp"

#include <ctime>

#include "base/json.hpp"
#include "pdf/crypt/encoding.hpp"
#include "net/url.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/metadata.hpp"

namespace tess::pdf::writer {

Result<std::string> fileUIDOfLink(std::string_view link) {
  auto u = net::URL::Parse(link);
  if (!u) return fail(u.error());
  // Path holds neither query nor fragment, so slashes in those don't count: "/d/a%20b?x=/y#frag/z"
  // gives "a b".
  auto slash = u->Path.rfind('/');
  return slash == std::string::npos ? u->Path : u->Path.substr(slash + 1);
}

Result<void> enhanceDigitalArchiveUriWithFragment(model::DocumentOptions& options) {
  auto& da = options.DigitalArchiveOptions;
  if (da.Uri.empty()) return fail("no digital archive URI");
  if (da.EncryptionKey.empty()) return fail("no digital archive encryption key");
  // Looks at the raw text, so even a bare trailing "#" counts, and a second call on the same
  // options fails instead of replacing the key.
  if (da.Uri.find('#') != std::string::npos) return fail("digital archive URI already enhanced");
  auto u = net::URL::Parse(da.Uri);
  if (!u) return fail(u.error());
  auto key = crypt::HexDecode(da.EncryptionKey);
  if (!key) return fail(key.error());
  // Works on a copy of the parsed link, since the password case needs two links with different
  // fragments.
  auto withFragment = [&](std::string fragment) {
    net::URL c = *u;
    c.SetFragment(std::move(fragment));
    return c.String();
  };
  std::string plain = withFragment(crypt::Base64URLEncode(*key));
  if (da.PasswordEncryptionAlgorithm.empty()) {
    da.Uri = plain;
    da.QrCodeUri = plain;
    return {};
  }
  // With a password the stored link carries the encrypted key and a marker, while the printed one
  // keeps the plain key. Decoding comes before both assignments, so a bad key leaves the options
  // untouched.
  if (da.PasswordEncryptionAlgorithm == "xor-b58") {
    auto enc = crypt::HexDecode(da.EncryptedEncryptionKey);
    if (!enc) return fail(enc.error());
    da.Uri = withFragment(crypt::Base64URLEncode(*enc) + "&xor-b58");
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
  // The sign is split off first so that the divisions see a positive offset: -12600 seconds
  // becomes -03'30'.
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
    // Read once, so a new document gets identical creation and modification dates.
    const std::string now = pdfDate(clock.Now());
    text("Creator", kCreatorText);
    text("Producer", fmt::format("{} - PDF library v{}", kCreatorText, kPdfLibraryVersion));
    if (!info.hasKey("/CreationDate")) text("CreationDate", now);
    text("ModDate", now);
    if (!reader::HasTessellariumSalt(reader::InfoDictionary::From(info))) {
      std::string salt = crypt::RandomString(64, {crypt::kDefaultAlphabet}, random);
      // A short result means the random source failed; checking here keeps a truncated salt out of
      // the dictionary.
      if (salt.size() != 64) return fail("random source failed");
      text(reader::InfoSalt, salt);
    }
    auto keys = crypt::GenerateClaimEncryptionKeys(random);
    if (!keys) return fail(keys.error());
    text(reader::InfoPrivateKey, keys->PrivateKey);
    text(reader::InfoPublicKey, keys->PublicKey);
    // Without a link, a uid already in the dictionary stays.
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

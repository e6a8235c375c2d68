/*
 * Appends changes to a PDF as an incremental update: the original bytes stay untouched in front,
 * and new object bodies, a cross-reference section and a trailer follow. New inspects the original
 * and its encryption; Put, PutRaw and references to new objects fill a queue; Write serialises
 * that queue once and returns the bytes with the place of each written object. The update section
 * takes the same form, table or stream, as the one the original's last startxref names. Strings
 * and streams are encrypted again with the document's own key. IndirectInfo and AppendPage edit
 * the qpdf document in memory, and such edits reach the output through the queue.
 */
#include "pdf/writer/incremental.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <deque>
#include <set>
#include <unordered_set>

#include <openssl/evp.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>

#include "base/clock.hpp"
#include "pdf/writer/internal.hpp"
#include "pdf/writer/pdf_bytes.hpp"

namespace tess::pdf::writer {

namespace {

using internal::deflate;

// One more than the largest object number a PDF document may use.
constexpr long long kMaxSize = 8388608;

struct ObjGenHash {
  std::size_t operator()(const QPDFObjGen& og) const noexcept {
    // A generation number has at most 16 bits, so it stays below the object number, which starts
    // at bit 20.
    return std::hash<std::uint64_t>()((std::uint64_t(std::uint32_t(og.getObj())) << 20) ^ std::uint64_t(og.getGen()));
  }
};

// RC4 (the PDF standard security handler's stream cipher).
std::string rc4(std::string_view key, std::string_view data) {
  // The state starts as 0 to 255 and is then shuffled by the key. The key must not be empty, since
  // its length is the divisor in the index below.
  std::array<std::uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = std::uint8_t(i);
  std::uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = std::uint8_t(j + s[i] + std::uint8_t(key[std::size_t(i) % key.size()]));
    std::swap(s[i], s[j]);
  }
  std::string out(data.size(), '\0');
  std::uint8_t a = 0, b = 0;
  for (std::size_t k = 0; k < data.size(); ++k) {
    a = std::uint8_t(a + 1);
    b = std::uint8_t(b + s[a]);
    std::swap(s[a], s[b]);
    out[k] = char(std::uint8_t(data[k]) ^ s[std::uint8_t(s[a] + s[b])]);
  }
  return out;
}

// Returns the IV followed by the ciphertext, the layout PDF prescribes for AES strings and
// streams. Padding always adds 1 to 16 bytes: 20 bytes of data give 16 + 32 = 48, and 16 bytes
// give 48 too.
Result<std::string> aesCbc(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 16> iv{};
  // A fresh IV per call keeps equal texts from encrypting to equal bytes.
  if (auto r = SecureRandom().Fill(iv); !r) return fail(r.error());
  const EVP_CIPHER* c = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
  if (key.size() != 32 && key.size() != 16) return fail("invalid encryption key length");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return fail("cipher context allocation failed");
  // Sized for the worst case, IV plus data plus a full block of padding, and cut to the real
  // length at the end.
  std::string out(16 + data.size() + 16, '\0');
  std::copy(iv.begin(), iv.end(), out.begin());
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data()) + 16;
  if (EVP_EncryptInit_ex(ctx.get(), c, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    return fail("aes encryption failed");
  }
  out.resize(16 + std::size_t(n1) + std::size_t(n2));
  return out;
}

// Offset named by the last "startxref" of the file, or npos.
std::size_t lastStartXref(std::string_view d) {
  // Only a marker within the last 4096 bytes counts; one further forward is treated as missing.
  std::size_t from = d.size() > 4096 ? d.size() - 4096 : 0;
  std::size_t p = d.rfind("startxref");
  if (p == std::string_view::npos || p < from) return std::string_view::npos;
  p += 9;
  while (p < d.size() && isPdfSpace(d[p])) ++p;
  std::size_t v = 0;
  // Parsing as unsigned rejects a minus sign, and a number too large for size_t comes back as an
  // error.
  auto [ptr, ec] = std::from_chars(d.data() + p, d.data() + d.size(), v);
  if (ec != std::errc() || ptr == d.data() + p) return std::string_view::npos;
  return v;
}

}  // namespace

// The result is an offset into the whole output, so a caller can patch the bytes in place. It
// names the first match within the object's body, or npos when the object was not written or lacks
// the token.
std::size_t IncrementalResult::find(QPDFObjGen og, std::string_view token) const {
  auto it = objects.find(og);
  if (it == objects.end()) return std::string::npos;
  std::string_view body(data.data() + it->second.bodyOffset, it->second.bodySize);
  auto p = body.find(token);
  return p == std::string_view::npos ? std::string::npos : it->second.bodyOffset + p;
}

struct IncrementalUpdate::State {
  // Not owned: the document must outlive the update, as Write still reads objects from it.
  QPDF* qpdf = nullptr;
  // A view, so the caller has to keep the original bytes alive and unchanged until Write has
  // copied them.
  std::string_view original;
  std::size_t prevXref = 0;
  bool xrefStream = false;
  // One more than the highest object number in use; the update's /Size never falls below it.
  int origSize = 0;
  // Tells old objects from new ones: a reference to an old object is just written, while a new one
  // must be queued as well.
  std::unordered_set<QPDFObjGen, ObjGenHash> originalObjects;

  // Encryption of the document (none when !enc).
  bool enc = false;
  int V = 0, R = 0;
  QPDF::encryption_method_e streamMethod = QPDF::e_none, stringMethod = QPDF::e_none;
  bool encryptMetadata = true;
  std::string fileKey;

  // What to write, in order.
  std::vector<QPDFObjGen> order;
  std::set<QPDFObjGen> scheduled;
  // Finished bodies from PutRaw, which bypass both serialisation and encryption.
  std::map<QPDFObjGen, std::string> raw;
  // Per object, the dictionary keys whose values are written as given bytes.
  std::map<QPDFObjGen, std::map<std::string, std::string>> verbatim;
  bool written = false;

  bool isOriginal(QPDFObjGen og) const { return originalObjects.contains(og); }

  // The set keeps an object from being written twice; the vector keeps the order of first mention.
  void schedule(QPDFObjGen og) {
    if (scheduled.insert(og).second) order.push_back(og);
  }

  // The key is derived for the object that will hold the bytes, so `og` must be that object, or a
  // reader cannot decrypt them. Without encryption the data passes through unchanged.
  Result<std::string> encryptBytes(QPDF::encryption_method_e m, QPDFObjGen og, std::string_view data) const {
    if (!enc || m == QPDF::e_none) return std::string(data);
    if (m == QPDF::e_unknown) return fail("unsupported encryption method");
    bool aes = m == QPDF::e_aes || m == QPDF::e_aesv3;
    std::string key = QPDF::compute_data_key(fileKey, og.getObj(), og.getGen(), aes, V, R);
    if (aes) return aesCbc(key, data);
    return rc4(key, data);
  }

  // Serialises a direct object (or a reference) into out. `og` is the enclosing indirect object
  // (its key encrypts strings); new objects reached through references are scheduled.
  Result<void> serialize(std::string& out, QPDFObjectHandle h, QPDFObjGen og, bool encryptStrings, bool top) {
    // `top` marks the queued object itself. Its handle is indirect too, and without the flag its
    // body would be no more than a reference to itself.
    if (!top && h.isIndirect()) {
      QPDFObjGen r = h.getObjGen();
      // An old object that was changed is not queued here; its editor has to Put it.
      if (!isOriginal(r)) schedule(r);
      out += fmt::format("{} {} R", r.getObj(), r.getGen());
      return {};
    }
    switch (h.getTypeCode()) {
      case ::ot_null:
      case ::ot_uninitialized:
      case ::ot_reserved:
      case ::ot_destroyed:
        out += "null";
        return {};
      case ::ot_boolean:
        out += h.getBoolValue() ? "true" : "false";
        return {};
      case ::ot_integer:
        out += std::to_string(h.getIntValue());
        return {};
      case ::ot_real:
        out += h.getRealValue();
        return {};
      case ::ot_name:
        appendName(out, h.getName());
        return {};
      case ::ot_string: {
        std::string v = h.getStringValue();
        // Ciphertext is arbitrary binary, so it is written as a hex string. Nested strings use the
        // key of the enclosing indirect object, since direct objects have no number of their own.
        if (encryptStrings && enc && stringMethod != QPDF::e_none) {
          auto e = encryptBytes(stringMethod, og, v);
          if (!e) return fail(e.error());
          appendHexString(out, *e);
        } else {
          appendString(out, v);
        }
        return {};
      }
      case ::ot_array: {
        out += '[';
        bool first = true;
        for (auto item : h.aitems()) {
          if (!first) out += ' ';
          first = false;
          if (auto r = serialize(out, item, og, encryptStrings, false); !r) return r;
        }
        out += ']';
        return {};
      }
      case ::ot_dictionary:
        return serializeDict(out, h, og, encryptStrings, {}, top);
      case ::ot_stream:
        // PDF allows streams only as indirect objects, so one met here as a direct value cannot be
        // expressed.
        return fail("stream object inside another object");
      default:
        return fail("object type cannot be written");
    }
  }

  // `skipKey` leaves out an entry that the caller writes itself. Verbatim values apply at the top
  // level alone, so an equal key in a nested dictionary is serialised as usual.
  Result<void> serializeDict(std::string& out, QPDFObjectHandle d, QPDFObjGen og, bool encryptStrings,
                             std::string_view skipKey, bool top) {
    const std::map<std::string, std::string>* verb = nullptr;
    if (top) {
      if (auto it = verbatim.find(og); it != verbatim.end()) verb = &it->second;
    }
    // A signature dictionary's /Contents is never encrypted.
    bool sig = false;
    if (auto t = d.getKey("/Type"); t.isName()) sig = t.getName() == "/Sig" || t.getName() == "/DocTimeStamp";
    out += "<<";
    for (auto [key, value] : d.ditems()) {
      // In PDF a null value equals a missing entry, so it is dropped. A reference is kept even
      // when its target is null.
      if (key == skipKey || (!value.isIndirect() && value.isNull())) continue;
      out += ' ';
      appendName(out, key);
      out += ' ';
      if (verb != nullptr) {
        // The loop walks the dictionary's own entries, so a verbatim value takes effect only if
        // its key is already there with a value that is not a direct null.
        if (auto it = verb->find(key); it != verb->end()) {
          out += it->second;
          continue;
        }
      }
      // The exemption covers /Contents alone; other strings of a signature dictionary are still
      // encrypted.
      bool encThis = encryptStrings && !(sig && key == "/Contents");
      if (auto r = serialize(out, value, og, encThis, false); !r) return r;
    }
    out += " >>";
    return {};
  }

  // Gives what stands between "obj" and "endobj". A stream is compressed first and encrypted
  // second, as a reader undoes the two in reverse and ciphertext would hardly shrink.
  Result<std::string> body(QPDFObjGen og) {
    if (auto it = raw.find(og); it != raw.end()) return it->second;
    QPDFObjectHandle h = qpdf->getObject(og);
    std::string out;
    if (!h.isStream()) {
      if (auto r = serialize(out, h, og, true, true); !r) return fail(r.error());
      return out;
    }
    QPDFObjectHandle dict = h.getDict();
    std::string data;
    try {
      // Raw means that existing filters stay applied, so the dictionary's /Filter still describes
      // these bytes.
      auto buf = h.getRawStreamData();
      data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    } catch (const std::exception& e) {
      return fail(fmt::format("reading stream {} {}: {}", og.getObj(), og.getGen(), e.what()));
    }
    bool isMeta = dict.getKey("/Type").isNameAndEquals("/Metadata");
    bool isXRef = dict.getKey("/Type").isNameAndEquals("/XRef");
    // XMP metadata stays unfiltered, readable by tools that look for the packet in the bytes
    // (and as PDF/A-1 requires).
    if (!isMeta && !dict.hasKey("/Filter") && data.size() >= 128) {
      auto z = deflate(data);
      if (!z) return fail(z.error());
      // Short or dense data can grow under deflate; then the plain bytes stay and no filter is
      // named.
      if (z->size() < data.size()) {
        data = std::move(*z);
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        dict.removeKey("/DecodeParms");
      }
    }
    // Cross-reference streams must stay readable before any key is known, and metadata stays plain
    // when the document says so.
    if (enc && !isXRef && !(isMeta && !encryptMetadata)) {
      auto e = encryptBytes(streamMethod, og, data);
      if (!e) return fail(e.error());
      data = std::move(*e);
    }
    // /Length is left out because its old value may no longer fit after compression and
    // encryption; it is added below from the final size.
    if (auto r = serializeDict(out, dict, og, true, "/Length", true); !r) return fail(r.error());
    // Takes off the closing ">>" to add one more entry: "<< /Type /X >>" becomes "<< /Type /X
    // /Length 5 >>".
    out.pop_back();
    out.pop_back();
    out += fmt::format("/Length {} >>\nstream\n", data.size());
    out += data;
    // The line break before "endstream" is not part of the data and is not counted in /Length.
    out += "\nendstream";
    return out;
  }
};

// These members are defined here because unique_ptr needs the complete State to destroy it.
IncrementalUpdate::IncrementalUpdate(std::unique_ptr<State> s) : s_(std::move(s)) {}
IncrementalUpdate::IncrementalUpdate(IncrementalUpdate&&) noexcept = default;
IncrementalUpdate& IncrementalUpdate::operator=(IncrementalUpdate&&) noexcept = default;
IncrementalUpdate::~IncrementalUpdate() = default;

bool IncrementalUpdate::encrypted() const { return s_->enc; }
bool IncrementalUpdate::usesXRefStream() const { return s_->xrefStream; }

// Reads all it needs about the original up front: where the last cross-reference section is and
// its form, which objects exist and how they are encrypted. qpdf's exceptions are turned into
// errors.
Result<IncrementalUpdate> IncrementalUpdate::New(QPDF& qpdf, std::string_view original) {
  auto s = std::make_unique<State>();
  s->qpdf = &qpdf;
  s->original = original;
  std::size_t prev = lastStartXref(original);
  if (prev == std::string_view::npos || prev >= original.size()) return fail("document has no valid cross-reference section");
  std::size_t p = prev;
  while (p < original.size() && isPdfSpace(original[p])) ++p;
  // A table starts with the word "xref"; a cross-reference stream is an ordinary object and starts
  // with its number, as in "12 0 obj".
  if (original.substr(p, 4) == "xref") {
    s->xrefStream = false;
  } else if (p < original.size() && original[p] >= '0' && original[p] <= '9') {
    s->xrefStream = true;
  } else {
    return fail("document has no valid cross-reference section");
  }
  s->prevXref = prev;
  try {
    QPDFObjectHandle trailer = qpdf.getTrailer();
    // The trailer's /Size counts only where a document can hold that many objects: a hostile
    // claim must not number the update's objects past what the cross-reference can name.
    if (auto sz = trailer.getKey("/Size"); sz.isInteger() && sz.getIntValue() > 0 && sz.getIntValue() <= kMaxSize) {
      s->origSize = sz.getIntValueAsInt();
    }
    for (auto& [og, entry] : qpdf.getXRefTable()) {
      (void)entry;
      s->originalObjects.insert(og);
      // A /Size that is missing or too small is corrected by the table: a highest object 41 gives
      // 42.
      s->origSize = std::max(s->origSize, og.getObj() + 1);
    }
    int P = 0;
    QPDF::encryption_method_e fileMethod = QPDF::e_none;
    if (qpdf.isEncrypted(s->R, P, s->V, s->streamMethod, s->stringMethod, fileMethod)) {
      s->enc = true;
      if (s->V < 4) {  // before crypt filters everything is RC4
        s->streamMethod = QPDF::e_rc4;
        s->stringMethod = QPDF::e_rc4;
      }
      s->fileKey = qpdf.getEncryptionKey();
      QPDFObjectHandle e = trailer.getKey("/Encrypt");
      // Without the entry, metadata counts as encrypted, which is the PDF default.
      if (auto em = e.getKey("/EncryptMetadata"); em.isBool()) s->encryptMetadata = em.getBoolValue();
    }
  } catch (const std::exception& e) {
    return fail(fmt::format("reading document structure: {}", e.what()));
  }
  return IncrementalUpdate(std::move(s));
}

// A direct object has no number to write it under and is ignored; Put the indirect object that
// contains it instead.
void IncrementalUpdate::Put(QPDFObjectHandle obj) {
  if (obj.isIndirect()) s_->schedule(obj.getObjGen());
}

// A second call for the same object replaces the body but keeps its place in the order. In an
// encrypted document the caller has to encrypt strings itself, for example with StringToken.
void IncrementalUpdate::PutRaw(QPDFObjGen og, std::string body) {
  s_->raw[og] = std::move(body);
  s_->schedule(og);
}

// Does not queue the object; that still takes a Put or a reference from a queued object.
void IncrementalUpdate::SetVerbatimValue(QPDFObjGen og, std::string key, std::string bytes) {
  s_->verbatim[og][std::move(key)] = std::move(bytes);
}

// With AES two calls for the same bytes differ, because each draws a new IV. A caller that wants
// to find the token in the output must keep the one it placed there.
Result<std::string> IncrementalUpdate::StringToken(QPDFObjGen og, std::string_view bytes) const {
  std::string out;
  if (!s_->enc) {
    appendString(out, bytes);
    return out;
  }
  auto e = s_->encryptBytes(s_->stringMethod, og, bytes);
  if (!e) return fail(e.error());
  appendHexString(out, *e);
  return out;
}

// The object gets its number now but is not queued; it is written once it is Put or a queued
// object refers to it.
QPDFObjectHandle IncrementalUpdate::Reserve() {
  // A placeholder dictionary (qpdf drops dictionary entries whose value is null).
  return s_->qpdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
}

Result<IncrementalResult> IncrementalUpdate::Write() {
  State& s = *s_;
  // The flag is set before any work, so a Write that failed cannot be repeated either.
  if (s.written) return fail("incremental update already written");
  s.written = true;
  IncrementalResult res;
  try {
    // The trailer entries that carry over; serialising them schedules new objects they name.
    QPDFObjectHandle trailer = s.qpdf->getTrailer();
    std::string trailerKeys;
    // /Size and /Prev are missing from the list because they are computed anew below. Strings here
    // are not encrypted, since trailer entries belong to no numbered object.
    for (const char* key : {"/Root", "/Info", "/Encrypt", "/ID"}) {
      QPDFObjectHandle v = trailer.getKey(key);
      if (v.isNull()) continue;
      trailerKeys += ' ';
      appendName(trailerKeys, key);
      trailerKeys += ' ';
      if (auto r = s.serialize(trailerKeys, v, QPDFObjGen(), false, false); !r) return fail(r.error());
    }

    // Serialise every body first (serialising may schedule further new objects), so the
    // output is allocated once at its final size: the document is never held three times.
    std::vector<std::string> bodies;
    std::size_t bodyBytes = 0;
    // Runs by index and reads the size anew each time, because body() can append to the order
    // while this loop is running.
    for (std::size_t i = 0; i < s.order.size(); ++i) {
      auto b = s.body(s.order[i]);
      if (!b) return fail(b.error());
      bodyBytes += b->size();
      bodies.push_back(std::move(*b));
    }

    std::string& out = res.data;
    constexpr std::size_t kPerObject = 64;  // "N G obj", "endobj" and the xref row
    out.reserve(s.original.size() + bodyBytes + bodies.size() * kPerObject + trailerKeys.size() + 4096);
    out.append(s.original);
    // The first new object must start on its own line, even if the original ends right after
    // "%%EOF".
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += '\n';

    std::map<int, std::pair<std::size_t, int>> entries;  // obj -> (offset, gen)
    for (std::size_t i = 0; i < s.order.size(); ++i) {
      QPDFObjGen og = s.order[i];
      WrittenObject w;
      w.offset = out.size();
      out += fmt::format("{} {} obj\n", og.getObj(), og.getGen());
      w.bodyOffset = out.size();
      w.bodySize = bodies[i].size();
      out += bodies[i];
      // Swapping with an empty string frees the memory at once, while clear() may keep it.
      std::string().swap(bodies[i]);
      out += "\nendobj\n";
      res.objects[og] = w;
      entries[og.getObj()] = {w.offset, og.getGen()};
    }

    int size = s.origSize;
    for (auto& [obj, e] : entries) size = std::max(size, obj + 1);

    if (!s.xrefStream) {
      res.xrefOffset = out.size();
      out += "xref\n";
      // Each run of consecutive object numbers forms one subsection: objects 5, 6 and 9 give "5 2"
      // and "9 1".
      for (auto it = entries.begin(); it != entries.end();) {
        auto end = it;
        int first = it->first, n = 0;
        while (end != entries.end() && end->first == first + n) ++end, ++n;
        out += fmt::format("{} {}\n", first, n);
        // A table row must be exactly 20 bytes: 10 for the offset, 5 for the generation, two
        // spaces, "n" and a two-byte line end.
        for (; it != end; ++it) out += fmt::format("{:010} {:05} n\r\n", it->second.first, it->second.second);
      }
      out += fmt::format("trailer\n<< /Size {}{} /Prev {} >>\nstartxref\n{}\n%%EOF\n", size, trailerKeys, s.prevXref,
                         res.xrefOffset);
    } else {
      // The cross-reference stream is an object too: it takes the next free number and lists
      // itself. With size 50 it becomes object 50 and /Size 51.
      int xrefObj = size;
      size += 1;
      res.xrefOffset = out.size();
      entries[xrefObj] = {res.xrefOffset, 0};
      // Offsets take 4 bytes unless the file has passed 4 GiB; /W below names the same width.
      int w2 = res.xrefOffset > 0xffffffffULL ? 8 : 4;
      std::string rows, index;
      for (auto it = entries.begin(); it != entries.end();) {
        auto end = it;
        int first = it->first, n = 0;
        while (end != entries.end() && end->first == first + n) ++end, ++n;
        index += fmt::format("{}{} {}", index.empty() ? "" : " ", first, n);
        for (; it != end; ++it) {
          // Type 1 marks an object stored uncompressed at an offset. Offset and generation follow
          // with the high byte first, so 0x1234 in 4 bytes is 00 00 12 34.
          rows += char(1);
          for (int k = w2 - 1; k >= 0; --k) rows += char((it->second.first >> (8 * k)) & 0xff);
          rows += char((it->second.second >> 8) & 0xff);
          rows += char(it->second.second & 0xff);
        }
      }
      auto z = deflate(rows);
      if (!z) return fail(z.error());
      out += fmt::format(
          "{} 0 obj\n<< /Type /XRef /Size {} /Index [{}] /W [1 {} 2]{} /Prev {} /Filter /FlateDecode /Length {} "
          ">>\nstream\n",
          xrefObj, size, index, w2, trailerKeys, s.prevXref, z->size());
      out += *z;
      out += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", res.xrefOffset);
    }
  } catch (const std::exception& e) {
    return fail(fmt::format("writing incremental update: {}", e.what()));
  }
  return res;
}

// Returns an info dictionary that can be queued by itself. A direct one is copied into a new
// object and a missing one starts empty; the trailer then refers to it, so Write picks it up. An
// info object from the original has to be Put after a change.
Result<QPDFObjectHandle> IndirectInfo(QPDF& qpdf) {
  try {
    QPDFObjectHandle trailer = qpdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isIndirect() && info.isDictionary()) return info;
    QPDFObjectHandle fresh =
        qpdf.makeIndirectObject(info.isDictionary() ? info.shallowCopy() : QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", fresh);
    return fresh;
  } catch (const std::exception& e) {
    return fail(fmt::format("reading info dictionary: {}", e.what()));
  }
}

// Adds the page as the last child of the root /Pages node and queues whatever that changes. It
// must run before upd.Write.
Result<void> AppendPage(QPDF& qpdf, IncrementalUpdate& upd, QPDFObjectHandle page) {
  try {
    QPDFObjectHandle root = qpdf.getRoot();
    QPDFObjectHandle pages = root.getKey("/Pages");
    if (!pages.isDictionary() || !pages.isIndirect()) return fail("document has no page tree");
    QPDFObjectHandle kids = pages.getKey("/Kids");
    if (!kids.isArray()) return fail("document has no page tree");
    if (!page.isIndirect()) page = qpdf.makeIndirectObject(page);
    page.replaceKey("/Parent", pages);
    // The new page must not inherit attributes meant for the existing pages.
    if (pages.hasKey("/Rotate") && !page.hasKey("/Rotate")) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
    if (pages.hasKey("/CropBox") && !page.hasKey("/CropBox") && page.hasKey("/MediaBox")) {
      page.replaceKey("/CropBox", page.getKey("/MediaBox").shallowCopy());
    }
    kids.appendItem(page);
    // A direct /Kids array is written as part of the /Pages node, but an indirect one is an object
    // of its own and would otherwise keep its old content.
    if (kids.isIndirect()) upd.Put(kids);
    // Without a usable /Count the number of children is taken instead, less the page just
    // appended: 3 old children give 4 - 1 = 3, then 4 is stored.
    long long count = pages.getKey("/Count").isInteger() ? pages.getKey("/Count").getIntValue() : kids.getArrayNItems() - 1;
    pages.replaceKey("/Count", QPDFObjectHandle::newInteger(count + 1));
    // The node comes from the original, so references alone would not queue it.
    upd.Put(pages);
    upd.Put(page);
  } catch (const std::exception& e) {
    return fail(fmt::format("appending page: {}", e.what()));
  }
  return {};
}

}  // namespace tess::pdf::writer

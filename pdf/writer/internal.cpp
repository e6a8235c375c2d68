#include "pdf/writer/internal.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "pdf/crypt/buffer.hpp"
#include "pdf/reader/hash.hpp"
#include "pdf/writer/prepare.hpp"

namespace tess::pdf::writer::internal {

namespace {

// The writer's output, appended to one string and handed to the hashers a megabyte at a time.
class StringSink final : public Pipeline {
 public:
  static constexpr std::size_t kPiece = 1 << 20;

  StringSink(std::string& out, reader::PipelinedHash* hash, crypt::PagesAhead* ahead = nullptr)
      : Pipeline("output", nullptr), out_(out), hash_(hash), ahead_(ahead) {}
  void write(unsigned char const* data, size_t len) override {
    if (out_.size() + len > out_.capacity()) {
      // The buffer is about to move: nothing may work on it any longer.
      if (ahead_ != nullptr) ahead_->stop();
      if (hash_ != nullptr) {
        publish();
        hash_->Drain();
      }
    }
    out_.append(reinterpret_cast<const char*>(data), len);
    if (ahead_ != nullptr) ahead_->Wrote(out_.size());
    if (hash_ != nullptr && out_.size() - published_ >= kPiece) publish();
  }
  // qpdf finishes the pipelines below each stream it writes, this one included: the hashers are
  // handed what is left only when the whole document is written (close).
  void finish() override {}
  void close() {
    if (hash_ != nullptr) publish();
  }

 private:
  void publish() {
    hash_->Add(std::string_view(out_).substr(published_));
    published_ = out_.size();
  }

  std::string& out_;
  reader::PipelinedHash* hash_;
  crypt::PagesAhead* ahead_;
  std::size_t published_ = 0;
};

// Deflates windows spread over the data it is given (one at the start, then one every
// kStride bytes) and tells whether they shrank; the rest passes by uncounted.
class CompressProbe final : public Pipeline {
 public:
  static constexpr std::size_t kWindow = 32 << 10;
  static constexpr std::size_t kStride = 4 << 20;

  CompressProbe() : Pipeline("compress probe", nullptr) {
    ok_ = deflateInit(&z_, 1) == Z_OK;
    out_.resize(deflateBound(&z_, kWindow));
  }
  ~CompressProbe() override {
    if (ok_) deflateEnd(&z_);
  }
  void write(unsigned char const* data, size_t len) override {
    while (len > 0) {
      const std::size_t at = seen_ % kStride;
      if (at >= kWindow) {
        const std::size_t skip = std::min(len, kStride - at);
        seen_ += skip;
        data += skip;
        len -= skip;
        continue;
      }
      const std::size_t take = std::min(len, kWindow - at);
      window_.append(reinterpret_cast<const char*>(data), take);
      seen_ += take;
      data += take;
      len -= take;
      if (window_.size() == kWindow) sample();
    }
  }
  void finish() override {
    if (!window_.empty()) sample();
  }
  // Deflate saved less than a fiftieth of what it was given.
  bool incompressible() const { return ok_ && in_ > 0 && out_total_ * 50 >= in_ * 49; }
  // All the bytes it was given.
  std::size_t seen() const { return seen_; }

 private:
  void sample() {
    if (!ok_) return;
    deflateReset(&z_);
    z_.next_in = reinterpret_cast<Bytef*>(window_.data());
    z_.avail_in = uInt(window_.size());
    z_.next_out = reinterpret_cast<Bytef*>(out_.data());
    z_.avail_out = uInt(out_.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) {
      ok_ = false;
      return;
    }
    in_ += window_.size();
    out_total_ += out_.size() - z_.avail_out;
    window_.clear();
  }

  z_stream z_{};
  bool ok_ = false;
  std::string window_, out_;
  std::size_t seen_ = 0, in_ = 0, out_total_ = 0;
};

// Below this size a stream is deflated whatever its data.
constexpr long long kProbeFrom = 256 << 10;

// A stream the writer copies unchanged, as it is in the document read.
struct RawStream {
  QPDFObjectHandle stream;
  std::size_t length;  // of its data
};

// Marks the unfiltered streams whose data does not compress (noise-like image samples, data
// compressed by a means unknown to PDF) to be copied unchanged: deflating them costs a large
// document most of its writing time and makes it no smaller. Answers them.
std::vector<RawStream> keepIncompressibleStreams(QPDF& qpdf) {
  std::vector<RawStream> raw;
  for (QPDFObjectHandle obj : qpdf.getAllObjects()) {
    if (!obj.isStream() || !obj.getFilterOnWrite() || obj.isDataModified()) continue;
    QPDFObjectHandle dict = obj.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (!(filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0))) continue;
    QPDFObjectHandle length = dict.getKey("/Length");
    if (!length.isInteger() || length.getIntValue() < kProbeFrom) continue;
    CompressProbe probe;
    bool filtered = false;
    if (!obj.pipeStreamData(&probe, &filtered, 0, qpdf_dl_none, /*suppress_warnings*/ true)) continue;
    probe.finish();
    if (!probe.incompressible()) continue;
    obj.setFilterOnWrite(false);
    raw.push_back({obj, probe.seen()});
  }
  return raw;
}

// ---- large streams put in after the writer ----
//
// The PDF library buffers every stream it writes whole, twice (to learn its length, then a copy
// of that buffer), so a document made of one large image costs three times its size while it is
// written. The data of the streams that are copied unchanged is therefore left out of the
// writer's pass (each is written with no data and /Length 0) and put into its bytes afterwards,
// read straight from the document read and encrypted with the key the writer used for that
// object, the byte offsets of the cross-reference table and of startxref moved along. The bytes
// are those the writer would have written; where the written document is not laid out as
// expected (a cross-reference stream, an indirect /Length, another cipher) the document is
// written again the usual way.

// Gives the writer no data, recording where its output stood when it was asked.
class NoData final : public QPDFObjectHandle::StreamDataProvider {
 public:
  void provideStreamData(QPDFObjGen const&, Pipeline*) override {
    ++asked;
    askedAt = output != nullptr ? output->size() : std::string::npos;
  }
  const std::string* output = nullptr;  // while the writer writes
  int asked = 0;
  std::size_t askedAt = std::string::npos;
};

struct Deferred {
  QPDFObjGen og{};               // of the stream in the document
  QPDFObjectHandle placeholder{};  // its dictionary without data, swapped in while it is written
  std::shared_ptr<NoData> data{};  // the placeholder's
  std::size_t length = 0;
  // Where "/Length 0"'s digit and the (empty) data are in the writer's output.
  std::size_t lengthAt = 0, dataAt = 0;
};

// Encrypts (RC4 under `key`; copies when it is empty) what it is given, into `next`; counts it.
class RC4Into final : public Pipeline {
 public:
  RC4Into(Pipeline& next, const std::string& key) : Pipeline("deferred stream data", &next) {
    if (key.empty()) return;
    rc4_ = QPDFCryptoProvider::getImpl();
    rc4_->RC4_init(reinterpret_cast<const unsigned char*>(key.data()), int(key.size()));
    buf_.resize(64 << 10);
  }
  void write(unsigned char const* data, size_t len) override {
    count_ += len;
    if (!rc4_) {
      getNext()->write(data, len);
      return;
    }
    while (len > 0) {
      const std::size_t n = std::min(len, buf_.size());
      rc4_->RC4_process(data, n, buf_.data());
      getNext()->write(buf_.data(), n);
      data += n;
      len -= n;
    }
  }
  void finish() override {}
  std::size_t count() const { return count_; }

 private:
  std::shared_ptr<QPDFCryptoImpl> rc4_;
  std::vector<unsigned char> buf_;
  std::size_t count_ = 0;
};

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's output with the deferred data put in, through `sink`, and in `count` how many
// streams' data went in; false (nothing written to the sink) where the output is not laid out as
// expected.
bool splice(std::string& written, QPDF& qpdf, QPDFWriter& w, std::vector<Deferred> list, Pipeline& sink,
            std::size_t& count, const std::function<void(bool)>& lastReading) {
  // A stream nothing refers to was not written.
  std::erase_if(list, [](const Deferred& d) { return d.data->asked == 0; });
  // Where each stream's "/Length 0" and data are.
  std::sort(list.begin(), list.end(),
            [&](const Deferred& a, const Deferred& b) { return a.data->askedAt < b.data->askedAt; });
  std::size_t after = 0;
  for (auto& d : list) {
    const NoData& source = *d.data;
    if (source.asked != 1 || source.askedAt == std::string::npos || source.askedAt < after ||
        source.askedAt > written.size())
      return false;
    const QPDFObjGen og = w.getRenumberedObjGen(d.og);
    if (og.getObj() <= 0 || og.getGen() != 0) return false;
    const std::string head = fmt::format("{} 0 obj\n", og.getObj());
    if (source.askedAt < head.size() || written.compare(source.askedAt - head.size(), head.size(), head) != 0)
      return false;
    // The dictionary is on one line: its strings are hexadecimal, its names escape white space.
    static constexpr std::string_view kEnd = " /Length 0 >>\nstream\nendstream\nendobj\n";
    const std::size_t end = written.find(kEnd, source.askedAt);
    if (end == std::string::npos || written.find('\n', source.askedAt) != end + kEnd.find('\n')) return false;
    d.lengthAt = end + std::string_view(" /Length ").size();
    d.dataAt = end + kEnd.find("endstream");
    after = d.dataAt;
  }

  // The keys the writer encrypted the streams with, read from the output as the writer left it
  // (before any offset in it is moved).
  std::vector<std::string> keys(list.size());
  try {
    QPDF check;
    check.setSuppressWarnings(true);
    check.processMemoryFile("written document", written.data(), written.size(), "");
    int R = 0, P = 0, V = 0;
    QPDF::encryption_method_e stream = QPDF::e_none, string = QPDF::e_none, file = QPDF::e_none;
    const bool encrypted = check.isEncrypted(R, P, V, stream, string, file);
    // Below version 4 every stream is encrypted with RC4 (the method is named from version 4 on).
    if (encrypted && !(V < 4 || stream == QPDF::e_rc4)) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const QPDFObjGen og = w.getRenumberedObjGen(list[i].og);
      if (!check.getObjectByObjGen(og).isStream()) return false;
      if (encrypted) keys[i] = QPDF::compute_data_key(check.getEncryptionKey(), og.getObj(), 0, false, V, R);
    }
  } catch (const std::exception&) {
    return false;  // not to be read as the library reads what it wrote
  }

  // The cross-reference table.
  const std::size_t sx = written.rfind("startxref\n");
  if (sx == std::string::npos) return false;
  const std::size_t numAt = sx + std::string_view("startxref\n").size();
  const std::size_t numEnd = written.find('\n', numAt);
  if (numEnd == std::string::npos || !isDigits(std::string_view(written).substr(numAt, numEnd - numAt))) return false;
  const std::size_t xref = std::stoull(written.substr(numAt, numEnd - numAt));
  if (xref < after || xref > written.size() || written.compare(xref, 5, "xref\n") != 0) return false;
  // The bytes added before an offset.
  auto shift = [&](std::size_t offset) {
    std::size_t by = 0;
    for (const auto& d : list) {
      if (d.lengthAt < offset) by += std::to_string(d.length).size() - 1 + d.length;
    }
    return by;
  };
  std::size_t at = xref + 5;
  while (at < written.size() && written.compare(at, 7, "trailer") != 0) {
    const std::size_t line = written.find('\n', at);
    if (line == std::string::npos) return false;
    const std::string_view sub = std::string_view(written).substr(at, line - at);
    const std::size_t space = sub.find(' ');
    if (space == std::string_view::npos || !isDigits(sub.substr(0, space)) || !isDigits(sub.substr(space + 1)))
      return false;
    const std::size_t count = std::stoull(std::string(sub.substr(space + 1)));
    at = line + 1;
    for (std::size_t i = 0; i < count; ++i, at += 20) {
      if (at + 20 > written.size() || written[at + 10] != ' ' || written[at + 16] != ' ' ||
          written.compare(at + 18, 2, " \n") != 0 || !isDigits(std::string_view(written).substr(at, 10)))
        return false;
      if (written[at + 17] != 'n') continue;
      const std::size_t moved = std::stoull(written.substr(at, 10)) + shift(std::stoull(written.substr(at, 10)));
      const std::string digits = fmt::format("{:010}", moved);
      if (digits.size() != 10) return false;
      written.replace(at, 10, digits);
    }
  }

  auto put = [&](std::size_t from, std::size_t to) {
    sink.write(reinterpret_cast<const unsigned char*>(written.data()) + from, to - from);
  };
  std::size_t from = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Deferred& d = list[i];
    put(from, d.lengthAt);
    const std::string length = std::to_string(d.length);
    sink.write(reinterpret_cast<const unsigned char*>(length.data()), length.size());
    put(d.lengthAt + 1, d.dataAt);
    RC4Into into(sink, keys[i]);
    bool filtered = false;
    struct LastReading {
      const std::function<void(bool)>& f;
      explicit LastReading(const std::function<void(bool)>& g) : f(g) {
        if (f) f(true);
      }
      ~LastReading() {
        if (f) f(false);
      }
    } last(lastReading);
    const bool piped = qpdf.getObjectByObjGen(d.og).pipeStreamData(&into, &filtered, 0, qpdf_dl_none,
                                                                   /*suppress_warnings*/ false, false);
    if (!piped || into.count() != d.length)
      throw std::runtime_error("stream data changed while it was written");
    from = d.dataAt;
  }
  count = list.size();
  put(from, numAt);
  const std::string moved = std::to_string(xref + shift(xref));
  sink.write(reinterpret_cast<const unsigned char*>(moved.data()), moved.size());
  put(numEnd, written.size());
  return true;
}

}  // namespace

Result<Written> writeWhole(QPDF& qpdf, const Random* encryptWith, std::size_t sizeHint, bool hashed,
                           bool putInAfter, const std::function<void(bool)>& lastReading) {
  Written out;
  // Declared after the buffer: on an early return the hashers stop before the bytes go.
  std::unique_ptr<reader::PipelinedHash> hash;
  if (hashed) hash = std::make_unique<reader::PipelinedHash>();
  auto written = guarded("writing document", [&]() -> Result<void> {
    std::string owner;
    if (encryptWith != nullptr) {
      auto o = newOwnerPassword(*encryptWith);
      if (!o) return fail(o.error());
      owner = std::move(*o);
    }
    auto write = [&](Pipeline& to) -> Result<std::unique_ptr<QPDFWriter>> {
      auto w = std::make_unique<QPDFWriter>(qpdf);
      w->setOutputPipeline(&to);
      if (encryptWith != nullptr) {
        if (auto r = addEncryption(*w, owner); !r) return fail(r.error());
      }
      w->write();
      return w;
    };

    std::vector<Deferred> deferred;
    std::string withoutData;
    // The writer keeps a document's object streams, and with them writes a cross-reference
    // stream, which the data is not put into afterwards: such a document is written once, the
    // usual way.
    bool objectStreams = false;
    for (const auto& [og, entry] : qpdf.getXRefTable()) objectStreams = objectStreams || entry.getType() == 2;
    auto raws = keepIncompressibleStreams(qpdf);
    if (objectStreams || !putInAfter) raws.clear();
    for (auto& raw : raws) {
      // A stream of the same dictionary without data takes its place while the writer writes.
      Deferred d;
      d.og = raw.stream.getObjGen();
      d.length = raw.length;
      d.data = std::make_shared<NoData>();
      d.data->output = &withoutData;
      d.placeholder = QPDFObjectHandle::newStream(&qpdf);
      d.placeholder.replaceDict(raw.stream.getDict().shallowCopy());
      QPDFObjectHandle dict = d.placeholder.getDict();
      d.placeholder.replaceStreamData(d.data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
      d.placeholder.setFilterOnWrite(false);
      deferred.push_back(std::move(d));
    }
    if (!deferred.empty()) {
      bool spliced = false;
      {
        // Whatever happens below, the document has its own streams back afterwards, and the
        // placeholders are gone.
        struct Swapped {
          QPDF& qpdf;
          std::vector<Deferred>& list;
          std::size_t done = 0;
          void back() {
            for (; done > 0; --done) qpdf.swapObjects(list[done - 1].og, list[done - 1].placeholder.getObjGen());
          }
          ~Swapped() {
            for (auto& d : list) d.data->output = nullptr;
            try {
              back();
              for (auto& d : list) qpdf.replaceObject(d.placeholder.getObjGen(), QPDFObjectHandle::newNull());
            } catch (const std::exception&) {
              // Not thrown for objects of the document itself.
            }
          }
        } swapped{qpdf, deferred};
        for (auto& d : deferred) {
          qpdf.swapObjects(d.og, d.placeholder.getObjGen());
          ++swapped.done;
        }
        StringSink first(withoutData, nullptr);
        auto w = write(first);
        if (!w) return fail(w.error());
        // The data is read from the document's own streams.
        swapped.back();
        std::size_t total = withoutData.size() + 64;
        for (const auto& d : deferred) total += d.length + std::to_string(d.length).size();
        out.bytes.reserve(total);
        // Nearly all of it is the data put in below, at the pace of its encryption; the pages are
        // made ready a little ahead of it (while the input still holds what is not yet read).
        crypt::PagesAhead ahead(out.bytes.data(), out.bytes.capacity(), std::size_t{32} << 20);
        StringSink sink(out.bytes, hash.get(), &ahead);
        spliced = splice(withoutData, qpdf, **w, deferred, sink, out.putInAfter, lastReading);
        if (spliced) sink.close();
      }
      if (spliced) return {};
      // Written again the usual way.
      std::string().swap(withoutData);
    }
    // Pages of the reserve that are not written to cost no memory.
    out.bytes.reserve(sizeHint + sizeHint / 8 + (1 << 20));
    StringSink sink(out.bytes, hash.get());
    auto w = write(sink);
    if (!w) return fail(w.error());
    sink.close();
    return {};
  });
  if (!written) return fail(written.error());
  // The hashers go on behind the writer; whoever needs the hashes waits for them.
  if (hash) out.hashes = std::make_shared<reader::PendingHashes>(std::move(hash));
  return out;
}

Result<Written> writeFull(reader::Document& doc, const Random* encryptWith, bool hashed) {
  return writeWhole(doc.qpdf(), encryptWith, doc.bytes() ? doc.bytes()->size() : 0, hashed, /*putInAfter*/ true,
                    [&doc](bool on) { doc.LetGoOfReads(on); });
}

Result<std::string> deflate(std::string_view in) {
  uLongf n = compressBound(uLong(in.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return fail("deflate failed");
  }
  out.resize(n);
  return out;
}

std::string trimmedNumber(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

}  // namespace tess::pdf::writer::internal

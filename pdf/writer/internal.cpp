#include "pdf/writer/internal.hpp"

#include <algorithm>
#include <optional>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "pdf/reader/hash.hpp"
#include "pdf/writer/prepare.hpp"

namespace tess::pdf::writer::internal {

namespace {

// The writer's output, appended to one string and handed to the hashers a megabyte at a time.
class StringSink final : public Pipeline {
 public:
  static constexpr std::size_t kPiece = 1 << 20;

  StringSink(std::string& out, reader::PipelinedHash* hash) : Pipeline("output", nullptr), out_(out), hash_(hash) {}
  void write(unsigned char const* data, size_t len) override {
    if (hash_ == nullptr) {
      out_.append(reinterpret_cast<const char*>(data), len);
      return;
    }
    if (out_.size() + len > out_.capacity()) {
      // The buffer is about to move: the hashers must be done with what they were given.
      publish();
      hash_->Drain();
    }
    out_.append(reinterpret_cast<const char*>(data), len);
    if (out_.size() - published_ >= kPiece) publish();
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

// Marks the unfiltered streams whose data does not compress (noise-like image samples, data
// compressed by a means unknown to PDF) to be copied unchanged: deflating them costs a large
// document most of its writing time and makes it no smaller.
void keepIncompressibleStreams(QPDF& qpdf) {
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
    if (probe.incompressible()) obj.setFilterOnWrite(false);
  }
}

}  // namespace

Result<Written> writeWhole(QPDF& qpdf, const Random* encryptWith, std::size_t sizeHint, bool hashed) {
  Written out;
  // Pages of the reserve that are not written to cost no memory.
  out.bytes.reserve(sizeHint + sizeHint / 8 + (1 << 20));
  // Declared after the buffer: on an early return the hashers stop before the bytes go.
  std::optional<reader::PipelinedHash> hash;
  if (hashed) hash.emplace();
  auto written = guarded("writing document", [&]() -> Result<void> {
    keepIncompressibleStreams(qpdf);
    StringSink sink(out.bytes, hash ? &*hash : nullptr);
    QPDFWriter w(qpdf);
    w.setOutputPipeline(&sink);
    if (encryptWith != nullptr) {
      if (auto r = addEncryption(w, *encryptWith); !r) return fail(r.error());
    }
    w.write();
    sink.close();
    return {};
  });
  if (!written) return fail(written.error());
  if (hash) out.hashes = hash->Finish();
  return out;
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

/*
 * Decodes a stream into a string under a byte cap, once its decode parameters have passed a check.
 * The check has to come first: the cap counts decoded output only, while a predictor row is
 * allocated whatever the output turns out to be. Exceptions end as false, so callers have one
 * failure to handle.
 */
#include "pdf/reader/limits.hpp"

#include <vector>

#include <qpdf/Pipeline.hh>

namespace tess::pdf::reader {

namespace {

class BoundedSink final : public Pipeline {
 public:
  BoundedSink(std::string& out, size_t max) : Pipeline("bounded", nullptr), out_(out), max_(max) {}
  void write(unsigned char const* data, size_t len) override {
    if (overflow_) return;
    // A chunk is taken whole or not at all, and after the first refusal nothing more is added:
    // with max 10, chunks of 6, 5 and 2 bytes leave 6. Bytes already in out count towards max.
    if (out_.size() + len > max_) {
      overflow_ = true;
      return;
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool overflow() const { return overflow_; }

 private:
  std::string& out_;
  size_t max_;
  bool overflow_ = false;
};

double numberOr(QPDFObjectHandle d, const char* key, double dflt) {
  auto v = d.getKey(key);
  return v.isNumber() ? v.getNumericValue() : dflt;
}

}  // namespace

bool DecodeParmsAreSane(QPDFObjectHandle stream) {
  try {
    auto parms = stream.getDict().getKey("/DecodeParms");
    std::vector<QPDFObjectHandle> list;
    if (parms.isDictionary()) list.push_back(parms);
    else if (parms.isArray())
      for (int i = 0; i < parms.getArrayNItems() && i < 64; i++) list.push_back(parms.getArrayItem(i));
    for (auto& p : list) {
      if (!p.isDictionary()) continue;
      // A predictor row is Colors x Columns x BitsPerComponent bits; the decoder allocates it.
      double row = numberOr(p, "/Colors", 1) * numberOr(p, "/Columns", 1) * numberOr(p, "/BitsPerComponent", 8) / 8;
      // Written as a negation so that NaN is refused too.
      if (!(row >= 0) || row > double(kMaxPredictorRowBytes)) return false;
      // Two negative factors give a positive row, as in -3 x -1000, so the signs need a check of
      // their own.
      if (numberOr(p, "/Columns", 1) < 0 || numberOr(p, "/Colors", 1) < 0) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadStreamBounded(QPDFObjectHandle stream, std::string& out, size_t max) {
  try {
    if (!stream.isStream() || !DecodeParmsAreSane(stream)) return false;
    BoundedSink sink(out, max);
    bool ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
    // The sink swallows excess data without telling the pipeline, so success of the pipe alone
    // does not mean the output is complete.
    return ok && !sink.overflow();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tess::pdf::reader

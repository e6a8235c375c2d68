#include "pdf/reader/limits.hpp"

#include <qpdf/Pipeline.hh>

namespace tess::pdf::reader {

namespace {

class BoundedSink final : public Pipeline {
 public:
  BoundedSink(std::string& out, size_t max) : Pipeline("bounded", nullptr), out_(out), max_(max) {}
  void write(unsigned char const* data, size_t len) override {
    if (overflow_) return;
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

}  // namespace

bool ReadStreamBounded(QPDFObjectHandle stream, std::string& out, size_t max) {
  try {
    if (!stream.isStream()) return false;
    BoundedSink sink(out, max);
    bool ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
    return ok && !sink.overflow();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tess::pdf::reader

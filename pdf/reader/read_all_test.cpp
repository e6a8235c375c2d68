// Reading a whole document stream: a seekable stream is read into a buffer sized once (the
// document is held once, not up to twice), others into a growing one.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include <unistd.h>

#include <gtest/gtest.h>

#include "pdf/reader/document.hpp"

namespace tess::pdf::reader {
namespace {

// Bytes 7, 138, 13 and so on, repeating only every 256, so a lost or doubled block of 1000 bytes
// shows up.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

// A stream that cannot seek (as a pipe), failing after failAfter bytes when asked to.
class PipeBuf final : public std::streambuf {
 public:
  // Seeking is not overridden, so the base class reports failure for it. The default failAfter is
  // the largest size_t and is never reached.
  explicit PipeBuf(std::string data, std::size_t failAfter = std::string::npos)
      : data_(std::move(data)), failAfter_(failAfter) {}

 protected:
  int_type underflow() override {
    if (pos_ >= failAfter_) throw std::runtime_error("pipe broke");
    if (pos_ >= data_.size()) return traits_type::eof();
    // Both checks above passed, so n is at least 1; it stops at the end of the data or the point
    // of failure, whichever is nearer.
    const std::size_t n = std::min<std::size_t>({1000, data_.size() - pos_, failAfter_ - pos_});
    setg(data_.data() + pos_, data_.data() + pos_, data_.data() + pos_ + n);
    pos_ += n;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string data_;
  std::size_t failAfter_;
  std::size_t pos_ = 0;
};

TEST(ReadAll, ASeekableStreamIsReadIntoOneBufferOfItsSize) {
  // 3145735 bytes, far from a power of two, so a buffer grown by doubling would exceed the
  // capacity allowed below.
  const std::string doc = patterned((3u << 20) + 7);
  std::istringstream mem(doc);
  auto got = ReadAll(mem);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, doc);
  EXPECT_LE(got->capacity(), doc.size() + 64) << "the buffer grew past the document";
  EXPECT_TRUE(mem.good()) << "left at the end, ready for another use";

  // The process id keeps test runs side by side from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("tess-readall-" + std::to_string(::getpid()));
  // The temporary stream is closed at the end of this statement, so the data is on file before it
  // is read.
  std::ofstream(path, std::ios::binary) << doc;
  {
    std::ifstream file(path, std::ios::binary);
    file.seekg(100);
    auto rest = ReadAll(file);
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_EQ(*rest, doc.substr(100)) << "read from the current position";
    EXPECT_LE(rest->capacity(), doc.size() + 64);
  }
  std::filesystem::remove(path);

  std::istringstream empty("");
  EXPECT_EQ(ReadAll(empty).value(), "");
}

TEST(ReadAll, AStreamThatCannotSeekIsReadToItsEnd) {
  // Covers an empty stream, one byte, both sides of 64 KiB and a document of many refills.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                        std::size_t{65537}, std::size_t{300001}}) {
    const std::string doc = patterned(n);
    PipeBuf buf(doc);
    std::istream in(&buf);
    auto got = ReadAll(in);
    ASSERT_TRUE(got) << n << ": " << got.error().text();
    EXPECT_EQ(*got, doc) << n;
  }
  // Fails after 70 full blocks: data already received must not be returned as a shorter document.
  PipeBuf broken(patterned(200000), 70000);
  std::istream in(&broken);
  auto got = ReadAll(in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "reading document: read error");
}

}  // namespace
}  // namespace tess::pdf::reader

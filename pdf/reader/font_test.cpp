#include "pdf/reader/font.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFObjectHandle.hh>

namespace tess::pdf::reader {
namespace {

// A simple font may name /Builtin as its encoding whatever its base font is; only the
// Symbol and ZapfDingbats metrics carry a built-in encoding here, so other fonts fall
// back to the standard encoding instead of reading a table that is not there.
TEST(FontLoad, BuiltinEncodingOfAFontWithoutStandardMetrics) {
  for (const char* dict : {"<< /Type /Font /Subtype /Type1 /BaseFont /NotAStandardFont /Encoding /Builtin >>",
                           "<< /Type /Font /Subtype /Type1 /Encoding << /BaseEncoding /Builtin >> >>"}) {
    auto font = Font::Load(QPDFObjectHandle::parse(dict));
    ASSERT_TRUE(font) << dict;
    std::string text;
    EXPECT_TRUE(font->toUnicode({'A', 1}, text)) << dict;
    EXPECT_EQ(text, "A") << dict;
  }
  auto symbol = Font::Load(QPDFObjectHandle::parse("<< /Subtype /Type1 /BaseFont /Symbol /Encoding /Builtin >>"));
  std::string text;
  EXPECT_TRUE(symbol->toUnicode({'a', 1}, text));
  EXPECT_EQ(text, "\xCE\xB1");  // alpha
}

}  // namespace
}  // namespace tess::pdf::reader

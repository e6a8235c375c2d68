#pragma once
// Fonts as content streams use them: splitting strings into character codes, codes to
// Unicode text (ToUnicode, embedded CMaps, simple encodings with Differences and glyph
// names), widths (Widths, W/DW, the standard 14 metrics) and text back to codes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace tess::pdf::reader {

// A code-to-something map parsed from a CMap (codespace ranges, single codes and ranges).
class CMap {
 public:
  struct Range {
    uint32_t lo = 0, hi = 0;
    int len = 1;
  };
  // Parses CMap program text. Unknown or malformed parts are skipped.
  static CMap Parse(std::string_view program);
  static CMap Identity2();  // Identity-H / Identity-V: two-byte codes, CID = code

  // Length in bytes of the code at the start of s (1..4); 0 when none is matched by a
  // codespace range (the caller then takes one byte).
  int codeLength(std::string_view s) const;
  bool hasCodespace() const { return !codespace_.empty(); }

  // bfchar/bfrange: code -> UTF-8 text.
  bool unicode(uint32_t code, std::string& out) const;
  // cidchar/cidrange: code -> CID.
  bool cid(uint32_t code, uint32_t& out) const;
  bool hasUnicode() const { return !uniChars_.empty() || !uniRanges_.empty(); }

  // Every code with a Unicode text, bounded by `limit` entries (for encoding back).
  void forEachUnicode(size_t limit, const std::function<void(uint32_t code, int len, const std::string&)>& f) const;

 private:
  struct UniRange {
    uint32_t lo, hi;
    int len;
    std::u16string base;               // destination of lo (last unit incremented per step)
    std::vector<std::string> list;     // or one destination per code
  };
  struct CidRange {
    uint32_t lo, hi, cid;
  };
  std::vector<Range> codespace_;
  std::map<uint32_t, std::pair<int, std::string>> uniChars_;
  std::vector<UniRange> uniRanges_;
  std::map<uint32_t, uint32_t> cidChars_;
  std::vector<CidRange> cidRanges_;
  bool identity_ = false;
};

class Font {
 public:
  struct Code {
    uint32_t code = 0;
    int len = 1;
  };

  // Loads a font dictionary. Never fails: what cannot be read falls back to defaults.
  static std::shared_ptr<const Font> Load(QPDFObjectHandle dict);

  std::vector<Code> codes(std::string_view bytes) const;
  // Unicode text of one code; false when the font gives none.
  bool toUnicode(Code c, std::string& out) const;
  // Advance width in text space units for a font size of 1.
  double width(Code c) const;
  // Word spacing applies to the single-byte code 32 only.
  bool isWordSpace(Code c) const { return c.len == 1 && c.code == 32; }
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }
  const std::string& baseFont() const { return baseFont_; }

  // Encodes UTF-8 text into character codes; `failed` counts the characters that have no code.
  std::string encode(std::string_view utf8, int& failed) const;

 private:
  void loadSimple(QPDFObjectHandle dict);
  void loadType0(QPDFObjectHandle dict);
  void buildReverse() const;

  bool composite_ = false;
  std::string subtype_, baseFont_;
  CMap toUnicode_;
  bool hasToUnicode_ = false;
  // Simple fonts
  std::vector<std::string> glyphNames_ = std::vector<std::string>(256);
  std::vector<std::string> simpleText_ = std::vector<std::string>(256);
  std::vector<double> simpleWidths_ = std::vector<double>(256, -1);
  // Composite fonts
  CMap encoding_;
  std::map<uint32_t, double> cidWidths_;
  struct WRange {
    uint32_t lo, hi;
    double w;
  };
  std::vector<WRange> cidWidthRanges_;
  double defaultWidth_ = 0;
  double ascent_ = 0.75, descent_ = -0.25;

  mutable std::once_flag reverseOnce_;
  mutable std::map<std::string, std::string> reverse_;  // text -> code bytes
  mutable size_t reverseMaxKey_ = 0;
};

// UTF-16BE (as in ToUnicode destinations) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16BeToUtf8(std::string_view be);
std::string Utf16ToUtf8(const std::u16string& s);
// Glyph name to Unicode text (glyph list, "uniXXXX", "uXXXX"); "" when unknown.
std::string GlyphNameToUnicode(std::string_view name);

}  // namespace tess::pdf::reader

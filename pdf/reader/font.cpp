/*
 * Turns the byte strings shown in a PDF page into text and glyph widths, and turns text back into
 * bytes, one font at a time. Font::Load reads the font dictionary once: the ToUnicode map comes
 * first, then either the 256-slot tables of a simple font or the code-to-CID map and CID widths of
 * a Type0 font. After that, codes() cuts a string into character codes, and toUnicode() and
 * width() look each code up. encode() goes the other way through a reverse table built from the
 * same lookups on first use. Damaged input does not fail a load: missing or mistyped values get
 * defaults, and a CMap keeps the part read before an error.
 */
#include "pdf/reader/font.hpp"
#include "pdf/reader/utf8.hpp"

#include <algorithm>
#include <cstring>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include "pdf/reader/font_tables.hpp"
#include "pdf/reader/limits.hpp"

namespace tess::pdf::reader {

namespace {

// Bounds the work a font file can demand. The mapping sections of one CMap share this count, the
// tokenizer stops at four times as many tokens, and the /W array of a Type0 font is held to it as
// well.
constexpr size_t kMaxCMapEntries = 200000;
// Caps the codes visited when a composite font's reverse table is built, since a single bfrange
// can span billions of codes.
constexpr size_t kMaxReverseEntries = 70000;

// Reads the bytes as one big-endian number, so 01 02 gives 0x0102 = 258. The length is lost, which
// is why it is stored or passed beside the value. Beyond four bytes the leading ones are shifted
// out.
uint32_t codeValue(std::string_view b) {
  uint32_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// Pairs the bytes as big-endian UTF-16 units. An odd last byte becomes a unit by itself, so a
// one-byte target 41 still reads as "A".
std::u16string toU16(std::string_view be) {
  std::u16string out;
  for (size_t i = 0; i + 1 < be.size(); i += 2)
    out += char16_t((uint8_t(be[i]) << 8) | uint8_t(be[i + 1]));
  if (be.size() % 2 == 1) out += char16_t(uint8_t(be.back()));
  return out;
}

// A missing, mistyped or unreadable number becomes the default, so callers need no checks of their
// own.
double num(QPDFObjectHandle o, double dflt) {
  try {
    if (o.isNumber()) return o.getNumericValue();
  } catch (const std::exception&) {
  }
  return dflt;
}

// Gives null for anything that is not a dictionary, so lookups can be chained: the descriptor of a
// font without one is null, and so is each key asked of it.
QPDFObjectHandle key(QPDFObjectHandle dict, const char* k) {
  try {
    if (dict.isDictionary()) return dict.getKey(k);
  } catch (const std::exception&) {
  }
  return QPDFObjectHandle::newNull();
}

// A stream that cannot be read within the limit yields nothing at all, so a half-read CMap is
// never parsed.
std::string streamData(QPDFObjectHandle s) {
  std::string data;
  if (!s.isStream()) return data;
  if (!ReadStreamBounded(s, data, kMaxAuxStreamBytes)) data.clear();
  return data;
}

// Removes a subset tag of exactly six capitals and a plus sign: "ABCDEF+Arial" becomes "Arial".
// The standard font lookup compares whole names and would miss the tagged form. A name with
// nothing after the plus sign is kept.
std::string stripSubset(std::string name) {
  if (name.size() > 7 && name[6] == '+') {
    bool tag = true;
    for (int i = 0; i < 6; i++) tag = tag && name[size_t(i)] >= 'A' && name[size_t(i)] <= 'Z';
    if (tag) name = name.substr(7);
  }
  return name;
}

// Replaces a known alias by its standard name, then looks for an exact match. Null means the font
// is not one of the standard ones, and its widths must come from the dictionary.
const tables::Std14Metrics* std14(std::string name) {
  static const std::pair<const char*, const char*> aliases[] = {
      {"Arial", "Helvetica"},
      {"ArialMT", "Helvetica"},
      {"Arial,Bold", "Helvetica-Bold"},
      {"Arial-BoldMT", "Helvetica-Bold"},
      {"Arial,Italic", "Helvetica-Oblique"},
      {"Arial-ItalicMT", "Helvetica-Oblique"},
      {"Arial,BoldItalic", "Helvetica-BoldOblique"},
      {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
      {"TimesNewRoman", "Times-Roman"},
      {"TimesNewRomanPSMT", "Times-Roman"},
      {"TimesNewRoman,Bold", "Times-Bold"},
      {"TimesNewRomanPS-BoldMT", "Times-Bold"},
      {"TimesNewRoman,Italic", "Times-Italic"},
      {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
      {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
      {"CourierNew", "Courier"},
      {"CourierNewPSMT", "Courier"},
      {"CourierNew,Bold", "Courier-Bold"},
      {"Helvetica,Bold", "Helvetica-Bold"},
  };
  for (auto& [a, b] : aliases)
    if (name == a) name = b;
  for (size_t i = 0; i < tables::kStd14Size; i++)
    if (name == tables::kStd14[i].name) return &tables::kStd14[i];
  return nullptr;
}

// Binary search, so each width table must stay sorted by glyph name in byte order. The result -1
// means there is no such glyph, which keeps it apart from a glyph of width 0.
int std14Width(const tables::Std14Metrics* m, std::string_view glyph) {
  auto* b = m->widths;
  auto* e = m->widths + m->count;
  auto it = std::lower_bound(b, e, glyph, [](const tables::GlyphWidth& g, std::string_view n) {
    return std::string_view(g.name) < n;
  });
  if (it != e && std::string_view(it->name) == glyph) return it->width;
  return -1;
}

// Unicode text -> glyph names, from the glyph list.
const std::multimap<std::string, const char*>& reverseGlyphList() {
  // Built once on first use and deliberately never freed, so it stays valid during program exit.
  // It is a multimap because several glyph names can stand for the same text, and a font's metrics
  // may know only one of them.
  static const auto* m = [] {
    auto* r = new std::multimap<std::string, const char*>();
    for (size_t i = 0; i < tables::kGlyphListSize; i++)
      r->emplace(tables::kGlyphList[i].utf8, tables::kGlyphList[i].name);
    return r;
  }();
  return *m;
}

// Family ascent and descent (1/1000) of the standard 14 fonts.
std::pair<double, double> std14AscentDescent(std::string_view name) {
  if (name.starts_with("Helvetica")) return {718, -207};
  if (name.starts_with("Times")) return {683, -217};
  if (name.starts_with("Courier")) return {629, -157};
  if (name == "Symbol") return {1010, -293};
  return {820, -143};  // ZapfDingbats
}

// An empty string is refused too, so that what passes can go to std::stoul without throwing.
bool isHex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t c = s[i];
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate goes on as a value of its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
      i++;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16BeToUtf8(std::string_view be) { return Utf16ToUtf8(toU16(be)); }

std::string GlyphNameToUnicode(std::string_view name) {
  if (name.empty()) return "";
  // Drops a variant suffix, so "a.alt" is looked up as "a". A dot in first place is kept, because
  // cutting there would leave an empty name.
  auto dot = name.find('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  if (name.find('_') != std::string_view::npos) {
    std::string out;
    size_t start = 0;
    // Each part of a ligature name is resolved alone and the results are joined, so "f_f_i" gives
    // "ffi". The test is <= so that a trailing underscore still produces an empty last part; one
    // unresolved part makes the whole name unresolved.
    while (start <= name.size()) {
      auto end = name.find('_', start);
      if (end == std::string_view::npos) end = name.size();
      auto part = GlyphNameToUnicode(name.substr(start, end - start));
      if (part.empty()) return "";
      out += part;
      start = end + 1;
    }
    return out;
  }
  // The glyph list is searched before the numeric forms, so a listed name wins over them. The
  // table must be sorted by name.
  auto* b = tables::kGlyphList;
  auto* e = tables::kGlyphList + tables::kGlyphListSize;
  auto it = std::lower_bound(b, e, name, [](const tables::GlyphUnicode& g, std::string_view n) {
    return std::string_view(g.name) < n;
  });
  if (it != e && std::string_view(it->name) == name) return it->utf8;
  // "uni" followed by groups of four hex digits, each a UTF-16 unit: "uni00410042" gives "AB". The
  // units are collected before conversion so that a surrogate pair split over two groups becomes
  // one character.
  if (name.size() >= 7 && name.starts_with("uni") && (name.size() - 3) % 4 == 0 && isHex(name.substr(3))) {
    std::u16string units;
    for (size_t i = 3; i < name.size(); i += 4)
      units += char16_t(std::stoul(std::string(name.substr(i, 4)), nullptr, 16));
    return Utf16ToUtf8(units);
  }
  // "u" followed by four to six hex digits is a single code point, so "u1F600" gives U+1F600.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && isHex(name.substr(1))) {
    std::string out;
    AppendUtf8(out, uint32_t(std::stoul(std::string(name.substr(1)), nullptr, 16)));
    return out;
  }
  return "";
}

// ---- CMap ----

CMap CMap::Identity2() {
  CMap m;
  // Every pair of bytes is one code, and identity_ makes cid() return the code unchanged.
  m.codespace_.push_back({0, 0xFFFF, 2});
  m.identity_ = true;
  return m;
}

CMap CMap::Parse(std::string_view program) {
  CMap m;
  try {
    auto input = std::make_shared<BufferInputSource>("cmap", std::string(program));
    QPDFTokenizer tok;
    // The end of the data then arrives as a token that ends the loop instead of as an error. The
    // true passed to readToken likewise returns malformed tokens rather than throwing.
    tok.allowEOF();
    std::string section;
    std::vector<QPDFTokenizer::Token> items;
    std::vector<std::vector<std::string>> arrays;  // strings inside [ ] of bfrange
    bool inArray = false;
    size_t entries = 0;
    size_t guard = 0;
    // Operands are collected in items until the matching "end" word, and only then interpreted as
    // a section. The counter bounds the loop by tokens, whatever they are.
    while (guard++ < 4 * kMaxCMapEntries) {
      auto t = tok.readToken(input, "cmap", true);
      auto type = t.getType();
      if (type == QPDFTokenizer::tt_eof) break;
      if (type == QPDFTokenizer::tt_array_open) {
        inArray = true;
        arrays.emplace_back();
        continue;
      }
      if (type == QPDFTokenizer::tt_array_close) {
        inArray = false;
        // Mark the array's place among the items.
        items.emplace_back(QPDFTokenizer::tt_array_close, std::to_string(arrays.size() - 1));
        continue;
      }
      if (inArray) {
        if (type == QPDFTokenizer::tt_string && !arrays.empty()) arrays.back().push_back(t.getValue());
        continue;
      }
      if (type == QPDFTokenizer::tt_word) {
        const std::string& w = t.getValue();
        if (w.starts_with("begin") && (w == "begincodespacerange" || w == "beginbfchar" || w == "beginbfrange" ||
                                       w == "begincidchar" || w == "begincidrange")) {
          // Keeps the part after "begin", so "beginbfchar" gives "bfchar" and is closed by
          // "endbfchar". Clearing drops operands left from an unfinished section.
          section = w.substr(5);
          items.clear();
          arrays.clear();
          continue;
        }
        if (w.starts_with("end") && !section.empty() && w.substr(3) == section) {
          // Null covers both an index past the end and an item that is not a string, so the
          // sections below test only the pointer.
          auto str = [&](size_t i) -> const std::string* {
            return i < items.size() && items[i].getType() == QPDFTokenizer::tt_string ? &items[i].getValue()
                                                                                        : nullptr;
          };
          if (section == "codespacerange") {
            for (size_t i = 0; i + 1 < items.size(); i += 2) {
              auto *lo = str(i), *hi = str(i + 1);
              // Both ends must have the same length of one to four bytes, because codeLength()
              // matches a code by its length as well as its value.
              if (lo && hi && !lo->empty() && lo->size() <= 4 && lo->size() == hi->size())
                m.codespace_.push_back({codeValue(*lo), codeValue(*hi), int(lo->size())});
            }
          } else if (section == "bfchar") {
            // Rejected pairs count towards the limit too. A code given twice keeps its last text.
            for (size_t i = 0; i + 1 < items.size() && entries < kMaxCMapEntries; i += 2, entries++) {
              auto* src = str(i);
              if (!src || src->empty() || src->size() > 4) continue;
              std::string text;
              // The target is either UTF-16BE text or a glyph name, whose leading slash is removed
              // before the lookup. With any other target the code maps to empty text.
              if (auto* dst = str(i + 1)) text = Utf16BeToUtf8(*dst);
              else if (items[i + 1].getType() == QPDFTokenizer::tt_name)
                text = GlyphNameToUnicode(items[i + 1].getValue().substr(1));
              m.uniChars_[codeValue(*src)] = {int(src->size()), text};
            }
          } else if (section == "bfrange") {
            for (size_t i = 0; i + 2 < items.size() && entries < kMaxCMapEntries; i += 3, entries++) {
              auto *lo = str(i), *hi = str(i + 1);
              if (!lo || !hi || lo->empty() || lo->size() > 4 || hi->size() != lo->size()) continue;
              UniRange r{codeValue(*lo), codeValue(*hi), int(lo->size()), {}, {}};
              if (r.hi < r.lo) continue;
              // A string target is the text of the first code, and later codes count up from it.
              // An array lists the text of each code in turn. An empty string is refused because
              // unicode() changes the last unit of the base.
              if (auto* dst = str(i + 2)) {
                r.base = toU16(*dst);
                if (r.base.empty()) continue;
              } else if (items[i + 2].getType() == QPDFTokenizer::tt_array_close) {
                size_t a = std::stoul(items[i + 2].getValue());
                if (a >= arrays.size()) continue;
                for (auto& s : arrays[a]) r.list.push_back(Utf16BeToUtf8(s));
              } else {
                continue;
              }
              m.uniRanges_.push_back(std::move(r));
            }
          } else if (section == "cidchar") {
            for (size_t i = 0; i + 1 < items.size() && entries < kMaxCMapEntries; i += 2, entries++) {
              auto* src = str(i);
              if (src && !src->empty() && src->size() <= 4 && items[i + 1].getType() == QPDFTokenizer::tt_integer)
                m.cidChars_[codeValue(*src)] = uint32_t(std::max(0LL, QUtil::string_to_ll(items[i + 1].getValue().c_str())));
            }
          } else if (section == "cidrange") {
            for (size_t i = 0; i + 2 < items.size() && entries < kMaxCMapEntries; i += 3, entries++) {
              auto *lo = str(i), *hi = str(i + 1);
              if (lo && hi && !lo->empty() && lo->size() <= 4 && items[i + 2].getType() == QPDFTokenizer::tt_integer) {
                CidRange r{codeValue(*lo), codeValue(*hi),
                           uint32_t(std::max(0LL, QUtil::string_to_ll(items[i + 2].getValue().c_str())))};
                if (r.hi >= r.lo) m.cidRanges_.push_back(r);
              }
            }
          }
          section.clear();
          items.clear();
          arrays.clear();
          continue;
        }
        continue;
      }
      // Operands outside a section are dropped. The bound leaves room for three items per entry,
      // the size of a range.
      if (!section.empty() && items.size() < 3 * kMaxCMapEntries) items.push_back(t);
    }
  } catch (const std::exception&) {
    // A broken CMap keeps what was read so far.
  }
  return m;
}

// Tries the shortest length first, so a one-byte range wins over a longer one that starts with the
// same byte. The bytes are compared as one number. Returns 0 when nothing matches, and the caller
// must then choose a length.
int CMap::codeLength(std::string_view s) const {
  for (int n = 1; n <= 4 && size_t(n) <= s.size(); n++) {
    uint32_t v = codeValue(s.substr(0, size_t(n)));
    for (const auto& r : codespace_)
      if (r.len == n && v >= r.lo && v <= r.hi) return n;
  }
  return 0;
}

bool CMap::unicode(uint32_t code, std::string& out) const {
  // Single mappings win over ranges, and among ranges the first that contains the code decides.
  // When the result is false, out is left as it was.
  if (auto it = uniChars_.find(code); it != uniChars_.end()) {
    out = it->second.second;
    return true;
  }
  for (const auto& r : uniRanges_) {
    if (code < r.lo || code > r.hi) continue;
    uint32_t d = code - r.lo;
    if (!r.list.empty()) {
      // An array shorter than its range leaves the remaining codes without text.
      if (d >= r.list.size()) return false;
      out = r.list[d];
      return true;
    }
    std::u16string u = r.base;
    // Only the last UTF-16 unit counts up: with lo 0x20 and base "A", code 0x22 gives "C". Any
    // units before it are the same for the whole range.
    u.back() = char16_t(u.back() + d);
    out = Utf16ToUtf8(u);
    return true;
  }
  return false;
}

bool CMap::cid(uint32_t code, uint32_t& out) const {
  if (identity_) {
    out = code;
    return true;
  }
  if (auto it = cidChars_.find(code); it != cidChars_.end()) {
    out = it->second;
    return true;
  }
  // Offsets carry over from code to CID: a range from 0x100 with CID 5 maps 0x103 to 8. Codes
  // listed singly were answered above.
  for (const auto& r : cidRanges_) {
    if (code >= r.lo && code <= r.hi) {
      out = r.cid + (code - r.lo);
      return true;
    }
  }
  return false;
}

void CMap::forEachUnicode(size_t limit, const std::function<void(uint32_t, int, const std::string&)>& f) const {
  size_t n = 0;
  for (const auto& [code, v] : uniChars_) {
    if (n++ >= limit) return;
    f(code, v.first, v.second);
  }
  for (const auto& r : uniRanges_) {
    // The counter is 64 bits wide so that a range ending at 0xFFFFFFFF can finish; a 32-bit one
    // would wrap to 0 and go on. Codes without text also use up the limit.
    for (uint64_t c = r.lo; c <= r.hi; c++) {
      if (n++ >= limit) return;
      std::string s;
      // Asking unicode() rather than this range gives the same text as reading does, even where a
      // single mapping or an earlier range covers the code.
      if (unicode(uint32_t(c), s)) f(uint32_t(c), r.len, s);
    }
  }
}

// ---- Font ----

std::shared_ptr<const Font> Font::Load(QPDFObjectHandle dict) {
  auto f = std::make_shared<Font>();
  try {
    if (dict.isDictionary()) {
      auto st = key(dict, "/Subtype");
      // Subtype and base font must be set before the load calls below, which choose encoding,
      // metrics and scale by them.
      if (st.isName()) f->subtype_ = st.getName();
      auto bf = key(dict, "/BaseFont");
      if (bf.isName()) f->baseFont_ = stripSubset(bf.getName().substr(1));
      auto tu = key(dict, "/ToUnicode");
      if (tu.isStream()) {
        f->toUnicode_ = CMap::Parse(streamData(tu));
        // A ToUnicode stream without any mapping counts as absent.
        f->hasToUnicode_ = f->toUnicode_.hasUnicode();
      }
      if (f->subtype_ == "/Type0") f->loadType0(dict);
      else f->loadSimple(dict);
    }
  } catch (const std::exception&) {
    // Keep whatever was read; the defaults cover the rest.
  }
  return f;
}

void Font::loadSimple(QPDFObjectHandle dict) {
  const tables::Std14Metrics* std = std14(baseFont_);
  // Its built-in table serves as the standard encoding in the loop below, which uses the pointer
  // unchecked, so the metrics table must contain Helvetica.
  const tables::Std14Metrics* standardEnc = std14("Helvetica");
  auto encObj = key(dict, "/Encoding");
  std::string base;
  QPDFObjectHandle diffs = QPDFObjectHandle::newNull();
  if (encObj.isName()) {
    base = encObj.getName();
  } else if (encObj.isDictionary()) {
    auto be = key(encObj, "/BaseEncoding");
    if (be.isName()) base = be.getName();
    diffs = key(encObj, "/Differences");
  }
  bool builtinStd = std != nullptr && (std::string_view(std->name) == "Symbol" ||
                                       std::string_view(std->name) == "ZapfDingbats");
  // Only the Symbol and ZapfDingbats metrics carry a built-in encoding; any other font that
  // names /Builtin is read with the standard encoding.
  if (base == "/Builtin" && !builtinStd) base.clear();
  if (base.empty()) {
    if (builtinStd) base = "/Builtin";
    else if (subtype_ == "/TrueType") base = "/WinAnsiEncoding";
    else base = "/StandardEncoding";
  }
  // The three named encodings fill in text only, from code 32 up. The others, including names not
  // recognised here, go through glyph names, which also lead to widths later.
  for (int c = 0; c < 256; c++) {
    std::string byte(1, char(c));
    if (base == "/WinAnsiEncoding") {
      if (c >= 32) simpleText_[size_t(c)] = QUtil::win_ansi_to_utf8(byte);
    } else if (base == "/MacRomanEncoding") {
      if (c >= 32) simpleText_[size_t(c)] = QUtil::mac_roman_to_utf8(byte);
    } else if (base == "/PDFDocEncoding") {
      if (c >= 32) simpleText_[size_t(c)] = QUtil::pdf_doc_to_utf8(byte);
    } else {
      const char* n = (base == "/Builtin" ? std->builtin : standardEnc->builtin)[c];
      if (n) {
        glyphNames_[size_t(c)] = n;
        simpleText_[size_t(c)] = GlyphNameToUnicode(n);
      }
    }
    // These bytes are U+FFFD, the replacement character. Clearing it makes toUnicode() report the
    // code as unknown instead of returning a placeholder.
    if (simpleText_[size_t(c)] == "\xEF\xBF\xBD") simpleText_[size_t(c)].clear();
  }
  // A number sets the current code and each name takes it and moves on: [65 /B /C] puts B at 65
  // and C at 66. This must follow the base encoding, which it overrides; a name that cannot be
  // resolved leaves its code without text.
  if (diffs.isArray()) {
    int code = 0;
    int n = std::min(diffs.getArrayNItems(), 4096);
    for (int i = 0; i < n; i++) {
      auto item = diffs.getArrayItem(i);
      if (item.isNumber()) {
        code = int(num(item, 0));
      } else if (item.isName() && code >= 0 && code < 256) {
        std::string g = item.getName().substr(1);
        glyphNames_[size_t(code)] = g;
        simpleText_[size_t(code)] = GlyphNameToUnicode(g);
        code++;
      } else {
        code++;
      }
    }
  }

  // Widths.
  double scale = 0.001;
  if (subtype_ == "/Type3") {
    auto fm = key(dict, "/FontMatrix");
    // Type 3 widths are in the font's own glyph units, so the matrix supplies the scale: with
    // 0.01, a width of 50 becomes 0.5. Other fonts use thousandths.
    if (fm.isArray() && fm.getArrayNItems() == 6) scale = num(fm.getArrayItem(0), 0.001);
  }
  auto fd = key(dict, "/FontDescriptor");
  double missing = num(key(fd, "/MissingWidth"), 0) * scale;
  auto widths = key(dict, "/Widths");
  if (widths.isArray()) {
    int first = int(num(key(dict, "/FirstChar"), 0));
    int n = std::min(widths.getArrayNItems(), 256);
    // Codes the array does not cover get the missing width. With FirstChar 32, the second entry
    // belongs to code 33.
    for (int c = 0; c < 256; c++) simpleWidths_[size_t(c)] = missing;
    for (int i = 0; i < n; i++) {
      int c = first + i;
      if (c >= 0 && c < 256) simpleWidths_[size_t(c)] = num(widths.getArrayItem(i), 0) * scale;
    }
  } else if (std != nullptr) {
    const auto& rev = reverseGlyphList();
    for (int c = 0; c < 256; c++) {
      int w = -1;
      if (!glyphNames_[size_t(c)].empty()) w = std14Width(std, glyphNames_[size_t(c)]);
      // Encodings that gave only text have no glyph name to look up, so each name known for that
      // text is tried until the metrics have one.
      if (w < 0 && !simpleText_[size_t(c)].empty()) {
        auto [lo, hi] = rev.equal_range(simpleText_[size_t(c)]);
        for (auto it = lo; it != hi && w < 0; ++it) w = std14Width(std, it->second);
      }
      simpleWidths_[size_t(c)] = w < 0 ? missing : w * 0.001;
    }
  } else {
    for (int c = 0; c < 256; c++) simpleWidths_[size_t(c)] = missing;
  }

  // Vertical metrics.
  if (subtype_ == "/Type3") {
    auto bbox = key(dict, "/FontBBox");
    auto fm = key(dict, "/FontMatrix");
    double sy = 0.001;
    if (fm.isArray() && fm.getArrayNItems() == 6) sy = num(fm.getArrayItem(3), 0.001);
    if (bbox.isArray() && bbox.getArrayNItems() == 4) {
      // The box is left, bottom, right, top, so entry 3 is the ascent and entry 1 the descent,
      // scaled by the matrix's vertical factor.
      ascent_ = num(bbox.getArrayItem(3), 750) * sy;
      descent_ = num(bbox.getArrayItem(1), -250) * sy;
    }
  } else {
    double a = num(key(fd, "/Ascent"), 0), d = num(key(fd, "/Descent"), 0);
    if (a == 0 && d == 0 && std != nullptr) std::tie(a, d) = std14AscentDescent(std->name);
    if (a != 0 || d != 0) {
      ascent_ = a * 0.001;
      // The descent is stored below the baseline whichever sign the descriptor uses: 207 and -207
      // both give -0.207.
      descent_ = (d > 0 ? -d : d) * 0.001;
    }
  }
  // Keeps the ascent above the descent, so the font's height is positive. An all-zero box or a
  // matrix that flips the vertical axis ends up here.
  if (ascent_ <= descent_) {
    ascent_ = 0.75;
    descent_ = -0.25;
  }
}

void Font::loadType0(QPDFObjectHandle dict) {
  composite_ = true;
  auto enc = key(dict, "/Encoding");
  if (enc.isStream()) {
    encoding_ = CMap::Parse(streamData(enc));
    // Without a codespace the map cannot tell how long a code is, so the two-byte identity
    // replaces it entirely.
    if (!encoding_.hasCodespace()) encoding_ = CMap::Identity2();
  } else {
    encoding_ = CMap::Identity2();
  }
  auto desc = key(dict, "/DescendantFonts");
  QPDFObjectHandle cid = QPDFObjectHandle::newNull();
  if (desc.isArray() && desc.getArrayNItems() > 0) cid = desc.getArrayItem(0);
  defaultWidth_ = num(key(cid, "/DW"), 1000) * 0.001;
  auto w = key(cid, "/W");
  if (w.isArray()) {
    int n = std::min(w.getArrayNItems(), 100000);
    size_t entries = 0;
    // Two shapes are mixed in this array: a first CID with a list of widths, or first CID, last
    // CID and one width. [10 [500 600] 20 29 250] gives 0.5 to CID 10, 0.6 to 11 and 0.25 to 20
    // through 29. The entry limit is checked between groups, not inside a list.
    for (int i = 0; i < n && entries < kMaxCMapEntries;) {
      auto a = w.getArrayItem(i);
      // A group must begin with a number; anything else is stepped over to find the next one.
      if (!a.isNumber()) {
        i++;
        continue;
      }
      auto b = i + 1 < n ? w.getArrayItem(i + 1) : QPDFObjectHandle::newNull();
      if (b.isArray()) {
        double first = num(a, 0);
        int m = std::min(b.getArrayNItems(), 65536);
        for (int j = 0; j < m; j++, entries++)
          if (first >= 0) cidWidths_[uint32_t(first) + uint32_t(j)] = num(b.getArrayItem(j), 0) * 0.001;
        i += 2;
      } else if (b.isNumber() && i + 2 < n) {
        double lo = num(a, 0), hi = num(b, 0);
        // The bounds keep both conversions to 32 bits in range. Ranges are stored whole, so a wide
        // one costs a single entry.
        if (lo >= 0 && hi >= lo && hi < 4294967295.0)
          cidWidthRanges_.push_back({uint32_t(lo), uint32_t(hi), num(w.getArrayItem(i + 2), 0) * 0.001});
        entries++;
        i += 3;
      } else {
        break;
      }
    }
  }
  auto fd = key(cid, "/FontDescriptor");
  double a = num(key(fd, "/Ascent"), 0), d = num(key(fd, "/Descent"), 0);
  if (a != 0 || d != 0) {
    ascent_ = a * 0.001;
    descent_ = (d > 0 ? -d : d) * 0.001;
  }
  if (ascent_ <= descent_) {
    ascent_ = 0.75;
    descent_ = -0.25;
  }
}

std::vector<Font::Code> Font::codes(std::string_view bytes) const {
  std::vector<Code> out;
  if (!composite_) {
    out.reserve(bytes.size());
    for (unsigned char c : bytes) out.push_back({c, 1});
    return out;
  }
  size_t i = 0;
  while (i < bytes.size()) {
    auto rest = bytes.substr(i);
    int n = encoding_.codeLength(rest);
    // ToUnicode is asked for a length only when the encoding has no match. If that fails too, two
    // bytes are taken, or the one that is left, so n is at least 1 and the loop moves forward.
    if (n == 0 && hasToUnicode_ && toUnicode_.hasCodespace()) n = toUnicode_.codeLength(rest);
    if (n == 0) n = int(std::min<size_t>(2, rest.size()));
    out.push_back({codeValue(rest.substr(0, size_t(n))), n});
    i += size_t(n);
  }
  return out;
}

bool Font::toUnicode(Code c, std::string& out) const {
  // ToUnicode takes precedence over the encoding. A simple font falls back to its table for codes
  // the map lacks; a composite font has no such fallback.
  if (hasToUnicode_ && toUnicode_.unicode(c.code, out)) return true;
  if (!composite_ && c.code < 256 && !simpleText_[c.code].empty()) {
    out = simpleText_[c.code];
    return true;
  }
  return false;
}

double Font::width(Code c) const {
  if (!composite_) {
    double w = c.code < 256 ? simpleWidths_[c.code] : 0;
    // Negative widths from the dictionary are reported as 0.
    return w < 0 ? 0 : w;
  }
  uint32_t cid = 0;
  // A composite font's widths belong to CIDs, so the code is translated first. A width listed
  // singly wins over a range, and the default serves CIDs found in neither.
  if (!encoding_.cid(c.code, cid)) return defaultWidth_;
  if (auto it = cidWidths_.find(cid); it != cidWidths_.end()) return it->second;
  for (const auto& r : cidWidthRanges_)
    if (cid >= r.lo && cid <= r.hi) return r.w;
  return defaultWidth_;
}

void Font::buildReverse() const {
  auto add = [&](const std::string& text, std::string bytes) {
    if (text.empty()) return;
    // The first code added for a text is kept, so the order of the calls decides which code
    // encode() writes.
    auto [it, inserted] = reverse_.emplace(text, bytes);
    (void)it;
    if (inserted) reverseMaxKey_ = std::max(reverseMaxKey_, text.size());
  };
  if (composite_) {
    toUnicode_.forEachUnicode(kMaxReverseEntries, [&](uint32_t code, int len, const std::string& text) {
      std::string b;
      // Restores the code's full length, high byte first: code 0x41 of length 2 becomes 00 41.
      // Without the leading zero byte the string would be split differently when read.
      for (int i = len - 1; i >= 0; i--) b += char((code >> (8 * i)) & 0xFF);
      add(text, b);
    });
    return;
  }
  // Prefer the space at 32, then lower codes.
  for (int c = 0; c < 256; c++) {
    std::string t;
    if (toUnicode({uint32_t(c), 1}, t)) {
      // If codes 3 and 32 both read as a space, 3 is passed over so that 32 is entered. If 32
      // reads as something else, the lowest code that gives a space is used.
      if (t == " " && c != 32 && reverse_.count(" ") == 0) {
        std::string tmp;
        if (toUnicode({32, 1}, tmp) && tmp == " ") continue;
      }
      add(t, std::string(1, char(c)));
    }
  }
}

std::string Font::encode(std::string_view utf8, int& failed) const {
  // A loaded font is shared as const, so several threads may encode at once; call_once lets one of
  // them fill the table while the others wait.
  std::call_once(reverseOnce_, [this] { buildReverse(); });
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    bool found = false;
    size_t maxLen = std::min(reverseMaxKey_, utf8.size() - i);
    // The longest match is tried first, so a font with a code for "ffi" uses it rather than three
    // separate letters. Lengths are in bytes of UTF-8. With an empty table the loop does not run
    // and each character counts as failed.
    for (size_t len = maxLen; len >= 1; len--) {
      auto it = reverse_.find(std::string(utf8.substr(i, len)));
      if (it != reverse_.end()) {
        out += it->second;
        i += len;
        found = true;
        break;
      }
    }
    if (!found) {
      // Adds to the caller's count without resetting it. The continuation bytes are skipped along
      // with the first, so a two-byte "é" counts as one failure and the next search starts on a
      // character boundary.
      failed++;
      // Skip one UTF-8 character.
      i++;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) i++;
    }
  }
  return out;
}

}  // namespace tess::pdf::reader

/*
 * Turns drawing calls given in top-left, y-down coordinates into a PDF content stream and finally
 * a page object. The drawing methods append operators to one string and, along the way, record
 * which fonts, images and link rectangles the page needs; Build then turns these records into
 * resources and annotations, so it comes after the drawing. ResourcePool holds the font and image
 * objects, letting pages built with the same pool share them. Text is converted to WinAnsi bytes
 * before it is measured or written, so measured widths match the drawn bytes.
 */
#include "pdf/writer/page.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "pdf/reader/font_tables.hpp"
#include "pdf/writer/internal.hpp"
#include "pdf/writer/pdf_bytes.hpp"

namespace tess::pdf::writer {

namespace {

using internal::deflate;

// Unicode code points of WinAnsi codes 0x80..0x9F (0 where the code is unused).
constexpr std::array<char32_t, 32> kWinAnsiHigh = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Returns the WinAnsi byte for a code point, or -1 if it has none, as for control characters and
// U+0080..U+009F. Printable ASCII and 0xA0..0xFF map to themselves; the rest is looked up by
// position, so U+2122 at index 25 gives 0x99.
int winAnsiCode(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
  for (int i = 0; i < 32; ++i) {
    // Unused slots hold 0, so without the zero test U+0000 would match one of them and get a code.
    if (kWinAnsiHigh[std::size_t(i)] == cp && cp != 0) return 0x80 + i;
  }
  return -1;
}

// Reads one code point starting at s[i] and moves i past it; i must be below s.size() on entry.
// Malformed input gives U+FFFD, which has no WinAnsi code and so ends up as '?'.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (n < 0) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes. For E2 82 AC this starts with 2, then gives 0x82 and finally 0x20AC.
  char32_t cp = c & (0x3F >> n);
  for (int k = 0; k < n; ++k) {
    // The offending byte is not consumed, so the next call starts on it and a valid character
    // after a cut-off sequence survives.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// Advance widths indexed by WinAnsi byte, in thousandths of the font size: 500 at size 12 is 6
// units.
struct Widths {
  std::array<double, 256> w{};
};

// Widths by WinAnsi code of a standard font, from the standard metrics and the glyph list.
const Widths& widthsOf(StdFont f) {
  // The tables are built on first use and only read afterwards; call_once makes concurrent first
  // calls wait for the finished result.
  static std::once_flag once;
  static std::array<Widths, 2> all;
  std::call_once(once, [] {
    using namespace tess::pdf::reader::tables;
    const char* names[2] = {"Helvetica", "Helvetica-Bold"};
    for (int k = 0; k < 2; ++k) {
      const Std14Metrics* m = nullptr;
      for (std::size_t i = 0; i < kStd14Size; ++i) {
        if (std::strcmp(kStd14[i].name, names[k]) == 0) m = &kStd14[i];
      }
      if (m == nullptr) continue;
      Widths& w = all[std::size_t(k)];
      // -1 marks a code with no width yet; the fallbacks below depend on it, since 0 could be a
      // real width.
      w.w.fill(-1);
      for (std::size_t g = 0; g < m->count; ++g) {
        // Unicode of the glyph name.
        const char* gname = m->widths[g].name;
        // This binary search relies on kGlyphList being sorted by name in strcmp order.
        std::size_t lo = 0, hi = kGlyphListSize;
        while (lo < hi) {
          std::size_t mid = (lo + hi) / 2;
          int c = std::strcmp(kGlyphList[mid].name, gname);
          if (c == 0) {
            std::string_view u = kGlyphList[mid].utf8;
            std::size_t i = 0;
            char32_t cp = u.empty() ? 0 : decodeUtf8(u, i);
            int code = winAnsiCode(cp);
            // The first glyph that maps to a code wins; later glyphs with the same code are
            // ignored. Only the first code point of a glyph's text counts.
            if (code >= 0 && w.w[std::size_t(code)] < 0) w.w[std::size_t(code)] = m->widths[g].width;
            break;
          }
          if (c < 0) lo = mid + 1; else hi = mid;
        }
      }
      // No-break space and soft hyphen borrow the widths of space and hyphen if the metrics gave
      // them none. This must come before the general fallback, which would fill them with the
      // width of '?'.
      if (w.w[0xA0] < 0) w.w[0xA0] = w.w[0x20];
      if (w.w[0xAD] < 0) w.w[0xAD] = w.w[0x2D];
      for (auto& v : w.w) {
        if (v < 0) v = w.w['?'] > 0 ? w.w['?'] : 556;
      }
    }
  });
  return all[f == StdFont::Helvetica ? 0 : 1];
}

constexpr double kAscent = 0.718, kDescent = 0.207;

// Baseline of a line whose box of height lineH starts at lineTop, for glyphs of `size`.
double baselineIn(double lineTop, double lineH, double size) {
  // Centres the ascent-to-descent extent in the line box, then goes down by the ascent. With
  // lineTop 100, lineH 12 and size 10: 100 + (12 - 9.25) / 2 + 7.18 = 108.555, still measured
  // downwards.
  return lineTop + (lineH - (kAscent + kDescent) * size) / 2 + kAscent * size;
}

// Formats a number for the content stream with at most four decimals and no exponent, which PDF
// syntax does not allow. 12.5 becomes "12.5" and 100 becomes "100".
std::string num(double v) {
  if (std::fabs(v) < 1e-9) return "0";
  std::string s = fmt::format("{:.4f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the zero stripping above, so the zeros of "100" are kept; it is then removed
  // itself.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string colorOp(Rgba c, bool stroke) {
  return fmt::format("{} {} {} {}\n", num(c.r / 255.0), num(c.g / 255.0), num(c.b / 255.0), stroke ? "RG" : "rg");
}

// Wraps bytes as a PDF literal string. Parentheses and backslashes need escaping, or they could
// end the string early or alter the bytes after them.
std::string literal(std::string_view bytes) {
  std::string out = "(";
  for (unsigned char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += char(c);
  }
  out += ')';
  return out;
}

// A stretch of text without whitespace from a single run, the unit that line breaking moves
// around. A word whose style changes midway yields several pieces, the later ones with spaceBefore
// false.
struct Piece {
  std::size_t run;
  std::string text;  // WinAnsi
  bool spaceBefore;
};

std::vector<Piece> piecesOf(const Paragraph& p) {
  std::vector<Piece> out;
  // Declared outside the run loop so that a space at the end of one run counts for the first piece
  // of the next: "Hello " and "world" still get a gap. Any stretch of whitespace, newlines
  // included, collapses to one space, and trailing whitespace is dropped.
  bool pendingSpace = false;
  for (std::size_t r = 0; r < p.runs.size(); ++r) {
    std::string t = toWinAnsi(p.runs[r].text);
    std::size_t i = 0;
    while (i < t.size()) {
      if (t[i] == ' ' || t[i] == '\n' || t[i] == '\t') {
        pendingSpace = true;
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < t.size() && t[j] != ' ' && t[j] != '\n' && t[j] != '\t') ++j;
      out.push_back(Piece{r, t.substr(i, j - i), pendingSpace});
      pendingSpace = false;
      i = j;
    }
  }
  return out;
}

double winAnsiWidth(StdFont f, std::string_view bytes, double size) {
  const Widths& w = widthsOf(f);
  double sum = 0;
  for (unsigned char c : bytes) sum += w.w[c];
  return sum * size / 1000;
}

struct Line {
  std::vector<std::pair<Piece, double>> pieces;  // piece and its x offset in the line
  double width = 0;
  double maxSize = 0;
};

// Greedy line filling: a piece joins the current line if it fits, otherwise it starts a new one.
// With width 100, a piece of 60, a space of 3 and a piece of 40 make 103, so the second piece
// moves down to offset 0. Empty or blank text gives no lines.
std::vector<Line> layout(const Paragraph& p) {
  std::vector<Line> lines;
  Line cur;
  for (auto& pc : piecesOf(p)) {
    const TextRun& run = p.runs[pc.run];
    double pw = winAnsiWidth(run.font, pc.text, run.size);
    // The gap is measured in the font and size of the piece that follows it; DrawParagraph
    // computes it the same way and the two must agree.
    double space = pc.spaceBefore && !cur.pieces.empty() ? winAnsiWidth(run.font, " ", run.size) : 0;
    // The emptiness test lets a piece wider than the paragraph sit alone on its line and overflow,
    // rather than emitting an empty line before it.
    if (!cur.pieces.empty() && cur.width + space + pw > p.width) {
      lines.push_back(std::move(cur));
      cur = Line{};
      space = 0;
    }
    cur.pieces.emplace_back(pc, cur.width + space);
    cur.width += space + pw;
    cur.maxSize = std::max(cur.maxSize, run.size);
  }
  if (!cur.pieces.empty()) lines.push_back(std::move(cur));
  return lines;
}

}  // namespace

// Produces one byte per code point, with '?' for what WinAnsi lacks. Newline and tab pass through
// because piecesOf still needs them as separators.
std::string toWinAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = decodeUtf8(utf8, i);
    if (cp == '\n' || cp == '\t') {
      out += char(cp);
      continue;
    }
    int code = winAnsiCode(cp);
    out += code < 0 ? '?' : char(code);
  }
  return out;
}

double measureText(StdFont font, std::string_view utf8, double size) {
  return winAnsiWidth(font, toWinAnsi(utf8), size);
}

// Creates the font dictionary on first request and returns the same indirect object afterwards. No
// widths or font file are embedded; the viewer supplies these standard fonts.
QPDFObjectHandle ResourcePool::font(StdFont f) {
  int k = int(f);
  if (auto it = fonts_.find(k); it != fonts_.end()) return it->second;
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  d.replaceKey("/BaseFont", QPDFObjectHandle::newName(f == StdFont::Helvetica ? "/Helvetica" : "/Helvetica-Bold"));
  d.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  QPDFObjectHandle h = qpdf_->makeIndirectObject(d);
  fonts_[k] = h;
  return h;
}

// Returns an image XObject, reusing the one stored under a non-empty key. The key alone decides: a
// second image under a known key yields the first one's object, and its pixels are not looked at.
// An empty key makes a new object per call.
Result<QPDFObjectHandle> ResourcePool::image(const Image& img, const std::string& key) {
  if (!key.empty()) {
    if (auto it = images_.find(key); it != images_.end()) return it->second;
  }
  if (img.empty()) return fail("image: empty");
  std::string rgb, alpha;
  rgb.reserve(std::size_t(img.width) * std::size_t(img.height) * 3);
  alpha.reserve(std::size_t(img.width) * std::size_t(img.height));
  bool transparent = false;
  // PDF keeps transparency in a separate greyscale image, so the interleaved pixels are split: 8
  // bytes for two pixels become 6 colour bytes and 2 alpha bytes.
  for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    rgb += char(img.rgba[i]);
    rgb += char(img.rgba[i + 1]);
    rgb += char(img.rgba[i + 2]);
    alpha += char(img.rgba[i + 3]);
    transparent = transparent || img.rgba[i + 3] != 255;
  }
  auto makeStream = [&](const std::string& data, const char* colorSpace) -> Result<QPDFObjectHandle> {
    auto z = deflate(data);
    if (!z) return fail(z.error());
    QPDFObjectHandle s = qpdf_->newStream();
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(img.width));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(img.height));
    d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    s.replaceStreamData(*z, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    // The entries are merged into the stream's own dictionary rather than replacing it, which
    // keeps the /Filter set by replaceStreamData.
    for (auto& [k, v] : d.ditems()) s.getDict().replaceKey(k, v);
    return s;
  };
  auto main = makeStream(rgb, "/DeviceRGB");
  if (!main) return main;
  // Fully opaque images skip the mask, which saves a second stream.
  if (transparent) {
    auto mask = makeStream(alpha, "/DeviceGray");
    if (!mask) return mask;
    main->getDict().replaceKey("/SMask", *mask);
  }
  // Stored last, so an image whose mask failed is not cached.
  if (!key.empty()) images_[key] = *main;
  return main;
}

// Gives the resource name for a Tf operator and records it, so Build lists the font under that
// same name. Writing a font name without this call would leave it undefined on the page.
std::string PageBuilder::fontName(StdFont f) {
  std::string name = f == StdFont::Helvetica ? "/F1" : "/F2";
  usedFonts_[int(f)] = name;
  return name;
}

// Subtracting y from the page height turns y-down input into PDF's y-up space: y 100 on a page 800
// high becomes 700. An open outline is closed by the h operator.
void PageBuilder::FillPolygon(const std::vector<std::pair<double, double>>& points, Rgba color) {
  if (points.empty()) return;
  content_ += colorOp(color, false);
  content_ += fmt::format("{} {} m\n", num(points[0].first), num(h_ - points[0].second));
  for (std::size_t i = 1; i < points.size(); ++i) content_ += fmt::format("{} {} l\n", num(points[i].first), num(h_ - points[i].second));
  content_ += "h f\n";
}

void PageBuilder::RoundedBox(double x, double top, double w, double h, double r, std::optional<Rgba> fill,
                             std::optional<Rgba> stroke, double strokeWidth) {
  // Limits the radius so that opposite corners cannot overlap: a 100 by 20 box asked for radius 15
  // gets 10. Negative radii become 0, which shrinks the curves to points.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  // Distance from a curve's end to its control point that makes a cubic Bézier approximate a
  // quarter circle: about 5.52 for radius 10. The path runs anticlockwise from the bottom edge.
  const double k = 0.5522847498 * r;
  const double x0 = x, x1 = x + w, y1 = h_ - top, y0 = h_ - top - h;  // PDF coordinates
  std::string path;
  path += fmt::format("{} {} m\n", num(x0 + r), num(y0));
  path += fmt::format("{} {} l\n", num(x1 - r), num(y0));
  path += fmt::format("{} {} {} {} {} {} c\n", num(x1 - r + k), num(y0), num(x1), num(y0 + r - k), num(x1), num(y0 + r));
  path += fmt::format("{} {} l\n", num(x1), num(y1 - r));
  path += fmt::format("{} {} {} {} {} {} c\n", num(x1), num(y1 - r + k), num(x1 - r + k), num(y1), num(x1 - r), num(y1));
  path += fmt::format("{} {} l\n", num(x0 + r), num(y1));
  path += fmt::format("{} {} {} {} {} {} c\n", num(x0 + r - k), num(y1), num(x0), num(y1 - r + k), num(x0), num(y1 - r));
  path += fmt::format("{} {} l\n", num(x0), num(y0 + r));
  path += fmt::format("{} {} {} {} {} {} c\nh\n", num(x0), num(y0 + r - k), num(x0 + r - k), num(y0), num(x0 + r), num(y0));
  bool doStroke = stroke && strokeWidth > 0;
  if (!fill && !doStroke) return;
  // Saving and restoring the graphics state keeps the colours and line width from leaking into
  // later drawing.
  content_ += "q\n";
  if (fill) content_ += colorOp(*fill, false);
  if (doStroke) content_ += colorOp(*stroke, true) + fmt::format("{} w\n", num(strokeWidth));
  content_ += path;
  content_ += fill && doStroke ? "B\n" : fill ? "f\n" : "S\n";
  content_ += "Q\n";
}

// Draws a single line without wrapping. The line box is as high as the font size, which puts the
// baseline 0.7555 times the size below top.
void PageBuilder::Text(double x, double top, std::string_view utf8, StdFont font, double size, Rgba color) {
  std::string t = toWinAnsi(utf8);
  if (t.empty()) return;
  double base = baselineIn(top, size, size);
  content_ += colorOp(color, false);
  content_ += fmt::format("BT {} {} Tf {} {} Td {} Tj ET\n", fontName(font), num(size), num(x), num(h_ - base), literal(t));
}

// Uses the same layout and line height as DrawParagraph, so it predicts that method's return value
// without drawing.
double PageBuilder::ParagraphHeight(const Paragraph& p) {
  double h = 0;
  for (const auto& line : layout(p)) h += line.maxSize * p.lineHeight;
  return h;
}

// Draws the wrapped lines from top downwards and returns the height used, so a caller can place
// what follows. A line's height is its largest run size times lineHeight: 12 at 1.5 gives 18.
double PageBuilder::DrawParagraph(const Paragraph& p, double x, double top) {
  double y = top;
  for (const auto& line : layout(p)) {
    double lineH = line.maxSize * p.lineHeight;
    double lx = p.align == Align::Right ? x + p.width - line.width : x;
    // Link rectangle being grown along the line. It is local to the line, so a link that wraps
    // gets one rectangle per line.
    std::optional<LinkRect> open;
    for (const auto& [pc, off] : line.pieces) {
      const TextRun& run = p.runs[pc.run];
      double base = baselineIn(y, lineH, run.size);
      // The space before a piece is drawn with it, so text extraction sees the gap.
      content_ += colorOp(run.color, false);
      bool lead = pc.spaceBefore && &pc != &line.pieces.front().first;
      double sw = lead ? winAnsiWidth(run.font, " ", run.size) : 0;
      // The start moves back by the space width so that the word itself still lands on its
      // laid-out offset: at offset 33 with a space of 3, drawing starts at 30.
      content_ += fmt::format("BT {} {} Tf {} {} Td {} Tj ET\n", fontName(run.font), num(run.size), num(lx + off - sw),
                              num(h_ - base), literal(lead ? " " + pc.text : pc.text));
      double px0 = lx + off, px1 = px0 + winAnsiWidth(run.font, pc.text, run.size);
      if (!run.link.empty()) {
        if (open && open->uri == run.link) {
          // Neighbouring pieces with the same target extend one rectangle, which then covers the
          // gaps between the words too.
          open->urx = px1;
        } else {
          if (open) links_.push_back(*open);
          open = LinkRect{px0, h_ - (y + lineH), px1, h_ - y, run.link};
        }
      } else if (open) {
        links_.push_back(*open);
        open.reset();
      }
    }
    if (open) links_.push_back(*open);
    y += lineH;
  }
  return y - top;
}

// Writes the placement now and leaves creating the image object to Build. The cm matrix stretches
// PDF's unit-square image to w by h, with its lower left corner at h_ - top - h.
void PageBuilder::DrawImage(const Image& img, double x, double top, double w, double h, std::string key) {
  // The name comes from the count before the push, making it unique on the page. Drawing one key
  // twice gives two names, which the pool resolves to a single object.
  std::string name = fmt::format("/Im{}", images_.size());
  content_ += fmt::format("q {} 0 0 {} {} {} cm {} Do Q\n", num(w), num(h), num(x), num(h_ - top - h), name);
  images_.push_back(PendingImage{img, std::move(key), name});
}

// Builds a link annotation that opens a URI. The rectangle must already be in PDF coordinates, and
// the zero border stops viewers from drawing a frame.
QPDFObjectHandle linkAnnotation(const LinkRect& r) {
  QPDFObjectHandle a = QPDFObjectHandle::newDictionary();
  a.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  a.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
  a.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(r.llx, r.lly, r.urx, r.ury)));
  a.replaceKey("/Border", QPDFObjectHandle::parse("[0 0 0]"));
  QPDFObjectHandle act = QPDFObjectHandle::newDictionary();
  act.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
  act.replaceKey("/URI", QPDFObjectHandle::newString(r.uri));
  a.replaceKey("/A", act);
  return a;
}

// Assembles the page in the pool's document and returns it as an indirect object, without adding
// it to the page tree. It leaves the builder unchanged, so another call makes another page object.
// Exceptions, such as those qpdf throws, become error results.
Result<QPDFObjectHandle> PageBuilder::Build(ResourcePool& pool) const {
  try {
    QPDF& q = pool.qpdf();
    QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
    if (!usedFonts_.empty()) {
      QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
      for (auto& [k, name] : usedFonts_) fonts.replaceKey(name, pool.font(StdFont(k)));
      res.replaceKey("/Font", fonts);
    }
    if (!images_.empty()) {
      QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
      for (const auto& im : images_) {
        auto h = pool.image(im.img, im.key);
        if (!h) return fail(h.error());
        xo.replaceKey(im.name, *h);
      }
      res.replaceKey("/XObject", xo);
    }
    res.replaceKey("/ProcSet", QPDFObjectHandle::parse("[/PDF /Text /ImageB /ImageC]"));
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    // The height here must be the h_ used to flip y while drawing, or the content would be shifted
    // vertically.
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w_, h_)));
    page.replaceKey("/Resources", res);
    auto z = deflate(content_);
    if (!z) return fail(z.error());
    QPDFObjectHandle contents = q.newStream();
    contents.replaceStreamData(*z, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    page.replaceKey("/Contents", contents);
    if (!links_.empty()) {
      QPDFObjectHandle annots = QPDFObjectHandle::newArray();
      for (const auto& l : links_) annots.appendItem(q.makeIndirectObject(linkAnnotation(l)));
      page.replaceKey("/Annots", annots);
    }
    return q.makeIndirectObject(page);
  } catch (const std::exception& e) {
    return fail(fmt::format("building page: {}", e.what()));
  }
}

}  // namespace tess::pdf::writer

#pragma once
// New PDF pages drawn directly as content streams: text in the standard Helvetica faces
// (WinAnsi encoding, measured with the standard metrics), wrapped paragraphs of styled runs,
// filled polygons, rounded boxes, raster images (Flate-compressed, with a soft mask when they
// have transparency) and link annotations.
//
// Positions are given from the page's top-left corner, y downwards; link rectangles are
// reported and written in PDF coordinates from the bottom-left corner. A page is built into a
// qpdf document by Build; a ResourcePool shares fonts and images between the pages of one
// document.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/result.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::pdf::writer {

enum class StdFont { Helvetica, HelveticaBold };

// Advance width of UTF-8 text in a standard font at `size` points (characters that WinAnsi
// lacks count as "?").
double measureText(StdFont font, std::string_view utf8, double size);
// UTF-8 to WinAnsi bytes ("?" for what WinAnsi lacks).
std::string toWinAnsi(std::string_view utf8);

struct TextRun {
  std::string text;
  StdFont font = StdFont::Helvetica;
  double size = 10;
  Rgba color{};
  std::string link;  // a web address the run's words link to, or empty
};

enum class Align { Left, Right };

struct Paragraph {
  std::vector<TextRun> runs;
  double width = 0;       // wrapping width
  double lineHeight = 1;  // factor on the largest font size of a line
  Align align = Align::Left;
};

// The rectangle of a link, PDF coordinates: lower-left x, y, upper-right x, y.
struct LinkRect {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  std::string uri;
};

// Images and fonts made once per document.
class ResourcePool {
 public:
  explicit ResourcePool(QPDF& qpdf) : qpdf_(&qpdf) {}
  QPDFObjectHandle font(StdFont f);
  // The image XObject of `img`; `key` (when not empty) shares it between pages.
  Result<QPDFObjectHandle> image(const Image& img, const std::string& key);
  QPDF& qpdf() { return *qpdf_; }

 private:
  QPDF* qpdf_;
  std::map<int, QPDFObjectHandle> fonts_;
  std::map<std::string, QPDFObjectHandle> images_;
};

class PageBuilder {
 public:
  PageBuilder(double width, double height) : w_(width), h_(height) {}
  double width() const { return w_; }
  double height() const { return h_; }

  void FillPolygon(const std::vector<std::pair<double, double>>& points, Rgba color);
  // A rounded box, filled and/or stroked (a stroke width of 0 draws no border).
  void RoundedBox(double x, double top, double w, double h, double radius, std::optional<Rgba> fill,
                  std::optional<Rgba> stroke, double strokeWidth);
  // One line of text whose line box (size points high) starts at `top`.
  void Text(double x, double top, std::string_view utf8, StdFont font, double size, Rgba color);
  // Draws the paragraph at (x, top); returns its height. Linked runs add link rectangles.
  double DrawParagraph(const Paragraph& p, double x, double top);
  // The height the paragraph takes.
  static double ParagraphHeight(const Paragraph& p);
  // An image drawn into the box (x, top, w, h); `key` shares its XObject (see ResourcePool).
  void DrawImage(const Image& img, double x, double top, double w, double h, std::string key = {});
  void AddLink(LinkRect r) { links_.push_back(std::move(r)); }
  const std::vector<LinkRect>& links() const { return links_; }

  // The page as a new indirect page dictionary of pool's document (not yet in its page tree).
  Result<QPDFObjectHandle> Build(ResourcePool& pool) const;

 private:
  struct PendingImage {
    Image img;
    std::string key;
    std::string name;
  };
  std::string fontName(StdFont f);
  double w_, h_;
  std::string content_;
  std::map<int, std::string> usedFonts_;
  std::vector<PendingImage> images_;
  std::vector<LinkRect> links_;
};

// A link annotation dictionary (direct) for a rectangle: URI action, border of width 0.
QPDFObjectHandle linkAnnotation(const LinkRect& r);

}  // namespace tess::pdf::writer

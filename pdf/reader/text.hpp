#pragma once
// Page text with positions: the content stream (and the form XObjects it draws) is run
// through a text-state interpreter that decodes every string with its font and places every
// glyph in page (default user space) coordinates.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/result.hpp"
#include "pdf/reader/font.hpp"

namespace tess::pdf::reader {

// One glyph's text: its byte range in the page text and its bounding box.
struct TextMark {
  size_t offset = 0;
  size_t length = 0;
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

struct PageText {
  std::string text;  // UTF-8; spaces and line breaks are inserted where the layout has gaps
  std::vector<TextMark> marks;
  int undecodedCodes = 0;
};

// Fonts already loaded for a document, by object.
class FontCache {
 public:
  std::shared_ptr<const Font> get(QPDFObjectHandle fontDict);

 private:
  std::map<QPDFObjGen, std::shared_ptr<const Font>> fonts_;
};

// The decoded content of a page's /Contents (several streams joined by a line break).
Result<std::string> PageContentBytes(QPDFPageObjectHelper page);

// The resources that apply to a page (inherited from the page tree when needed).
QPDFObjectHandle PageResources(QPDFPageObjectHelper page);

// Extracts the text of a page, including text drawn inside form XObjects.
Result<PageText> ExtractPageText(QPDFPageObjectHelper page, FontCache* cache = nullptr);

}  // namespace tess::pdf::reader

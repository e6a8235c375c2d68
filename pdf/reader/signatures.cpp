/*
 * Finds the signature slots already used in a PDF, works out the box for the next one, and
 * collects the places a document offers for signatures. Used slots are read from form field names;
 * the highest one decides the next page and grid cell. Placeholders come from unsigned signature
 * fields and then from ##SIG{...} markers in the page text, both put into one map by name, so a
 * marker replaces a field of the same name. Form fields are reached through one bounded walk that
 * ends quietly on an unreadable form.
 */
#include "pdf/reader/signatures.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <re2/re2.h>

#include "base/json.hpp"
#include "pdf/reader/log.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/reader/text.hpp"

namespace tess::pdf::reader {

namespace {

// "ts_sig;v1;p3;s7" gives page "3" and slot "7". Compiled once, on first use.
const RE2& slotPattern() {
  static const RE2 re(R"(^ts_sig;v1;p(\d+);s(\d+)$)");
  return re;
}
// The group runs from the brace to the first "}", so the object must be flat: a nested object or a
// "}" inside a value would end it early.
const RE2& markerPattern() {
  static const RE2 re(R"(##SIG(\{[^}]*\}))");
  return re;
}
// Takes "2.5cm", "-10" and "72pt", but not ".5" or "5 cm". Without a unit the second group is
// empty.
const RE2& dimensionPattern() {
  static const RE2 re(R"(^(-?\d+(?:\.\d+)?)(cm|mm|in|pt)?$)");
  return re;
}

// Bounds on recursion and on the number of fields, so that a damaged form can exhaust neither the
// stack nor the time.
constexpr int kMaxFieldDepth = 32;
constexpr size_t kMaxFields = 100000;

std::string fieldPartialName(QPDFObjectHandle field) {
  auto t = field.getKey("/T");
  return t.isString() ? DecodeTextString(t.getStringValue()) : std::string();
}

// Every field of the form, all levels, in the form's order.
void walkFields(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen,
                const std::function<void(QPDFObjectHandle)>& visit) {
  if (depth > kMaxFieldDepth || seen.size() > kMaxFields || !node.isDictionary()) return;
  // insert fails for an object met before, which breaks /Kids loops and visits a shared field
  // once. Direct objects have no number to remember; the depth limit bounds them.
  if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
  // A kid with neither key is just a widget of its parent: it is not visited, but its own kids
  // still are.
  bool isField = node.hasKey("/T") || node.hasKey("/FT");
  if (isField) visit(node);
  auto kids = node.getKey("/Kids");
  if (!kids.isArray()) return;
  int n = kids.getArrayNItems();
  for (int i = 0; i < n; i++) walkFields(kids.getArrayItem(i), depth + 1, seen, visit);
}

void forEachField(Document& doc, const std::function<void(QPDFObjectHandle)>& visit) {
  // An exception, from qpdf or from visit, ends the walk without a report; what the earlier visits
  // collected stays.
  try {
    auto acro = doc.qpdf().getRoot().getKey("/AcroForm");
    if (!acro.isDictionary()) return;
    auto fields = acro.getKey("/Fields");
    if (!fields.isArray()) return;
    std::set<QPDFObjGen> seen;
    int n = fields.getArrayNItems();
    for (int i = 0; i < n; i++) walkFields(fields.getArrayItem(i), 0, seen, visit);
  } catch (const std::exception&) {
  }
}

bool hasAcroForm(Document& doc) {
  try {
    return doc.qpdf().getRoot().getKey("/AcroForm").isDictionary();
  } catch (const std::exception&) {
    return false;
  }
}

bool parseWhole(const std::string& s, int& out) {
  // s holds only digits, from the patterns' \d+. Ten of them always fit a long long, so stoll
  // cannot throw; 2147483648 is then refused by the next check.
  if (s.empty() || s.size() > 10) return false;
  long long v = std::stoll(s);
  if (v > INT32_MAX) return false;
  out = int(v);
  return true;
}

std::string fmtNum(double v) { return fmt::format("{}", v); }

}  // namespace

std::vector<SignatureSlotField> GetTessellariumSignatureFields(Document& doc) {
  std::vector<SignatureSlotField> out;
  forEachField(doc, [&](QPDFObjectHandle f) {
    std::string name = fieldPartialName(f);
    // A cheap test that spares the pattern match for ordinary form fields.
    if (!name.starts_with("ts_sig")) return;
    std::string p, s;
    if (!RE2::FullMatch(name, slotPattern(), &p, &s)) return;
    SignatureSlotField field{name, 0, 0};
    if (!parseWhole(p, field.page) || !parseWhole(s, field.slot)) return;
    out.push_back(field);
  });
  return out;
}

// Gives the highest slot number and the page of that slot, not a tally of fields: slots 1 and 3
// give 3. Without any slot it is {0, 0}, and callers take page 0 to mean none yet.
std::pair<int, int> GetCurrentSignaturePageNoAndCount(Document& doc) {
  int page = 0, slot = 0;
  for (const auto& f : GetTessellariumSignatureFields(doc)) {
    if (f.slot > slot) {
      slot = f.slot;
      page = f.page;
    }
  }
  return {page, slot};
}

SignatureDimension GetSignatureDimension(int columns, double margin, double pageWidth) {
  // u is one hundredth of the width between the margins. For a 600 wide page, margin 50 and 4
  // columns, u is 5, w is (100 - 6) / 4 * 5 = 117.5 and h is 47. columns must not be 0.
  double u = (pageWidth - 2 * margin) / 100.0;
  double w = (100.0 - 1.5 * columns) / columns * u;
  return {w, w / 2.5};
}

model::Rectangle CalculateSignaturePosition(int columns, int slot, double top, double margin, double pageWidth,
                                            double pageHeight) {
  double u = (pageWidth - 2 * margin) / 100.0;
  auto [w, h] = GetSignatureDimension(columns, margin, pageWidth);
  int c = columns - (slot % columns) - 1;
  // Slots count from 1 and rows from 0: with 4 columns, slot 4 is in row 0 and slot 5 in row 1.
  // The cast keeps the division from dropping the fraction that ceil needs.
  int r = int(std::ceil(double(slot) / columns)) - 1;
  double llx = margin + (w + 3 * u) * c;
  // PDF's y axis points up, so rows go down from pageHeight - top, and the last h turns a top edge
  // into a bottom one. With height 800, top 100, u 5 and h 47, row 1 starts at 700 - 62 - 47 =
  // 591.
  double lly = (pageHeight - top) - (3 * u + h) * r - h;
  return {llx, lly, llx + w, lly + h};
}

Result<NextSignaturePosition> GetNextSignaturePosition(Document& doc, double top, double margin,
                                                       const model::DocumentOptions& opts) {
  auto [p, n] = GetCurrentSignaturePageNoAndCount(doc);
  if (n + 1 > opts.SignatureCountMax) return fail("max signatures exceeded");
  // Both ends count: pages 2 to 3 are two pages.
  int pages = opts.SignaturePageEnd - opts.SignaturePageStart + 1;
  if (pages <= 0) return fail("invalid signature page range");
  if (opts.SignaturePageColumns <= 0) return fail("invalid signature page columns");
  // Slots per page, rounded down: 8 signatures over 2 pages give 4.
  int k = opts.SignatureCountMax / pages;
  // Fewer slots per page than one only matters once a slot exists: the first one always goes
  // to the first signature page.
  if (p != 0 && k <= 0) return fail("no signature slots per page");
  // With k = 4, slot 4 after n = 3 stays on page p, while n = 4 has filled it and moves on to p +
  // 1. p == 0 is tested first, so k may be 0 there without a division by it.
  int page = p == 0 ? opts.SignaturePageStart : (n % k != 0 ? p : p + 1);
  if (page < opts.SignaturePageStart || page > opts.SignaturePageEnd) return fail("invalid signature page");
  double width = 0, height = 0;
  try {
    auto all = doc.qpdf().getAllPages();
    if (page < 1 || size_t(page) > all.size()) return fail(fmt::format("page {} not found", page));
    // The media box may be inherited from the page tree, which the helper looks up. Its corners
    // may come in any order, hence the absolute values below.
    auto box = QPDFPageObjectHelper(all[size_t(page - 1)]).getMediaBox(false).getArrayAsRectangle();
    width = std::abs(box.urx - box.llx);
    height = std::abs(box.ury - box.lly);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  // Turns the document-wide count into a position on this page: n = 5 with k = 4 on the second
  // signature page gives 5 - 4 + 1 = 2.
  int slotOnPage = n - (page - opts.SignaturePageStart) * k + 1;
  NextSignaturePosition out;
  out.page = page;
  out.slot = n + 1;
  out.rect = CalculateSignaturePosition(opts.SignaturePageColumns, slotOnPage, top, margin, width, height);
  return out;
}

Result<double> parseDimension(std::string_view text, double userUnit) {
  auto begin = text.find_first_not_of(" \t\n\r\f\v");
  if (begin == std::string_view::npos) return fail("invalid dimension format");
  auto end = text.find_last_not_of(" \t\n\r\f\v");
  std::string t(text.substr(begin, end - begin + 1));
  std::string number, unit;
  if (!RE2::FullMatch(t, dimensionPattern(), &number, &unit)) return fail("invalid dimension format");
  double v = 0;
  try {
    // The pattern limits the form of the number but not its length, so a very long one can still
    // be out of range and throw.
    v = std::stod(number);
  } catch (const std::exception&) {
    return fail(fmt::format("strconv.ParseFloat: parsing \"{}\": value out of range", number));
  }
  // Converts to points, 72 to the inch; "pt" and no unit are points already.
  if (unit == "cm") v *= 28.3465;
  else if (unit == "mm") v *= 2.83465;
  else if (unit == "in") v *= 72;
  // A user unit is a multiple of a point, so "1in" on a page with /UserUnit 2 is 36 units. Zero or
  // a negative value is ignored, which also avoids dividing by zero.
  if (userUnit > 0) v /= userUnit;
  return v;
}

// Removes the whitespace altogether instead of reducing it to single spaces: "a b\n" becomes "ab".
std::string NormalizeWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

namespace {

std::map<std::string, model::SignaturePlaceholder> fieldPlaceholders(const Context& ctx, Document& doc,
                                                                     const std::vector<QPDFPageObjectHelper>& pages) {
  std::map<std::string, model::SignaturePlaceholder> out;
  // Widget -> page number, built once from the pages' annotation lists.
  std::map<QPDFObjGen, int> widgetPage;
  bool indexed = false;
  auto findPage = [&](QPDFObjectHandle widget) -> int {
    if (!indexed) {
      // Set before the loop, so the index is built once even if pages fail to read. A document
      // without unsigned signature fields never pays for it.
      indexed = true;
      for (size_t i = 0; i < pages.size(); i++) {
        try {
          auto annots = QPDFPageObjectHelper(pages[i]).getObjectHandle().getKey("/Annots");
          if (!annots.isArray()) continue;
          int n = annots.getArrayNItems();
          for (int j = 0; j < n; j++) {
            auto a = annots.getArrayItem(j);
            // emplace keeps the first page for a widget listed on several. Direct annotations have
            // no object number to look up and are left out.
            if (a.isIndirect()) widgetPage.emplace(a.getObjGen(), int(i) + 1);
          }
        } catch (const std::exception& e) {
          Log(ctx, LogLevel::Error, "Error getting annotations for page",
              {{"page", std::to_string(i + 1)}, {"error", e.what()}});
        }
      }
    }
    if (!widget.isIndirect()) return 0;
    auto it = widgetPage.find(widget.getObjGen());
    return it == widgetPage.end() ? 0 : it->second;
  };

  forEachField(doc, [&](QPDFObjectHandle f) {
    try {
      QPDFFormFieldObjectHelper field(f);
      if (field.getFieldType() != "/Sig") return;
      std::string name = fieldPartialName(f);
      // A dictionary as the value is the signature itself, so the field is no longer a free place.
      if (field.getValue().isDictionary()) {
        Log(ctx, LogLevel::Debug, "Signature field is already signed, skipping", {{"field_name", name}});
        return;
      }
      QPDFObjectHandle widget = QPDFObjectHandle::newNull();
      // A field with a single widget may be merged with it into one dictionary; otherwise the
      // first widget among its kids gives the position.
      auto st = f.getKey("/Subtype");
      if (st.isName() && st.getName() == "/Widget") {
        widget = f;
      } else {
        auto kids = f.getKey("/Kids");
        if (kids.isArray()) {
          int n = kids.getArrayNItems();
          for (int i = 0; i < n; i++) {
            auto k = kids.getArrayItem(i);
            auto kst = k.isDictionary() ? k.getKey("/Subtype") : QPDFObjectHandle::newNull();
            if (kst.isName() && kst.getName() == "/Widget") {
              widget = k;
              break;
            }
          }
        }
      }
      if (!widget.isDictionary()) return;
      int page = findPage(widget);
      // 0 means that no page lists the widget, so there is nowhere to show a signature.
      if (page == 0) return;
      auto rect = widget.getKey("/Rect");
      if (!rect.isArray() || !rect.isRectangle()) return;
      auto r = rect.getArrayAsRectangle();
      model::SignaturePlaceholder ph;
      ph.PlaceholderType = model::PlaceholderTypeSignatureField;
      ph.PageNumber = page;
      // /Rect may name any two opposite corners; they are put in order as lower left and upper
      // right.
      ph.Rectangle = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
      ph.Widget = model::ObjectRef{widget.getObjectID(), widget.getGeneration()};
      // The key is the field's own /T without its parents' names, so of two fields with the same
      // /T the later one stays.
      out[name] = ph;
    } catch (const std::exception&) {
      // A field that cannot be read is left out.
    }
  });
  return out;
}

// The longer side of the page's media box (in its own units, as placeholder sizes are), 0 when
// it cannot be read.
double longerSideOf(QPDFPageObjectHelper page) {
  try {
    auto box = page.getMediaBox(false).getArrayAsRectangle();
    return std::max(std::abs(box.urx - box.llx), std::abs(box.ury - box.lly));
  } catch (const std::exception&) {
    return 0;
  }
}

double userUnitOf(QPDFPageObjectHelper page) {
  try {
    auto u = page.getObjectHandle().getKey("/UserUnit");
    if (u.isNumber()) return u.getNumericValue();
  } catch (const std::exception&) {
  }
  // The PDF default, one unit to a point, also used when the entry cannot be read.
  return 1;
}

void textPlaceholders(const Context& ctx, const std::vector<QPDFPageObjectHelper>& pages,
                      std::map<std::string, model::SignaturePlaceholder>& out) {
  FontCache fonts;
  for (size_t i = 0; i < pages.size(); i++) {
    // On cancellation the caller keeps the placeholders found so far and gets no error.
    if (ctx.Done()) return;
    std::string pageNo = std::to_string(i + 1);
    double unit = userUnitOf(pages[i]);
    auto text = ExtractPageText(pages[i], &fonts);
    if (!text) {
      Log(ctx, LogLevel::Error, "Error extracting page text", {{"page", pageNo}, {"error", text.error().text()}});
      continue;
    }
    re2::StringPiece input(text->text);
    re2::StringPiece whole, object;
    size_t pos = 0;
    while (pos <= text->text.size()) {
      re2::StringPiece rest(text->text.data() + pos, text->text.size() - pos);
      re2::StringPiece groups[2];
      if (!markerPattern().Match(rest, 0, rest.size(), RE2::UNANCHORED, groups, 2)) break;
      // The match points into the page text itself, so the difference is an offset from its start,
      // not from `rest`; the marks are looked up by that offset.
      size_t start = size_t(groups[0].data() - text->text.data());
      size_t end = start + groups[0].size();
      // Moves past the marker before any of the `continue`s below; otherwise a marker that is
      // refused would be found again forever.
      pos = end;
      std::string matched(groups[0].data(), groups[0].size());
      std::string json(groups[1].data(), groups[1].size());

      std::map<std::string, std::string> config;
      std::string parseError;
      auto parsed = tess::json::ParsePlainText(json);
      if (!parsed || !parsed->is_object()) {
        parseError = !parsed ? "invalid JSON" : "not an object";
      } else {
        for (auto& [k, v] : parsed->items()) {
          // Only string values are taken: {"w":"100"} is fine, {"w":100} refuses the whole marker.
          if (!v.is_string()) {
            parseError = fmt::format("json: cannot unmarshal {} into Go value of type string", v.type_name());
            break;
          }
          config[k] = v.get<std::string>();
        }
      }
      if (!parseError.empty()) {
        Log(ctx, LogLevel::Warn, "Failed to parse ##SIG placeholder JSON", {{"text", matched}, {"error", parseError}});
        continue;
      }
      // "id" wins when both are present.
      std::string name = config.count("id") ? config["id"] : (config.count("role") ? config["role"] : "");
      if (!config.count("id") && !config.count("role")) {
        Log(ctx, LogLevel::Warn, "##SIG placeholder missing 'id' or 'role' field");
        continue;
      }
      // Finds the first mark at or after the marker's start, which needs the marks sorted by
      // offset: with marks at 0, 12 and 40, a start of 12 takes 12 and a start of 15 takes 40.
      auto mark = std::lower_bound(text->marks.begin(), text->marks.end(), start,
                                   [](const TextMark& m, size_t off) { return m.offset < off; });
      if (mark == text->marks.end()) {
        Log(ctx, LogLevel::Error, "Could not determine text position for ##SIG marker", {{"field_name", name}});
        continue;
      }
      double x0 = mark->llx, y0 = mark->lly;
      double width = 180, height = 72;
      // The width wins over the height, and the missing side follows from the ratio 2.5: "5cm"
      // gives about 141.7 by 56.7. A value that cannot be parsed sets both to 0, which the size
      // check below refuses.
      if (config.count("w")) {
        auto w = parseDimension(config["w"], unit);
        width = w ? *w : 0;
        height = w ? width / 2.5 : 0;
        Log(ctx, LogLevel::Debug, "Found a specified width", {{"width", fmtNum(width)}});
      } else if (config.count("h")) {
        auto h = parseDimension(config["h"], unit);
        height = h ? *h : 0;
        width = h ? 2.5 * height : 0;
        Log(ctx, LogLevel::Debug, "No width specified but height specified", {{"height", fmtNum(height)}});
      } else {
        Log(ctx, LogLevel::Debug, "No width nor height specified, use base width");
      }
      // A box must be something a page can show: no size, a negative one or one larger than the
      // page (a card drawn for it would be a raster of any size the document asks for) is refused.
      if (double side = longerSideOf(pages[i]);
          !(width > 0 && height > 0 && std::isfinite(width) && width <= side && height <= side)) {
        // An unreadable media box makes side 0, so every size is refused on such a page. The
        // negated condition refuses NaN too, as all comparisons with it are false.
        Log(ctx, LogLevel::Warn, "##SIG placeholder size does not fit the page",
            {{"field_name", name}, {"width", fmtNum(width)}, {"height", fmtNum(height)}, {"page", pageNo}});
        continue;
      }
      // Offsets count from the marker's position: a positive x moves right, a positive y down the
      // page. One that cannot be parsed is ignored and does not refuse the marker.
      double x = x0, y = y0;
      if (config.count("x"))
        if (auto dx = parseDimension(config["x"], unit)) x = x0 + *dx;
      if (config.count("y"))
        if (auto dy = parseDimension(config["y"], unit)) y = y0 - *dy;
      model::SignaturePlaceholder ph;
      ph.PlaceholderType = model::PlaceholderTypeTextField;
      ph.PageNumber = int(i) + 1;
      // y is the top edge and the box hangs below it: y 500 and height 72 give 428 to 500.
      ph.Rectangle = {x, y - height, x + width, (y - height) + height};
      ph.PlaceholderText = matched;
      std::string cfg;
      for (auto& [k, v] : config) cfg += (cfg.empty() ? "" : " ") + k + ":" + v;
      Log(ctx, LogLevel::Info, "Found ##SIG marker in text content",
          {{"page", pageNo},
           {"field_name", name},
           {"text_pos", fmt::format("({:.2f}, {:.2f})", x0, y0)},
           {"config", "map[" + cfg + "]"},
           {"originalText", matched}});
      // A later marker with the same name, on this page or a following one, replaces the earlier
      // one.
      out[name] = ph;
      if (end == start) pos++;
    }
    (void)input;
    (void)whole;
    (void)object;
  }
}

}  // namespace

Result<std::map<std::string, model::SignaturePlaceholder>> FindSignaturePlaceholders(const Context& ctx,
                                                                                     Document& doc) {
  std::vector<QPDFPageObjectHelper> pages;
  try {
    // Both searches take page numbers from this one list, index + 1, so they agree. A page tree
    // that cannot be read is the one failure returned as an error here.
    for (auto& p : doc.qpdf().getAllPages()) pages.emplace_back(p);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  std::map<std::string, model::SignaturePlaceholder> out;
  if (hasAcroForm(doc)) out = fieldPlaceholders(ctx, doc, pages);
  textPlaceholders(ctx, pages, out);
  return out;
}

}  // namespace tess::pdf::reader

/*
 * Turns the content of a page into plain text and a box for each piece of it. ExtractPageText
 * joins the page's content streams, finds its resources and hands both to an Extractor, which
 * walks the operators, keeps the graphics and text state, and calls itself for form XObjects.
 * Shown strings are split into codes by the font; each code with text is appended to the output
 * with a mark, and spaces or line breaks are put in where the layout has gaps. Damaged operators
 * and forms are passed over, while page content that cannot be read is an error. Limits on glyphs,
 * operators and form draws apply to the page as a whole, forms included.
 */
#include "pdf/reader/text.hpp"

#include <cmath>
#include <set>

#include "pdf/reader/content.hpp"
#include "pdf/reader/limits.hpp"

namespace tess::pdf::reader {

namespace {

// An affine transform in PDF's order of six numbers, applied to row vectors; the default is the
// identity.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this × m (apply this first, then m)
  Matrix times(const Matrix& m) const {
    // Order matters: moving by 10 and then scaling by 2 gives e = 20, the other way round e = 10.
    return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
  void apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + e;
    oy = b * x + d * y + f;
  }
};

// Large operands can overflow when matrices are multiplied; callers use this to drop such a result
// and keep the last usable matrix.
bool finite(const Matrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

// Indexes without a check, so the caller must have tested allNumbers(ops, 6) first.
Matrix matrixFrom(const std::vector<Operand>& ops) {
  return {ops[0].number, ops[1].number, ops[2].number, ops[3].number, ops[4].number, ops[5].number};
}

bool allNumbers(const std::vector<Operand>& ops, size_t n) {
  if (ops.size() != n) return false;
  for (const auto& o : ops)
    if (o.kind != Operand::Kind::Number) return false;
  return true;
}

// Gives null for a missing key, a non-dictionary or a throwing lookup, so that lookups can be
// nested without a test at each step.
QPDFObjectHandle dictKey(QPDFObjectHandle d, const std::string& k) {
  try {
    if (d.isDictionary()) return d.getKey(k);
  } catch (const std::exception&) {
  }
  return QPDFObjectHandle::newNull();
}

// What q saves and Q restores. The horizontal scale th is a fraction, so 1 stands for Tz 100. The
// text matrices are not part of it and live in run.
struct GState {
  Matrix ctm;
  double tc = 0, tw = 0, th = 1, tl = 0, ts = 0, size = 0;
  std::shared_ptr<const Font> font;
};

// Works on one page. The counters, parsed forms and position of the last glyph are members, so
// they carry on through nested forms, while the state stack and matrices belong to each run call.
// The cache and the output are held by reference and must outlive it.
class Extractor {
 public:
  Extractor(FontCache& cache, PageText& out) : cache_(cache), out_(out) {}

  void run(const std::string& content, QPDFObjectHandle resources, const Matrix& ctm, int depth) {
    auto cs = ContentStream::Parse(content);
    // Content that does not parse yields no text rather than an error.
    if (!cs) return;
    run(*cs, resources, ctm, depth);
  }

  void run(const ContentStream& cs, QPDFObjectHandle resources, const Matrix& ctm, int depth) {
    std::vector<GState> stack;
    GState gs;
    gs.ctm = ctm;
    // tm moves on with each glyph; tlm stays at the start of the line, from which Td and T* are
    // measured.
    Matrix tm, tlm;
    for (const auto& op : cs.operations()) {
      // The counters never go down, so once a form hits a limit the streams that drew it stop at
      // their next operator too.
      if (glyphs_ > kMaxGlyphsPerPage || ++ops_ > kMaxOperationsPerPage) return;
      const auto& o = op.operands;
      const std::string& w = op.op;
      if (w == "q") {
        if (stack.size() < 256) stack.push_back(gs);
      } else if (w == "Q") {
        // A surplus Q is ignored.
        if (!stack.empty()) {
          gs = stack.back();
          stack.pop_back();
        }
      } else if (w == "cm") {
        if (allNumbers(o, 6)) {
          // The new matrix is applied first, then the one in force, as cm requires.
          Matrix m = matrixFrom(o).times(gs.ctm);
          if (finite(m)) gs.ctm = m;
        }
      } else if (w == "BT") {
        tm = tlm = Matrix{};
      } else if (w == "Tc") {
        if (allNumbers(o, 1)) gs.tc = o[0].number;
      } else if (w == "Tw") {
        if (allNumbers(o, 1)) gs.tw = o[0].number;
      } else if (w == "Tz") {
        if (allNumbers(o, 1)) gs.th = o[0].number / 100.0;
      } else if (w == "TL") {
        if (allNumbers(o, 1)) gs.tl = o[0].number;
      } else if (w == "Ts") {
        if (allNumbers(o, 1)) gs.ts = o[0].number;
      } else if (w == "Tf") {
        if (o.size() == 2 && o[0].kind == Operand::Kind::Name && o[1].kind == Operand::Kind::Number) {
          gs.size = o[1].number;
          auto fonts = dictKey(resources, "/Font");
          // The name is looked up in the resources of the stream being run, so the same name can
          // mean another font inside a form.
          auto f = dictKey(fonts, "/" + o[0].value);
          if (f.isDictionary()) gs.font = cache_.get(f);
        }
      } else if (w == "Td" || w == "TD") {
        if (allNumbers(o, 2)) {
          // With "0 -14 TD" the leading becomes 14, and a later T* moves down by 14 again.
          if (w == "TD") gs.tl = -o[1].number;
          tlm = Matrix{1, 0, 0, 1, o[0].number, o[1].number}.times(tlm);
          tm = tlm;
        }
      } else if (w == "Tm") {
        if (allNumbers(o, 6)) {
          tlm = tm = matrixFrom(o);
        }
      } else if (w == "T*") {
        tlm = Matrix{1, 0, 0, 1, 0, -gs.tl}.times(tlm);
        tm = tlm;
      } else if (w == "Tj") {
        if (o.size() == 1 && o[0].kind == Operand::Kind::String) show(o[0].value, gs, tm);
      } else if (w == "'") {
        tlm = Matrix{1, 0, 0, 1, 0, -gs.tl}.times(tlm);
        tm = tlm;
        if (o.size() == 1 && o[0].kind == Operand::Kind::String) show(o[0].value, gs, tm);
      } else if (w == "\"") {
        if (o.size() == 3 && o[0].kind == Operand::Kind::Number && o[1].kind == Operand::Kind::Number &&
            o[2].kind == Operand::Kind::String) {
          gs.tw = o[0].number;
          gs.tc = o[1].number;
          tlm = Matrix{1, 0, 0, 1, 0, -gs.tl}.times(tlm);
          tm = tlm;
          show(o[2].value, gs, tm);
        }
      } else if (w == "TJ") {
        if (o.size() == 1 && o[0].kind == Operand::Kind::Array) {
          for (const auto& item : o[0].items) {
            if (item.kind == Operand::Kind::String) {
              show(item.value, gs, tm);
            } else if (item.kind == Operand::Kind::Number) {
              // The number is in thousandths of the font size and moves backwards when positive:
              // -250 at size 12 moves 3 points forward. That is more than 0.15 of the size, so
              // separate will put a space there.
              double tx = -item.number / 1000.0 * gs.size * gs.th;
              if (std::isfinite(tx)) tm = Matrix{1, 0, 0, 1, tx, 0}.times(tm);
            }
          }
        }
      } else if (w == "Do") {
        if (o.size() == 1 && o[0].kind == Operand::Kind::Name) form(o[0].value, resources, gs.ctm, depth);
      }
    }
  }

 private:
  // Runs a form XObject's content in place of the Do operator. Anything unusable, such as an image
  // or an unknown name, adds no text.
  void form(const std::string& name, QPDFObjectHandle resources, const Matrix& ctm, int depth) {
    if (depth >= kMaxFormDepth || ++formDraws_ > kMaxFormDrawsPerPage) return;
    try {
      auto xobj = dictKey(dictKey(resources, "/XObject"), "/" + name);
      if (!xobj.isStream()) return;
      auto dict = xobj.getDict();
      auto st = dictKey(dict, "/Subtype");
      if (!st.isName() || st.getName() != "/Form") return;
      QPDFObjGen og = xobj.getObjGen();
      if (active_.count(og)) return;  // a form that draws itself
      // A form drawn many times is decoded and parsed once.
      auto& parsed = forms_[og];
      // The reference stays valid while nested forms add entries, because std::map does not move
      // its elements.
      if (!parsed) {
        std::string data;
        if (!ReadStreamBounded(xobj, data, kMaxContentBytes)) return;
        // Counts the decoded bytes of all forms together, so many medium-sized forms cannot get
        // past the limit that holds for one.
        formBytes_ += data.size();
        if (formBytes_ > kMaxContentBytes) return;
        auto cs = ContentStream::Parse(data);
        if (!cs) return;
        parsed = std::make_shared<const ContentStream>(std::move(*cs));
      }
      Matrix m;
      auto mo = dictKey(dict, "/Matrix");
      if (mo.isArray() && mo.getArrayNItems() == 6) {
        double v[6];
        for (int i = 0; i < 6; i++) {
          auto it = mo.getArrayItem(i);
          // An item that is not a number falls back to the identity's value at that place.
          v[i] = it.isNumber() ? it.getNumericValue() : (i == 0 || i == 3 ? 1 : 0);
        }
        m = {v[0], v[1], v[2], v[3], v[4], v[5]};
      }
      auto res = dictKey(dict, "/Resources");
      // A form without its own resources uses those of the stream that draws it.
      if (!res.isDictionary()) res = resources;
      Matrix c = m.times(ctm);
      if (!finite(c)) return;
      active_.insert(og);
      auto keep = parsed;
      run(*keep, res, c, depth + 1);
      // Only forms now being drawn are listed, so the same form may be drawn again later on the
      // page.
      active_.erase(og);
    } catch (const std::exception&) {
    }
  }

  // Places each code of a string, appends its text and mark, and moves tm on. tm is the caller's,
  // so the next string continues where this one ended.
  void show(const std::string& bytes, GState& gs, Matrix& tm) {
    if (!gs.font) {
      // Without a font nothing can be placed; the bytes still count as text.
      return;
    }
    const Font& f = *gs.font;
    for (const auto& code : f.codes(bytes)) {
      if (++glyphs_ > kMaxGlyphsPerPage) return;
      double w0 = f.width(code);
      // The font size is left out of this matrix; the box corners and scale_ multiply it in
      // themselves.
      Matrix rm = Matrix{gs.th, 0, 0, 1, 0, gs.ts}.times(tm).times(gs.ctm);
      double ox, oy;
      rm.apply(0, 0, ox, oy);
      std::string text;
      bool ok = f.toUnicode(code, text);
      // Undecoded codes are counted, and the pen still moves past them below, so that the text
      // after them keeps its place.
      if (!ok) out_.undecodedCodes++;
      if (!text.empty() && std::isfinite(ox) && std::isfinite(oy)) {
        // Has to run before the offset is taken, since it may append a separator that belongs to
        // no mark.
        separate(rm, ox, oy, gs.size);
        TextMark mark;
        mark.offset = out_.text.size();
        mark.length = text.size();
        double xs[4], ys[4];
        double s = gs.size;
        // All four corners are transformed and their extremes taken, because on turned text no
        // fixed corner is the lowest or leftmost.
        rm.apply(0, f.descent() * s, xs[0], ys[0]);
        rm.apply(w0 * s, f.descent() * s, xs[1], ys[1]);
        rm.apply(0, f.ascent() * s, xs[2], ys[2]);
        rm.apply(w0 * s, f.ascent() * s, xs[3], ys[3]);
        mark.llx = std::min({xs[0], xs[1], xs[2], xs[3]});
        mark.urx = std::max({xs[0], xs[1], xs[2], xs[3]});
        mark.lly = std::min({ys[0], ys[1], ys[2], ys[3]});
        mark.ury = std::max({ys[0], ys[1], ys[2], ys[3]});
        out_.text += text;
        out_.marks.push_back(mark);
      }
      // A width of 0.5 at size 12 with a character spacing of 1 advances by 0.5 * 12 + 1 = 7.
      double tx = (w0 * gs.size + gs.tc + (f.isWordSpace(code) ? gs.tw : 0)) * gs.th;
      if (std::isfinite(tx)) tm = Matrix{1, 0, 0, 1, tx, 0}.times(tm);
      // The end point includes character and word spacing, so widely spaced letters are not taken
      // for separate words.
      Matrix after = Matrix{gs.th, 0, 0, 1, 0, gs.ts}.times(tm).times(gs.ctm);
      after.apply(0, 0, endX_, endY_);
      dirX_ = rm.a;
      dirY_ = rm.b;
      // The font size as it appears on the page: size 1 under a text matrix scaled by 12 counts as
      // 12, just like size 12 under the identity.
      scale_ = std::hypot(rm.c, rm.d) * std::abs(gs.size);
      if (!(scale_ > 0)) scale_ = std::abs(gs.size);
      if (text.empty() == false) lastWasSpace_ = text.back() == ' ' || text.back() == '\n';
    }
  }

  // Inserts a space or a line break before a glyph at (x, y) when the layout has a gap.
  void separate(const Matrix&, double x, double y, double) {
    // No separator goes at the very start or after text that already ends in a space or line
    // break.
    if (out_.text.empty() || lastWasSpace_) return;
    double len = std::hypot(dirX_, dirY_);
    if (!(len > 0) || !(scale_ > 0)) return;
    double ux = dirX_ / len, uy = dirY_ / len;
    double dx = x - endX_, dy = y - endY_;
    // The gap is split into a part along the writing direction and a part across it, so the rules
    // also hold for turned text.
    double along = dx * ux + dy * uy;
    double perp = -dx * uy + dy * ux;
    // At an effective size of 12, more than 6 points off the line or more than 18 backwards starts
    // a new line, and over 1.8 forwards gives a space. A small rise for a superscript stays within
    // the line.
    if (std::abs(perp) > 0.5 * scale_ || along < -1.5 * scale_) {
      out_.text += '\n';
      lastWasSpace_ = true;
    } else if (along > 0.15 * scale_) {
      out_.text += ' ';
      lastWasSpace_ = true;
    }
  }

  FontCache& cache_;
  PageText& out_;
  std::set<QPDFObjGen> active_;
  std::map<QPDFObjGen, std::shared_ptr<const ContentStream>> forms_;
  size_t formBytes_ = 0;
  size_t glyphs_ = 0;
  size_t ops_ = 0;
  size_t formDraws_ = 0;
  // End point, direction and size of the last glyph, in page coordinates; separate measures the
  // next glyph against them.
  double endX_ = 0, endY_ = 0, dirX_ = 1, dirY_ = 0, scale_ = 0;
  bool lastWasSpace_ = false;
};

}  // namespace

// Indirect fonts are kept by object number and generation, so a cache must serve one document
// only. A direct dictionary has no such identity and is loaded each time, as are new fonts once
// 4096 are held.
std::shared_ptr<const Font> FontCache::get(QPDFObjectHandle fontDict) {
  QPDFObjGen og = fontDict.getObjGen();
  if (og.isIndirect()) {
    if (auto it = fonts_.find(og); it != fonts_.end()) return it->second;
  }
  auto f = Font::Load(fontDict);
  if (og.isIndirect() && fonts_.size() < 4096) fonts_.emplace(og, f);
  return f;
}

// Takes inherited resources into account. The empty dictionary returned otherwise makes font and
// form lookups find nothing instead of failing.
QPDFObjectHandle PageResources(QPDFPageObjectHelper page) {
  try {
    auto r = page.getAttribute("/Resources", false);
    if (r.isDictionary()) return r;
  } catch (const std::exception&) {
  }
  return QPDFObjectHandle::newDictionary();
}

// Joins the decoded content streams of a page into one. A page without contents gives an empty
// string.
Result<std::string> PageContentBytes(QPDFPageObjectHelper page) {
  try {
    auto contents = page.getObjectHandle().getKey("/Contents");
    std::string out;
    auto add = [&](QPDFObjectHandle s) -> Result<void> {
      if (!s.isStream()) return {};
      std::string part;
      // Each stream may use only what is left of the page's limit. The min keeps the unsigned
      // subtraction from wrapping around.
      if (!ReadStreamBounded(s, part, kMaxContentBytes - std::min(out.size(), kMaxContentBytes))) {
        if (part.size() + out.size() >= kMaxContentBytes) return fail("page content is too large");
        return fail("page content stream cannot be decoded");
      }
      // Keeps the last token of one stream apart from the first of the next, as "1" and "0" would
      // otherwise read as 10.
      if (!out.empty()) out += '\n';
      out += part;
      return {};
    };
    if (contents.isArray()) {
      int n = contents.getArrayNItems();
      if (n > 100000) return fail("page has too many content streams");
      for (int i = 0; i < n; i++)
        if (auto r = add(contents.getArrayItem(i)); !r) return fail(r.error());
    } else if (auto r = add(contents); !r) {
      return fail(r.error());
    }
    return out;
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

// Passing a cache lets pages of one document share their loaded fonts; without one, fonts are kept
// for this call only.
Result<PageText> ExtractPageText(QPDFPageObjectHelper page, FontCache* cache) {
  FontCache local;
  if (!cache) cache = &local;
  auto content = PageContentBytes(page);
  if (!content) return fail(content.error());
  PageText out;
  try {
    Extractor ex(*cache, out);
    // Starting from the identity gives marks in the page's own user space, before any page
    // rotation.
    ex.run(*content, PageResources(page), Matrix{}, 0);
  } catch (const std::exception& e) {
    return fail(std::string("extracting page text: ") + e.what());
  }
  return out;
}

}  // namespace tess::pdf::reader

/*
 * Rewrites visible text in a page's own content stream. The page is first extracted with its
 * layout, to tell whether the search text is there, and then its stream is parsed into tokens.
 * Each string operand becomes a chunk decoded with the font in effect, and the replacement works
 * on these chunks and their joined text. Changed chunks are encoded back into their tokens, and
 * the serialised stream becomes the new /Contents. The page is written only in that last step, so
 * an error before it leaves the page as it was.
 */
#include "pdf/reader/text_replace.hpp"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>

#include "pdf/reader/content.hpp"
#include "pdf/reader/log.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/reader/text.hpp"

namespace tess::pdf::reader {

namespace {

// Inserted text is not searched again, because the scan resumes after the match in s. An empty
// from has to return early: it would match at pos without advancing, and the loop would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// Works byte by byte, which suits ASCII chars: UTF-8 sequences of several bytes contain no byte
// below 0x80.
std::string removeChars(std::string s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

std::string flate(const std::string& data) {
  Pl_Buffer buf("content");
  Pl_Flate deflate("deflate", &buf, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // finish() flushes the deflater into buf, and the buffer may be fetched only after that.
  deflate.finish();
  auto b = buf.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Gives a null object for a non-dictionary or when qpdf throws, so lookups can be nested and only
// the final result needs a check.
QPDFObjectHandle dictKey(QPDFObjectHandle d, const std::string& k) {
  try {
    if (d.isDictionary()) return d.getKey(k);
  } catch (const std::exception&) {
  }
  return QPDFObjectHandle::newNull();
}

}  // namespace

// All offsets are bytes. With chunks "Dear {{NA" (idx 0) and "ME}}, " (idx 9), "{{NAME}}" is found
// at 5. The first chunk holds 4 of its 8 bytes and becomes "Dear Alice"; the other 4 are cut from
// the front of the second, which leaves ", ".
int textChunks::replace(std::string_view search, std::string_view replacement) {
  if (search.empty()) return 0;
  // The occurrences in the running text, left to right, not overlapping.
  std::vector<size_t> matches;
  for (size_t p = text.find(search); p != std::string::npos; p = text.find(search, p + search.size()))
    matches.push_back(p);
  // Rewritten from the last to the first, so that the offsets of the earlier ones still hold:
  // a rewrite only changes the text at and after its own occurrence.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    size_t p = *it;
    size_t ci = 0;
    for (; ci < chunks.size(); ci++) {
      const auto& c = chunks[ci];
      // An empty chunk covers no offset, so it is never picked as the start of a match.
      if (c.idx <= p && p < c.idx + c.val.size()) break;
    }
    if (ci == chunks.size()) continue;
    // Chunks keep their first-collected offsets; a later occurrence may have shortened or
    // lengthened a chunk only after p, and earlier chunks are untouched so far.
    auto& c = chunks[ci];
    size_t off = p - c.idx;
    size_t inChunk = std::min(search.size(), c.val.size() - off);
    size_t rest = search.size() - inChunk;
    c.val = c.val.substr(0, off) + std::string(replacement) + c.val.substr(off + inChunk);
    c.changed = true;
    // The cut runs on through as many chunks as the match covers. Chunks without text are passed
    // over unmarked, so their tokens keep their bytes.
    for (size_t di = ci + 1; rest > 0 && di < chunks.size(); di++) {
      auto& d = chunks[di];
      if (d.val.empty()) continue;
      size_t cut = std::min(rest, d.val.size());
      d.val.erase(0, cut);
      d.changed = true;
      rest -= cut;
    }
  }
  text = replaceAll(text, search, replacement);
  return int(matches.size());
}

Result<SearchReplaceResult> SearchReplacePageText(const Context& ctx, QPDFPageObjectHelper page,
                                                  std::string_view searchIn, std::string_view replacement) {
  SearchReplaceResult result;
  std::string search(searchIn);
  FontCache fonts;
  auto extracted = ExtractPageText(page, &fonts);
  if (!extracted) return fail(extracted.error());
  Log(ctx, LogLevel::Debug, "High-level extracted text from page", {{"text", extracted->text}});
  // A miss here only leads to a warning, and none if the texts agree once whitespace is
  // normalised. The search in the chunks still goes ahead.
  if (extracted->text.find(search) == std::string::npos) {
    auto ns = NormalizeWhitespace(search);
    if (NormalizeWhitespace(extracted->text).find(ns) == std::string::npos)
      Log(ctx, LogLevel::Warn, "Text placeholder not found in page content (after normalization)",
          {{"search", search}, {"normalizedSearch", ns}});
  }

  auto content = PageContentBytes(page);
  if (!content) return fail(content.error());
  auto cs = ContentStream::Parse(*content);
  if (!cs) return fail(cs.error());

  // Collect the chunks. The font follows the graphics state (q/Q restore it).
  textChunks tc;
  QPDFObjectHandle resources = PageResources(page);
  std::shared_ptr<const Font> font;
  std::vector<std::shared_ptr<const Font>> saved;
  // Numbers in a TJ array are skipped here, so kerning does not split a match. Without a font the
  // raw bytes stand in for the text, and the encoding step below writes them back the same way.
  auto collect = [&](const Operand& o) {
    if (o.kind != Operand::Kind::String) return;
    textChunk c;
    c.font = font;
    c.token = o.token;
    if (font) {
      for (const auto& code : font->codes(o.value)) {
        std::string t;
        if (font->toUnicode(code, t)) c.val += t;
        else result.undecodable++;
      }
    } else {
      c.val = o.value;
    }
    // The offset must be taken before the text grows: "Hello " and "world" get 0 and 6.
    c.idx = tc.text.size();
    tc.text += c.val;
    tc.chunks.push_back(std::move(c));
  };
  int warnedDecode = result.undecodable;
  for (const auto& op : cs->operations()) {
    const auto& o = op.operands;
    if (op.op == "q") {
      if (saved.size() < 256) saved.push_back(font);
    } else if (op.op == "Q") {
      // A Q without a saved font keeps the current one, so unbalanced content cannot pop an empty
      // stack.
      if (!saved.empty()) {
        font = saved.back();
        saved.pop_back();
      }
    } else if (op.op == "Tf") {
      // A Tf that is malformed or names an unknown font leaves the previous font in effect.
      if (o.size() != 2) {
        Log(ctx, LogLevel::Debug, "Invalid: Tf with invalid set of parameters - skip");
      } else if (o[0].kind != Operand::Kind::Name) {
        Log(ctx, LogLevel::Debug, "ERROR: could not get font name");
      } else {
        auto f = dictKey(dictKey(resources, "/Font"), "/" + o[0].value);
        if (!f.isDictionary()) Log(ctx, LogLevel::Debug, "ERROR: font not found", {{"font_name", o[0].value}});
        else font = fonts.get(f);
      }
    } else if (op.op == "Tj" || op.op == "'") {
      if (o.size() == 1) collect(o[0]);
      else Log(ctx, LogLevel::Debug, "Invalid: Tj/' with invalid set of parameters - skip");
    } else if (op.op == "\"") {
      // The string is the last operand; the two before it are word and character spacing.
      if (o.size() == 3) collect(o[2]);
      else Log(ctx, LogLevel::Debug, "Invalid: '' with invalid set of parameters - skip");
    } else if (op.op == "TJ") {
      if (o.size() == 1) {
        if (o[0].kind == Operand::Kind::Array)
          for (const auto& item : o[0].items) collect(item);
      } else {
        Log(ctx, LogLevel::Debug, "Invalid: TJ with invalid set of parameters - skip");
      }
    }
  }
  if (result.undecodable > warnedDecode)
    Log(ctx, LogLevel::Warn, "WARN: some charcodes could not be decoded.", {{"decoded", tc.text}});
  Log(ctx, LogLevel::Debug, "Low-level extracted text from page", {{"text", tc.text}});

  // The extracted text has spaces and line breaks added from the layout, so a search text copied
  // from it may not occur in the raw strings. Line breaks are dropped first, and only if that
  // fails the spaces after commas and colons: "Name: A,\nB" becomes "Name: A,B", then "Name:A,B".
  // If the last form is missing too, replace() returns 0.
  if (extracted->text.find(search) != std::string::npos && tc.text.find(search) == std::string::npos) {
    std::string adjusted = removeChars(search, "\n\r");
    if (tc.text.find(adjusted) == std::string::npos)
      adjusted = replaceAll(replaceAll(adjusted, ", ", ","), ": ", ":");
    Log(ctx, LogLevel::Debug, "Adjusted search text for low-level match", {{"original", search}, {"adjusted", adjusted}});
    search = adjusted;
  }
  result.occurrences = tc.replace(search, replacement);

  // Encode the rewritten chunks back into their tokens.
  auto& tokens = cs->tokens();
  for (const auto& c : tc.chunks) {
    if (!c.changed || c.token >= tokens.size()) continue;
    std::string bytes;
    if (c.font) {
      int failed = 0;
      // The whole chunk is encoded again, not just the replacement, so the failures counted are
      // those of the full string.
      bytes = c.font->encode(c.val, failed);
      if (failed > 0) {
        result.unencodable += failed;
        Log(ctx, LogLevel::Warn, "WARN: some runes could not be encoded.", {{"text", c.val}});
      }
    } else {
      bytes = c.val;
    }
    // A rewritten string is stored in literal form, even if it was a hex string before.
    tokens[c.token].raw = LiteralString(bytes);
  }

  try {
    QPDF* owner = page.getObjectHandle().getOwningQPDF();
    if (!owner) return fail("page does not belong to a document");
    // A new stream is made and the old ones are not edited, so another page that refers to them
    // keeps its content. The null decode parameters mean Flate without a predictor.
    auto stream = QPDFObjectHandle::newStream(owner);
    stream.replaceStreamData(flate(cs->Serialize()), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    page.getObjectHandle().replaceKey("/Contents", stream);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return result;
}

}  // namespace tess::pdf::reader

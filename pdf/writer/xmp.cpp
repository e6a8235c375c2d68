/*
 * Rewrites chosen properties inside an XMP packet by editing its text rather than parsing and
 * reserialising it, so bytes outside the edits survive. scanTags turns the packet into tags with
 * byte offsets; UpdateXmpPacket walks them once, checks nesting, collects the spans to cut plus
 * one insertion, and applies them to a copy. The kProperties table ties an XmpInfo field to its
 * namespace, name and written shape. syncXmpWithInfo works on the whole document: it decodes the
 * metadata stream, runs the update with the values from XmpInfo::FromInfo and swaps in a new
 * stream when the text changed.
 */
#include "pdf/writer/xmp.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "pdf/writer/incremental.hpp"

namespace tess::pdf::writer {

namespace {

// Namespaces are compared as exact text with the xmlns values in the packet, so a URI that differs
// by one character counts as another schema.
constexpr std::string_view kRdfNS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kDcNS = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kPdfNS = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kXmpNS = "http://ns.adobe.com/xap/1.0/";

// ---- a small XML scanner: tags with their attributes and byte spans, nothing else ----

struct Attr {
  std::string name;
  std::string value;  // raw (still escaped)
  std::size_t begin = 0, end = 0;  // from the whitespace before the name to after the closing quote
};

struct Tag {
  // Start is the default; scanTags changes it to End on a leading slash and to Empty on a closing
  // "/>".
  enum Kind { Start, End, Empty } kind = Start;
  // The name as written, prefix included. Start and end tags are paired by this exact text.
  std::string name;
  std::size_t begin = 0, end = 0;  // from "<" to after ">"
  std::vector<Attr> attrs;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks from one "<" to the next and returns the tags in document order, passing over the text
// between them. Only the syntax of single tags is checked here; whether they nest properly is left
// to UpdateXmpPacket. An unterminated construct is an error, because offsets behind it would mean
// nothing.
Result<std::vector<Tag>> scanTags(std::string_view s) {
  std::vector<Tag> tags;
  std::size_t i = 0;
  // Searches from i and moves it past the terminator; on a miss i stays where it is and the caller
  // fails.
  auto skipTo = [&](std::string_view end) -> bool {
    auto at = s.find(end, i);
    if (at == std::string_view::npos) return false;
    i = at + end.size();
    return true;
  };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    std::string_view rest = s.substr(i);
    // Comments, CDATA sections and processing instructions may hold text that looks like tags.
    // They are skipped whole before the general case, so that such text is not taken for a
    // property.
    if (rest.starts_with("<!--")) {
      if (!skipTo("-->")) return fail("xmp: unterminated comment");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skipTo("]]>")) return fail("xmp: unterminated CDATA section");
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skipTo("?>")) return fail("xmp: unterminated processing instruction");
      continue;
    }
    // Has to follow the comment and CDATA tests: both also begin with "<!" and would end at their
    // first ">" here.
    if (rest.starts_with("<!")) {
      if (!skipTo(">")) return fail("xmp: unterminated declaration");
      continue;
    }
    Tag t;
    t.begin = i;
    std::size_t p = i + 1;
    if (p < s.size() && s[p] == '/') {
      t.kind = Tag::End;
      ++p;
    }
    std::size_t nameStart = p;
    while (p < s.size() && !isSpace(s[p]) && s[p] != '/' && s[p] != '>') ++p;
    t.name = std::string(s.substr(nameStart, p - nameStart));
    if (t.name.empty()) return fail("xmp: tag without a name");
    for (;;) {
      // Kept so that the attribute's span can start at the whitespace before it, which lets a cut
      // take that gap along. It also shows below whether there was any whitespace.
      std::size_t wsStart = p;
      while (p < s.size() && isSpace(s[p])) ++p;
      if (p >= s.size()) return fail("xmp: unterminated tag");
      if (s[p] == '>') {
        ++p;
        break;
      }
      if (s[p] == '/' && t.kind == Tag::Start) {
        if (p + 1 >= s.size() || s[p + 1] != '>') return fail("xmp: malformed empty tag");
        t.kind = Tag::Empty;
        p += 2;
        break;
      }
      if (t.kind == Tag::End) return fail("xmp: attribute in an end tag");
      // p has not moved, so nothing separates this attribute from the value before it, as in
      // a="1"b="2".
      if (p == wsStart) return fail("xmp: attributes not separated");
      Attr a;
      a.begin = wsStart;
      std::size_t an = p;
      while (p < s.size() && !isSpace(s[p]) && s[p] != '=' && s[p] != '>' && s[p] != '/') ++p;
      a.name = std::string(s.substr(an, p - an));
      while (p < s.size() && isSpace(s[p])) ++p;
      if (a.name.empty() || p >= s.size() || s[p] != '=') return fail("xmp: malformed attribute");
      ++p;
      while (p < s.size() && isSpace(s[p])) ++p;
      if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) return fail("xmp: unquoted attribute value");
      char quote = s[p++];
      // Looks for the same quote that opened the value, so the other kind of quote, or a ">", may
      // stand inside it.
      auto close = s.find(quote, p);
      if (close == std::string_view::npos) return fail("xmp: unterminated attribute value");
      a.value = std::string(s.substr(p, close - p));
      p = close + 1;
      a.end = p;
      t.attrs.push_back(std::move(a));
    }
    t.end = p;
    i = p;
    tags.push_back(std::move(t));
  }
  return tags;
}

// Splits at the first colon: dc:title gives "dc" and "title", and a name without a colon gives an
// empty prefix. The results are views into qname, which must outlive them.
std::pair<std::string_view, std::string_view> splitName(std::string_view qname) {
  auto colon = qname.find(':');
  if (colon == std::string_view::npos) return {"", qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// ---- the properties ----

enum class Form { Simple, Alt, Seq, Date };

struct Property {
  std::string_view ns;
  std::string_view prefix;  // the prefix written
  std::string_view local;
  Form form;
  // A pointer to member, so that one loop can read the matching field of an XmpInfo as
  // info.*field.
  std::optional<std::string> XmpInfo::*field;
};

// The order here is the order in which the new description lists the properties. modDate stands in
// two rows, so this one field yields two written values.
constexpr Property kProperties[] = {
    {kDcNS, "dc", "title", Form::Alt, &XmpInfo::title},
    {kDcNS, "dc", "creator", Form::Seq, &XmpInfo::author},
    {kDcNS, "dc", "description", Form::Alt, &XmpInfo::subject},
    {kPdfNS, "pdf", "Keywords", Form::Simple, &XmpInfo::keywords},
    {kPdfNS, "pdf", "Producer", Form::Simple, &XmpInfo::producer},
    {kXmpNS, "xmp", "CreatorTool", Form::Simple, &XmpInfo::creator},
    {kXmpNS, "xmp", "CreateDate", Form::Date, &XmpInfo::creationDate},
    {kXmpNS, "xmp", "ModifyDate", Form::Date, &XmpInfo::modDate},
    {kXmpNS, "xmp", "MetadataDate", Form::Date, &XmpInfo::modDate},
};

// Text content for XML: markup characters escaped; characters XML 1.0 cannot carry at all
// become U+FFFD.
std::string xmlText(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // An XML parser turns a literal carriage return into a line feed; as a character reference
      // it survives the round trip.
      case '\r': out += "&#xD;"; break;
      default:
        // Without the cast, bytes from 0x80 up could be negative where char is signed, would pass
        // for control characters and would break UTF-8 sequences.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

XmpInfo XmpInfo::FromInfo(QPDFObjectHandle info) {
  XmpInfo x;
  // Without a dictionary no field is set, and UpdateXmpPacket then has nothing to write.
  if (!info.isDictionary()) return x;
  auto get = [&](const char* key) -> std::optional<std::string> {
    QPDFObjectHandle v = info.getKey(key);
    // An entry that is missing or not a string counts as absent, which leaves its XMP property
    // alone. An empty text is a value and is written as an empty property.
    if (!v.isString()) return std::nullopt;
    return v.getUTF8Value();
  };
  x.title = get("/Title");
  x.author = get("/Author");
  x.subject = get("/Subject");
  x.keywords = get("/Keywords");
  x.producer = get("/Producer");
  x.creator = get("/Creator");
  x.creationDate = get("/CreationDate");
  x.modDate = get("/ModDate");
  return x;
}

std::optional<std::string> xmpDateOfPdfDate(std::string_view d) {
  if (d.starts_with("D:")) d.remove_prefix(2);
  // At most 14 digits are taken, down to the seconds. A fifteenth digit falls into the zone part
  // and is refused there.
  std::size_t n = 0;
  while (n < d.size() && n < 14 && d[n] >= '0' && d[n] <= '9') ++n;
  // The year needs four digits and each further field two, so an odd count means a field was cut
  // short: 13 digits give no date.
  if (n < 4 || n % 2 != 0) return std::nullopt;
  std::string_view digits = d.substr(0, n), zone = d.substr(n);
  std::string out(digits.substr(0, 4));
  if (n >= 6) out += fmt::format("-{}", digits.substr(4, 2));
  if (n >= 8) out += fmt::format("-{}", digits.substr(6, 2));
  std::string tz;
  if (!zone.empty()) {
    if (zone == "Z" || zone == "Z00'00'" || zone == "Z00'00") {
      tz = "Z";
    } else if (zone[0] == '+' || zone[0] == '-') {
      std::string_view z = zone.substr(1);
      std::string_view hh = z.substr(0, std::min<std::size_t>(2, z.size()));
      if (hh.size() != 2 || !allDigits(hh)) return std::nullopt;
      z.remove_prefix(2);
      if (z.starts_with('\'')) z.remove_prefix(1);
      // The offset's minutes may be missing, so +02 becomes +02:00. The apostrophes are optional
      // too, but text left over after them rejects the whole date.
      std::string_view mm = "00";
      if (!z.empty()) {
        mm = z.substr(0, std::min<std::size_t>(2, z.size()));
        if (mm.size() != 2 || !allDigits(mm)) return std::nullopt;
        z.remove_prefix(2);
        if (z.starts_with('\'')) z.remove_prefix(1);
      }
      if (!z.empty()) return std::nullopt;
      tz = fmt::format("{}{}:{}", zone[0], hh, mm);
    } else {
      return std::nullopt;
    }
  }
  // A zone forces a time of day even on a bare date. For D:2024+01'00' n is 4, so "-01-01" fills
  // in month and day, "T00:00" follows, and the result is 2024-01-01T00:00+01:00. With n = 10 only
  // the minutes default to 00.
  if (n >= 10 || !tz.empty()) {
    // XMP needs hours and minutes before a zone; a day is needed before a time.
    if (n < 8) out += n < 6 ? "-01-01" : "-01";
    out += fmt::format("T{}:{}", n >= 10 ? digits.substr(8, 2) : "00", n >= 12 ? digits.substr(10, 2) : "00");
    if (n >= 14) out += fmt::format(":{}", digits.substr(12, 2));
    out += tz;
  }
  return out;
}

// The checks are done before the first edit is applied, and the edits go to a copy, so a failure
// leaves no half-changed packet behind.
Result<std::string> UpdateXmpPacket(std::string_view xmp, const XmpInfo& info) {
  auto tags = scanTags(xmp);
  if (!tags) return fail(tags.error());

  // Prefixes bound to each namespace anywhere in the packet (scoping is not followed: a prefix
  // that is bound to a namespace somewhere counts as that namespace's everywhere).
  std::map<std::string, std::set<std::string>, std::less<>> prefixesOf;
  for (const Tag& t : *tags) {
    for (const Attr& a : t.attrs) {
      if (a.name.starts_with("xmlns:")) prefixesOf[a.value].insert(a.name.substr(6));
    }
  }
  auto bound = [&](std::string_view prefix, std::string_view ns) {
    auto it = prefixesOf.find(ns);
    return it != prefixesOf.end() && it->second.contains(std::string(prefix));
  };
  auto isRdf = [&](std::string_view qname, std::string_view local) {
    auto [p, l] = splitName(qname);
    return l == local && bound(p, kRdfNS);
  };

  // The values to write: the properties whose Info entry is there (and, for dates, readable).
  std::vector<std::pair<const Property*, std::string>> values;
  for (const Property& prop : kProperties) {
    const auto& v = info.*prop.field;
    if (!v) continue;
    if (prop.form == Form::Date) {
      // An unreadable date is no error. It is left out of values, and because target looks only
      // there, the old property stays.
      auto d = xmpDateOfPdfDate(*v);
      if (!d) continue;
      values.emplace_back(&prop, *d);
    } else {
      values.emplace_back(&prop, *v);
    }
  }
  // Ties removal to writing: a property is cut only when values holds its replacement.
  auto target = [&](std::string_view qname) {
    auto [p, l] = splitName(qname);
    for (const auto& [prop, _] : values) {
      if (l == prop->local && bound(p, prop->ns)) return true;
    }
    return false;
  };

  struct Edit {
    std::size_t begin, end;
    std::string text;
  };
  std::vector<Edit> edits;
  // Start tags not yet closed, innermost last. The pointers lead into *tags, which must not grow
  // or move during the walk.
  std::vector<const Tag*> open;
  constexpr std::size_t kNone = std::string_view::npos;
  // While this is set, tags inside the element are checked for nesting only, so no edit can fall
  // within the span of another.
  std::size_t removingFrom = kNone;  // the begin of a property element being removed
  // The stack size before the element was pushed. The end tag that brings the stack back to this
  // size closes it, even when elements of the same name are nested inside.
  std::size_t removingDepth = 0;
  std::optional<std::string> about;
  std::optional<std::size_t> rdfEnd;
  std::string rdfQName;
  // Removal takes the whitespace before a tag with it.
  auto withSpaceBefore = [&](std::size_t begin) {
    while (begin > 0 && isSpace(xmp[begin - 1])) --begin;
    return begin;
  };
  for (const Tag& t : *tags) {
    if (t.kind == Tag::End) {
      if (open.empty() || open.back()->name != t.name) return fail("xmp: mismatched end tag");
      open.pop_back();
      if (removingFrom != kNone && open.size() == removingDepth) {
        edits.push_back({withSpaceBefore(removingFrom), t.end, ""});
        removingFrom = kNone;
      }
      // Only the first closing rdf:RDF counts. The insertion point lies before the whitespace in
      // front of it, so that whitespace ends up behind the new description. A self-closing rdf:RDF
      // has no end tag and leads to the error below.
      if (removingFrom == kNone && isRdf(t.name, "RDF") && !rdfEnd) {
        rdfEnd = withSpaceBefore(t.begin);
        rdfQName = t.name;
      }
      continue;
    }
    if (removingFrom == kNone) {
      // An element counts as a property only directly under an rdf:Description; the same name
      // deeper in some other structure is kept.
      const bool inDescription = !open.empty() && isRdf(open.back()->name, "Description");
      if (inDescription && target(t.name)) {
        if (t.kind == Tag::Empty) {
          edits.push_back({withSpaceBefore(t.begin), t.end, ""});
        } else {
          removingFrom = t.begin;
          removingDepth = open.size();
        }
      } else if (isRdf(t.name, "Description")) {
        for (const Attr& a : t.attrs) {
          // The first rdf:about found is reused for the new description, so that it speaks of the
          // same resource. Without one the value is empty.
          if (isRdf(a.name, "about") && !about) about = a.value;
          if (target(a.name)) edits.push_back({a.begin, a.end, ""});
        }
      }
    }
    // Empty tags are not pushed, since no end tag will come to pop them.
    if (t.kind == Tag::Start) open.push_back(&t);
  }
  if (!open.empty() || removingFrom != kNone) return fail("xmp: unclosed element");
  if (!rdfEnd) return fail("xmp: no rdf:RDF element");
  // Comes after the checks on purpose: a malformed packet fails even when there is nothing to
  // write.
  if (values.empty()) return std::string(xmp);

  // The new description, with the namespaces it uses declared on itself.
  std::string desc = fmt::format("\n<rdf:Description rdf:about=\"{}\"", about.value_or(""));
  // The new block uses the rdf prefix throughout. Where the packet's closing tag is, say, r:RDF,
  // that prefix may be unbound here, so the block declares it itself.
  if (rdfQName != "rdf:RDF") desc += fmt::format(" xmlns:rdf=\"{}\"", kRdfNS);
  std::set<std::string_view> declared;
  for (const auto& [prop, _] : values) {
    // insert tells whether the prefix is new, so dc is declared once even when title, creator and
    // description are all written.
    if (declared.insert(prop->prefix).second) desc += fmt::format(" xmlns:{}=\"{}\"", prop->prefix, prop->ns);
  }
  desc += ">\n";
  for (const auto& [prop, value] : values) {
    std::string v = xmlText(value);
    std::string name = fmt::format("{}:{}", prop->prefix, prop->local);
    switch (prop->form) {
      case Form::Alt:
        desc += fmt::format(" <{0}><rdf:Alt><rdf:li xml:lang=\"x-default\">{1}</rdf:li></rdf:Alt></{0}>\n", name, v);
        break;
      case Form::Seq:
        desc += fmt::format(" <{0}><rdf:Seq><rdf:li>{1}</rdf:li></rdf:Seq></{0}>\n", name, v);
        break;
      default:
        desc += fmt::format(" <{0}>{1}</{0}>\n", name, v);
    }
  }
  desc += "</rdf:Description>\n";
  // Begin and end are equal, which makes this edit a pure insertion.
  edits.push_back({*rdfEnd, *rdfEnd, desc});

  // Works from the highest offset down. A replacement shifts only the text behind it, so the
  // offsets still to be used remain those of the original packet.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  std::string out(xmp);
  for (const Edit& e : edits) out.replace(e.begin, e.end - e.begin, e.text);
  return out;
}

Result<bool> syncXmpWithInfo(QPDF& qpdf, QPDFObjectHandle info, IncrementalUpdate* upd) {
  try {
    QPDFObjectHandle root = qpdf.getRoot();
    QPDFObjectHandle md = root.getKey("/Metadata");
    if (!md.isStream()) return false;
    std::string packet;
    // Has its own try block because a decoding failure means "not rewritten", while an exception
    // elsewhere in this function becomes an error.
    try {
      auto buf = md.getStreamData(qpdf_dl_all);
      packet.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    } catch (const std::exception&) {
      return false;  // a packet that cannot be decoded stays as it is
    }
    auto updated = UpdateXmpPacket(packet, XmpInfo::FromInfo(info));
    if (!updated) return false;
    // Equal text ends here, before a new object is made or the catalog is put into the update.
    if (*updated == packet) return false;
    // The packet goes into a new stream object and the old one is left untouched; the catalog is
    // the existing object that changes.
    QPDFObjectHandle stream = qpdf.newStream(*updated);
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", stream);
    // Must follow replaceKey, so that the catalog handed over already points at the new stream.
    // With a null upd only the document in memory changes.
    if (upd != nullptr) upd->Put(root);
    return true;
  } catch (const std::exception& e) {
    return fail(fmt::format("updating xmp metadata: {}", e.what()));
  }
}

}  // namespace tess::pdf::writer

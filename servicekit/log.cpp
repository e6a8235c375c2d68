/*
 * Turns log calls into key=value lines or queued records and holds the logger that the whole
 * process shares. Logger::Log stamps a record and passes it to a handler, which renders it as
 * text, adds context values, forwards it to several handlers or puts a copy in a queue. The text
 * handlers share appendAttr and Quote, so their attributes follow one syntax. WithAttrs and
 * WithGroup build new handlers and leave the old one as it was. The default handler, its level
 * hint and the bridge flag are separate atomics, and the order in which SetDefault and
 * ResetDefault change them matters.
 */
#include "servicekit/log.hpp"

#include <atomic>
#include <ctime>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/time.hpp"

namespace tess::servicekit::log {

// ---- levels and values ----

std::string LevelString(Level level) {
  // The format {:+d} prints the sign for positive offsets too, so level 5 becomes "WARN+1" and
  // level -1 becomes "DEBUG+3".
  auto named = [](const char* name, int offset) {
    if (offset == 0) return std::string(name);
    return fmt::format("{}{:+d}", name, offset);
  };
  // The tests run upwards, so the first threshold above the level selects the name below it.
  // Levels under LevelDebug also end here and get a negative offset.
  if (level < LevelInfo) return named("DEBUG", level - LevelDebug);
  if (level < LevelWarn) return named("INFO", level - LevelInfo);
  if (level < LevelError) return named("WARN", level - LevelWarn);
  return named("ERROR", level - LevelError);
}

Value::Value(std::vector<Attr> group) : v_(std::move(group)) {}

// ---- writers ----

void FileWriter::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  // Write and flush share one lock, so lines that threads send through the same writer do not mix.
  std::fwrite(text.data(), 1, text.size(), f_);
  std::fflush(f_);
}

WriterPtr StdoutWriter() {
  // The local static gives all callers the same writer and with it the same mutex. Two writers on
  // one stream would not exclude each other.
  static const WriterPtr w = std::make_shared<FileWriter>(stdout);
  return w;
}

WriterPtr StderrWriter() {
  static const WriterPtr w = std::make_shared<FileWriter>(stderr);
  return w;
}

void StringWriter::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  buf_.append(text);
}

std::string StringWriter::Str() const {
  std::lock_guard lock(mu_);
  return buf_;
}

std::string StringWriter::Take() {
  std::lock_guard lock(mu_);
  std::string out;
  // Swapping under the lock means that text written at the same time lands either in this result
  // or in the next one, never in both.
  out.swap(buf_);
  return out;
}

// ---- quoting ----

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or -1 and 1 for
// an invalid sequence (overlong forms, surrogates and values above U+10FFFF included).
std::pair<std::int32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  // The caller must pass i < s.size(). Example: the bytes C3 A9 give r = 0x03 from the first byte,
  // then (0x03 << 6) | 0x29 = 0xE9, with length 2.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n;
  std::int32_t r, min;
  // The lead byte sets the length n, the first payload bits and min, the smallest code point that
  // needs n bytes. The final check uses min to reject overlong forms: C0 80 decodes to 0, which is
  // below 0x80.
  if ((b0 & 0xe0) == 0xc0) {
    n = 2, r = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3, r = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    // Stray continuation bytes (0x80 to 0xBF) and lead bytes from 0xF8 upwards end here.
    return {-1, 1};
  }
  // A sequence cut off by the end of the text counts as one bad byte, so the caller moves on by
  // one and looks at the remaining bytes separately. This check also keeps the loop below inside
  // the string.
  if (i + n > s.size()) return {-1, 1};
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {-1, 1};
    r = (r << 6) | (b & 0x3f);
  }
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {-1, 1};
  return {r, n};
}

// Code points that are not shown as themselves: controls, format and bidi controls, line and
// paragraph separators, non-ASCII blanks, non-characters and private use.
bool isPrintRune(std::int32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x80) return true;
  if (r < 0xa0) return false;                      // C1 controls
  if (r == 0xa0 || r == 0xad) return false;        // no-break space, soft hyphen
  if (r == 0x1680 || r == 0x180e) return false;
  if (r >= 0x2000 && r <= 0x200f) return false;    // blanks, zero-width, LRM/RLM
  if (r >= 0x2028 && r <= 0x202f) return false;    // separators, bidi embeddings
  if (r >= 0x205f && r <= 0x206f) return false;    // blanks, invisible operators, bidi isolates
  if (r == 0x3000 || r == 0xfeff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;    // interlinear annotations
  // The mask ignores the lowest bit and the bits above the low 16, so the last two code points of
  // each plane match: 0x1FFFF & 0xfffe is 0xfffe.
  if ((r & 0xfffe) == 0xfffe) return false;        // non-characters U+xxFFFE/F
  if (r >= 0xfdd0 && r <= 0xfdef) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;    // private use
  if (r >= 0xf0000) return false;                  // supplementary private use
  if (r >= 0xe0000 && r <= 0xe007f) return false;  // tags
  return true;
}

// An empty text needs quotes so that the value shows as "" instead of nothing after the '='. A
// backslash alone does not force quoting: a\b is written as it is, and Quote doubles the backslash
// only when something else in the text requires quotes.
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7f) return true;
      ++i;
      continue;
    }
    auto [r, n] = decodeRune(s, i);
    // Invalid UTF-8 (negative r) forces quoting too, so that Quote can show the bad bytes as \x
    // escapes instead of passing them to the output.
    if (r < 0 || !isPrintRune(r)) return true;
    i += n;
  }
  return false;
}

void appendMaybeQuoted(std::string& out, std::string_view s) {
  if (needsQuoting(s))
    out += Quote(s);
  else
    out.append(s);
}

}  // namespace

// Walks the text by code point and copies what is printable, escaping the rest. For example, a tab
// between x and y gives "x\ty" with a backslash and a t, so the result stays on one line.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    // Here r is -1, so the raw byte is printed. Advancing by one byte lets valid text right after
    // a bad byte survive.
    if (r < 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrintRune(r)) {
      // Copies the n original bytes, so no re-encoding is needed.
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7f)
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", r);
          else if (r < 0x10000)
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", r);
          else
            fmt::format_to(std::back_inserter(out), "\\U{:08x}", r);
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

// ---- the text format ----

namespace {

// Local time as 2006-01-02T15:04:05.000-07:00 ("Z" for UTC).
void appendTimeMillis(std::string& out, Value::TimePoint tp) {
  using namespace std::chrono;
  auto sinceEpoch = tp.time_since_epoch();
  // Rounding down instead of towards zero keeps the milliseconds in 0 to 999 for times before 1970
  // as well: -0.5 s becomes second -1 plus 500 ms.
  auto secs = floor<seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // localtime_r fills the caller's own tm, whereas localtime may return a buffer shared between
  // threads.
  localtime_r(&t, &tm);
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  // The offset is in seconds east of UTC. Any local zone whose offset is zero at that moment
  // prints "Z" too.
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out.push_back('Z');
  } else {
    // The sign is taken first so that the division and remainder work on a positive number: -12600
    // gives '-', then 12600 / 3600 = 3 and 210 % 60 = 30, printed as -03:30.
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
  }
}

// Only texts that can hold arbitrary characters go through quoting; the numeric, bool, duration
// and time forms are appended directly. JSON is marshalled first and then treated as text, so an
// object such as {"a":1} comes out quoted with its inner quotes escaped.
void appendValueText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Absent: out += "<nil>"; break;
    case Value::Kind::String: appendMaybeQuoted(out, v.str()); break;
    case Value::Kind::Int: fmt::format_to(std::back_inserter(out), "{}", v.i64()); break;
    case Value::Kind::Uint: fmt::format_to(std::back_inserter(out), "{}", v.u64()); break;
    case Value::Kind::Float: fmt::format_to(std::back_inserter(out), "{}", v.f64()); break;
    case Value::Kind::Bool: out += v.boolean() ? "true" : "false"; break;
    case Value::Kind::Duration: out += FormatDuration(v.duration()); break;
    case Value::Kind::Time: appendTimeMillis(out, v.time()); break;
    case Value::Kind::Error: appendMaybeQuoted(out, v.error().text()); break;
    case Value::Kind::Json: appendMaybeQuoted(out, json::Marshal(v.json())); break;
    case Value::Kind::Group: break;  // expanded by appendAttr
  }
}

// Flattens groups by recursion, adding the group's key and a dot to the prefix. With prefix "req."
// a group "user" holding id=7 gives " req.user.id=7". A group without a key puts its members at
// the current level, and an empty group prints nothing.
void appendAttr(std::string& out, const std::string& prefix, const Attr& a) {
  if (a.value.kind() == Value::Kind::Group) {
    const auto& members = a.value.group();
    if (members.empty()) return;
    std::string inner = a.key.empty() ? prefix : prefix + a.key + ".";
    for (const auto& m : members) appendAttr(out, inner, m);
    return;
  }
  // A wholly empty attribute is dropped, while a named one without a value still prints as
  // key=<nil>.
  if (a.key.empty() && a.value.absent()) return;
  out.push_back(' ');
  // Prefix and key are quoted as one token, so a key "a b" in group g prints as "g.a b"=.
  appendMaybeQuoted(out, prefix + a.key);
  out.push_back('=');
  appendValueText(out, a.value);
}

// Ends without a blank, because appendAttr writes one in front of each attribute.
void appendHead(std::string& line, const Record& record) {
  line += "time=";
  appendTimeMillis(line, record.time);
  line += " level=";
  line += LevelString(record.level);
  line += " msg=";
  appendMaybeQuoted(line, record.message);
}

// Held by shared pointer, so the lock and the writer stay alive as long as some derived handler
// does, even after the first handler is gone.
struct TextShared {
  std::mutex mu;
  WriterPtr out;
};

// Attributes from WithAttrs are rendered once, with the prefix open at that moment, and later
// copied as text into the lines. A group opened afterwards therefore does not change them: adding
// a=1, opening g, then adding b=2 yields " a=1 g.b=2".
class TextHandler final : public Handler {
 public:
  TextHandler(std::shared_ptr<TextShared> shared, Level level, std::string preformatted, std::string groupPrefix)
      : shared_(std::move(shared)),
        level_(level),
        preformatted_(std::move(preformatted)),
        groupPrefix_(std::move(groupPrefix)) {}

  bool Enabled(const Context&, Level level) const override { return level >= level_; }
  std::optional<Level> LowestLevel() const override { return level_; }

  Result<void> Handle(const Context&, const Record& record) const override {
    std::string line;
    // This is a starting capacity, not a limit; longer lines grow the string. The line is built
    // completely before the lock is taken, so formatting in one thread does not hold up the
    // others.
    line.reserve(160);
    appendHead(line, record);
    line += preformatted_;
    for (const auto& a : record.attrs) appendAttr(line, groupPrefix_, a);
    line.push_back('\n');
    std::lock_guard lock(shared_->mu);
    shared_->out->Write(line);
    return {};
  }

  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    std::string pre = preformatted_;
    for (const auto& a : attrs) appendAttr(pre, groupPrefix_, a);
    return std::make_shared<TextHandler>(shared_, level_, std::move(pre), groupPrefix_);
  }

  HandlerPtr WithGroup(std::string name) const override {
    // An empty name opens no group; without this test the prefix would gain a stray dot.
    if (name.empty()) return std::make_shared<TextHandler>(*this);
    return std::make_shared<TextHandler>(shared_, level_, preformatted_, groupPrefix_ + name + ".");
  }

 private:
  std::shared_ptr<TextShared> shared_;
  Level level_;
  std::string preformatted_;
  std::string groupPrefix_;
};

}  // namespace

void AppendTextRecord(std::string& line, const Record& record) {
  appendHead(line, record);
  for (const auto& a : record.attrs) appendAttr(line, "", a);
}

// Each call creates its own lock. Two handlers made separately for one writer are not serialised
// here and depend on the writer's own locking.
HandlerPtr NewTextHandler(WriterPtr out, TextHandlerOptions opts) {
  auto shared = std::make_shared<TextShared>();
  shared->out = std::move(out);
  return std::make_shared<TextHandler>(std::move(shared), opts.level, "", "");
}

// ---- context attributes ----

ContextPrintingHandler::ContextPrintingHandler(HandlerPtr next)
    : next_(std::move(next)), providers_(std::make_shared<const std::vector<AttributeProvider>>()) {}

ContextPrintingHandler::ContextPrintingHandler(HandlerPtr next,
                                               std::shared_ptr<const std::vector<AttributeProvider>> providers)
    : next_(std::move(next)), providers_(std::move(providers)) {}

ContextPrintingHandler& ContextPrintingHandler::AddAttributeProvider(AttributeProvider provider) {
  // The list is copied and replaced, not changed in place, because handlers derived earlier share
  // the old one and keep the providers they were made with. The pointer itself is swapped without
  // a lock.
  auto list = std::make_shared<std::vector<AttributeProvider>>(*providers_);
  list->push_back(std::move(provider));
  providers_ = std::move(list);
  return *this;
}

ContextPrintingHandler& ContextPrintingHandler::AddAttributeProvidersFromKeys(std::vector<ContextKey> keys) {
  // The keys move into the closure and live as long as the provider. The context is read when a
  // record is handled, not when the provider is added.
  return AddAttributeProvider([keys = std::move(keys)](const Context& ctx) {
    std::vector<Attr> attrs;
    attrs.reserve(keys.size());
    for (const auto& k : keys) {
      if (const auto* v = ctx.ValueAs<std::string>(k.contextKey))
        attrs.push_back(String(k.attrName, *v));
      else
        attrs.push_back(Nil(k.attrName));
    }
    return attrs;
  });
}

bool ContextPrintingHandler::Enabled(const Context& ctx, Level level) const { return next_->Enabled(ctx, level); }

std::optional<Level> ContextPrintingHandler::LowestLevel() const { return next_->LowestLevel(); }

// The record arrives as const, so the additions go into a copy. They reach the next handler as
// ordinary record attributes, so after WithGroup("g") the text handler prints them with the prefix
// "g." as well.
Result<void> ContextPrintingHandler::Handle(const Context& ctx, const Record& record) const {
  Record copy = record;
  for (const auto& p : *providers_) {
    auto extra = p(ctx);
    copy.attrs.insert(copy.attrs.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  }
  return next_->Handle(ctx, copy);
}

HandlerPtr ContextPrintingHandler::WithAttrs(std::vector<Attr> attrs) const {
  // Uses new because std::make_shared cannot reach the private constructor. The provider list is
  // shared with the new handler, not copied.
  return std::shared_ptr<const Handler>(new ContextPrintingHandler(next_->WithAttrs(std::move(attrs)), providers_));
}

HandlerPtr ContextPrintingHandler::WithGroup(std::string name) const {
  return std::shared_ptr<const Handler>(new ContextPrintingHandler(next_->WithGroup(std::move(name)), providers_));
}

std::shared_ptr<ContextPrintingHandler> NewContextPrintingHandler(HandlerPtr next) {
  return std::make_shared<ContextPrintingHandler>(std::move(next));
}

// ---- fan-out ----

namespace {

class FanoutHandler final : public Handler {
 public:
  explicit FanoutHandler(std::vector<HandlerPtr> handlers) : handlers_(std::move(handlers)) {}

  bool Enabled(const Context& ctx, Level level) const override {
    for (const auto& h : handlers_)
      if (h->Enabled(ctx, level)) return true;
    return false;
  }

  std::optional<Level> LowestLevel() const override {
    std::optional<Level> lowest;
    for (const auto& h : handlers_) {
      auto l = h->LowestLevel();
      // One handler with an unknown lowest level makes the whole result unknown; reporting the
      // minimum of the others could make the default logger skip records that this handler wants.
      // Known levels 0 and 4 give 0.
      if (!l) return std::nullopt;
      if (!lowest || *l < *lowest) lowest = l;
    }
    return lowest;
  }

  Result<void> Handle(const Context& ctx, const Record& record) const override {
    std::string failures;
    for (const auto& h : handlers_) {
      // Enabled is true as soon as one handler accepts, so each must be asked again. With
      // thresholds 0 and 8, a record of level 4 goes to the first handler alone.
      if (!h->Enabled(ctx, record.level)) continue;
      Record copy = record;
      std::string failure;
      // An exception is turned into text here, so it neither reaches the code that logs nor keeps
      // the record from the handlers that follow.
      try {
        if (auto r = h->Handle(ctx, copy); !r) failure = r.error().text();
      } catch (const std::exception& e) {
        failure = fmt::format("log handler failed: {}", e.what());
      } catch (...) {
        failure = "log handler failed";
      }
      if (!failure.empty()) {
        if (!failures.empty()) failures.push_back('\n');
        failures += failure;
      }
    }
    if (!failures.empty()) return fail(std::move(failures));
    return {};
  }

  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    std::vector<HandlerPtr> next;
    next.reserve(handlers_.size());
    for (const auto& h : handlers_) next.push_back(h->WithAttrs(attrs));
    return std::make_shared<FanoutHandler>(std::move(next));
  }

  HandlerPtr WithGroup(std::string name) const override {
    std::vector<HandlerPtr> next;
    next.reserve(handlers_.size());
    for (const auto& h : handlers_) next.push_back(h->WithGroup(name));
    return std::make_shared<FanoutHandler>(std::move(next));
  }

 private:
  std::vector<HandlerPtr> handlers_;
};

// ---- queue ----

class QueueHandler final : public Handler {
 public:
  // One open group together with the attributes added while it was the innermost one.
  struct Frame {
    std::string group;
    std::vector<Attr> attrs;
  };

  QueueHandler(Level threshold, std::shared_ptr<RecordQueue> queue, std::vector<Frame> frames)
      : threshold_(threshold), queue_(std::move(queue)), frames_(std::move(frames)) {}

  bool Enabled(const Context&, Level level) const override { return level >= threshold_; }
  std::optional<Level> LowestLevel() const override { return threshold_; }

  Result<void> Handle(const Context&, const Record& record) const override {
    Record copy;
    copy.time = record.time;
    copy.level = record.level;
    copy.message = record.message;
    // Innermost open group first: its attributes, then the record's own.
    std::vector<Attr> inner = frames_.back().attrs;
    inner.insert(inner.end(), record.attrs.begin(), record.attrs.end());
    // Wraps from the inside out. With top-level a=1, group g holding b=2 and a record with c=3,
    // inner starts as b, c; the step i = 1 makes it a=1, g{b=2, c=3}. The loop stops before 0
    // because frame 0 has no group to wrap.
    for (std::size_t i = frames_.size() - 1; i > 0; --i) {
      std::vector<Attr> outer = frames_[i - 1].attrs;
      outer.push_back(Group(frames_[i].group, std::move(inner)));
      inner = std::move(outer);
    }
    copy.attrs = std::move(inner);
    (void)queue_->TryPush(std::move(copy));
    return {};
  }

  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    std::vector<Frame> frames = frames_;
    // Refers to the local copy of the frames, so this handler keeps its own attributes. New ones
    // belong to the innermost open group.
    auto& last = frames.back().attrs;
    last.insert(last.end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
    return std::make_shared<QueueHandler>(threshold_, queue_, std::move(frames));
  }

  HandlerPtr WithGroup(std::string name) const override {
    std::vector<Frame> frames = frames_;
    if (!name.empty()) frames.push_back(Frame{std::move(name), {}});
    return std::make_shared<QueueHandler>(threshold_, queue_, std::move(frames));
  }

 private:
  Level threshold_;
  std::shared_ptr<RecordQueue> queue_;
  std::vector<Frame> frames_;  // never empty: frame 0 is the top level
};

}  // namespace

HandlerPtr NewFanoutHandler(std::vector<HandlerPtr> handlers) {
  return std::make_shared<FanoutHandler>(std::move(handlers));
}

HandlerPtr NewQueueHandler(Level threshold, std::shared_ptr<RecordQueue> queue) {
  // The double braces create a list with one empty frame, the top level. An empty list would break
  // the back() calls in Handle and WithAttrs.
  return std::make_shared<QueueHandler>(threshold, std::move(queue), std::vector<QueueHandler::Frame>{{}});
}

// ---- logger and the process-wide default ----

Logger::Logger(HandlerPtr handler) : handler_(std::move(handler)) {}

// The logv forms check the level before they collect attributes; this second check covers direct
// calls of Log. The clock is read only for records that pass.
void Logger::Log(const Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!handler_->Enabled(ctx, level)) return;
  Record r;
  r.time = std::chrono::system_clock::now();
  r.level = level;
  r.message = std::string(msg);
  r.attrs = std::move(attrs);
  (void)handler_->Handle(ctx, r);
}

namespace {

// "2006/01/02 15:04:05 " in local time.
std::string linePrefix() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Created on first use, so lines can be written during the static initialisation of other source
// files. The atomic shared pointer lets SetLineOutput swap the writer while others write; the
// loaded copy keeps the old writer alive until its call returns.
std::atomic<std::shared_ptr<Writer>>& lineOutput() {
  static std::atomic<std::shared_ptr<Writer>> out{StderrWriter()};
  return out;
}

void writeLine(std::string_view line) {
  std::string text = linePrefix();
  text.append(line);
  // Adds a line break only if the caller sent none, so "ready" and "ready\n" give the same output.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  lineOutput().load()->Write(text);
}

// The logger in place before SetDefault: "LEVEL msg key=value" through the line output.
class InitialHandler final : public Handler {
 public:
  InitialHandler(std::string preformatted, std::string groupPrefix)
      : preformatted_(std::move(preformatted)), groupPrefix_(std::move(groupPrefix)) {}

  bool Enabled(const Context&, Level level) const override { return level >= LevelInfo; }
  std::optional<Level> LowestLevel() const override { return LevelInfo; }

  Result<void> Handle(const Context&, const Record& record) const override {
    std::string line = LevelString(record.level);
    line.push_back(' ');
    // The message is written as it is, without quoting, unlike msg= in the text handler.
    line += record.message;
    line += preformatted_;
    for (const auto& a : record.attrs) appendAttr(line, groupPrefix_, a);
    // Goes straight to writeLine. PrintLine would send the line back to the default logger while
    // the bridge is on, which would recurse without end if this handler were the default then.
    writeLine(line);
    return {};
  }

  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
    std::string pre = preformatted_;
    for (const auto& a : attrs) appendAttr(pre, groupPrefix_, a);
    return std::make_shared<InitialHandler>(std::move(pre), groupPrefix_);
  }

  HandlerPtr WithGroup(std::string name) const override {
    if (name.empty()) return std::make_shared<InitialHandler>(*this);
    return std::make_shared<InitialHandler>(preformatted_, groupPrefix_ + name + ".");
  }

 private:
  std::string preformatted_;
  std::string groupPrefix_;
};

HandlerPtr initialHandler() {
  static const HandlerPtr h = std::make_shared<InitialHandler>("", "");
  return h;
}

std::atomic<std::shared_ptr<const Handler>>& defaultHandler() {
  static std::atomic<std::shared_ptr<const Handler>> h{initialHandler()};
  return h;
}

// Decides where PrintLine sends its lines: to the default logger when true, to the line output
// when false.
std::atomic<bool> bridged{false};

}  // namespace

namespace detail {
// Starts at the lowest level of InitialHandler, so the hint fits the handler that is in place
// before the first install.
std::atomic<Level> defaultLowestLevel{LevelInfo};
}  // namespace detail

namespace {
void install(HandlerPtr h) {
  static std::mutex mu;  // installs are rare; keep handler and hint consistent between them
  std::lock_guard lock(mu);
  // The level is read before h is moved away below. An unknown level becomes the smallest int,
  // which lets all levels pass the quick check and leaves the decision to the handler.
  Level lowest = h->LowestLevel().value_or(std::numeric_limits<Level>::min());
  // Lower the hint first, so a record never is skipped that the new handler takes.
  detail::defaultLowestLevel.store(std::numeric_limits<Level>::min(), std::memory_order_relaxed);
  defaultHandler().store(std::move(h), std::memory_order_release);
  detail::defaultLowestLevel.store(lowest, std::memory_order_relaxed);
}
}  // namespace

// The acquire load pairs with the release store in install, so the handler is seen fully built.
// The returned Logger shares ownership, so replacing the default meanwhile does not destroy a
// handler in use.
Logger Default() { return Logger(defaultHandler().load(std::memory_order_acquire)); }

void SetDefault(Logger logger) {
  // The handler goes in before the bridge opens, so a line that sees the flag set by this call
  // does not find the previous default.
  install(logger.GetHandler());
  bridged.store(true, std::memory_order_release);
}

void ResetDefault() {
  // Reverses the order of SetDefault: the bridge closes first, and then the initial handler
  // returns.
  bridged.store(false, std::memory_order_release);
  install(initialHandler());
}

void PrintLine(std::string_view line) {
  if (bridged.load(std::memory_order_acquire)) {
    // Removes one trailing line break, which would otherwise become part of the message and make
    // the text handler print msg="ready\n" instead of msg=ready.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Default().Log(Context(), LevelInfo, line);
    return;
  }
  writeLine(line);
}

// A null writer selects standard error again, so writeLine has a writer to call.
void SetLineOutput(WriterPtr out) { lineOutput().store(out ? std::move(out) : StderrWriter()); }

}  // namespace tess::servicekit::log

/*
 * Builds a tree of commands, finds the one that a command line names, parses its flags and runs it
 * inside the root's hooks. Execute works on the root: it adds the default commands and flags, lets
 * Finder::find walk down the tree, and gives the remaining words to executeCommand, which parses
 * them and runs the steps in order. Context, streams, hooks and the executing command sit in one
 * Hooks object on the root, reached through Root(). Flags must be defined before Execute, because
 * finding the command already depends on which flags take a value.
 */
#include "cli/shell/command.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "cli/shell/completion.hpp"

namespace tess::cli::shell {

// Holds a preRunBeside step from its start in executeCommand until AwaitPreRun collects it. A
// future gives up its value once, so the outcome is kept in `result`; when that is filled,
// `answer` must not be read again.
struct Command::PendingPreRun {
  std::future<Result<std::function<void()>>> answer;
  std::optional<Result<void>> result;
};


std::string ExitStatus::Text() const { return fmt::format("exit status {}", status); }
Err ExitWith(int status) { return Err::of(ExitStatus{status}); }
// executeCommand asks this to skip the finalizers, and Execute asks it to print nothing, so a step
// that wants a silent exit returns the ExitWith error itself.
std::optional<int> ExitStatusOf(const Err& err) {
  if (const auto* e = Top<ExitStatus>(err)) return e->status;
  return std::nullopt;
}

Result<void> CheckWritten(std::ostream& out) {
  const bool isStdout = &out == &std::cout;
  const char* what = isStdout ? "standard output" : "the output";
  // Cleared first, so that a value read after a failed flush does not stem from an older call.
  // When the stream was already bad, errno can stay 0, and the message then goes out without a
  // reason.
  errno = 0;
  out.flush();
  if (!out.good()) {
    const int e = errno;
    return fail(e != 0 ? fmt::format("error writing {}: {}", what, std::strerror(e)) : fmt::format("error writing {}", what));
  }
  // Flushing std::cout may just pass the text to the C stream, which has a buffer of its own.
  // fflush pushes that on to the system, and ferror also catches a write that failed earlier.
  if (isStdout) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      const int e = errno;
      return fail(e != 0 ? fmt::format("error writing {}: {}", what, std::strerror(e)) : fmt::format("error writing {}", what));
    }
  }
  return {};
}

ArgsRule NoArgs() {
  return [](const Command& cmd, const Args& args) -> Result<void> {
    if (!args.empty()) return fail(fmt::format("unknown command {} for {}", GoQuote(args[0]), GoQuote(cmd.CommandPath())));
    return {};
  };
}
ArgsRule ArbitraryArgs() {
  return [](const Command&, const Args&) -> Result<void> { return {}; };
}
ArgsRule ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    // The cast keeps the comparison signed: against a size_t, a negative n would turn into a huge
    // number.
    if (int(args.size()) != n) return fail(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    return {};
  };
}
ArgsRule MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    if (int(args.size()) > n) return fail(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
    return {};
  };
}
ArgsRule MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    if (int(args.size()) < n) return fail(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    return {};
  };
}
ArgsRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Result<void> {
    // Both bounds are inclusive: RangeArgs(1, 2) accepts one or two arguments and refuses none or
    // three.
    if (int(args.size()) < min || int(args.size()) > max) {
      return fail(fmt::format("accepts between {} and {} arg(s), received {}", min, max, args.size()));
    }
    return {};
  };
}

// State shared by the whole tree, created on the root by the first setter, InitDefaultCommands or
// Execute that needs it. The stream pointers are not owned, so a stream given to SetOut or SetErr
// must outlive its use here.
struct Command::Hooks {
  std::vector<Hook> initializers;
  std::vector<Hook> finalizers;
  const Command* executing = nullptr;
  Context ctx;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  bool defaultCommandsAdded = false;
};

Command::Command(std::string use_, std::string shortHelp_, std::string longHelp_)
    : use(std::move(use_)), shortHelp(std::move(shortHelp_)), longHelp(std::move(longHelp_)) {}

// Defined here because the header merely declares Hooks, and destroying a unique_ptr needs the
// complete type.
Command::~Command() = default;

// Takes ownership of `sub`, which must not be null. The returned reference stays valid when
// children_ grows, since the vector moves the pointers and not the commands. Duplicate names are
// accepted, and Child then returns the one added first.
Command& Command::Add(std::unique_ptr<Command> sub) {
  if (sub.get() == this) throw std::logic_error("command can't be a child of itself");
  sub->parent_ = this;
  children_.push_back(std::move(sub));
  return *children_.back();
}

Command& Command::Add(std::string use_, std::string shortHelp_, std::string longHelp_) {
  return Add(std::make_unique<Command>(std::move(use_), std::move(shortHelp_), std::move(longHelp_)));
}

std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

// Hidden flags do not count as flags to show. A use line that already contains "[flags]" keeps it
// where it stands and does not get a second one.
std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  bool hasFlags = false;
  for (const Flag* f : AllFlags()) hasFlags = hasFlags || !f->Hidden();
  if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() { return parent_ != nullptr ? parent_->Root() : *this; }
const Command& Command::Root() const { return parent_ != nullptr ? parent_->Root() : *this; }

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // A stable sort keeps commands of the same name in the order they were added. The pointers
  // returned still belong to this command.
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::Child(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

// Walks down one name at a time and skips runs of spaces, so an empty or blank path yields this
// command itself.
Command* Command::FindPath(std::string_view path) {
  Command* c = this;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == ' ') ++i;
    size_t j = path.find(' ', i);
    if (j == std::string_view::npos) j = path.size();
    // With trailing spaces, i and j both end at path.size(), and there is no name left to look up.
    if (j > i) {
      c = c->Child(path.substr(i, j - i));
      if (c == nullptr) return nullptr;
    }
    i = j;
  }
  return c;
}

bool Command::IsAvailable() const {
  if (hidden) return false;
  if (helpCommand_) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailable(); });
}

Flag* Command::LookupFlag(std::string_view name) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    // A parent's local flags are not inherited, so local_ is consulted just for the command the
    // search starts from. Going upwards means that the nearest definition of a name wins.
    if (c == this) {
      if (Flag* f = local_.Lookup(name)) return f;
    }
    if (Flag* f = c->persistent_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::LookupShortFlag(std::string_view shorthand) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c == this) {
      if (Flag* f = local_.LookupShort(shorthand)) return f;
    }
    if (Flag* f = c->persistent_.LookupShort(shorthand)) return f;
  }
  return nullptr;
}

// Gathers the command's own flags first, then walks up the parents for persistent ones. The
// nearest parent comes first, so its flag is kept when a farther one has the same name.
std::vector<const Flag*> Command::collect(bool local, bool inherited) const {
  std::vector<const Flag*> out;
  auto seen = [&out](const std::string& name) {
    return std::any_of(out.begin(), out.end(), [&](const Flag* f) { return f->Name() == name; });
  };
  std::vector<const Flag*> own;
  for (const auto& f : local_.All()) own.push_back(f.get());
  for (const auto& f : persistent_.All()) {
    if (local_.Lookup(f->Name()) == nullptr) own.push_back(f.get());
  }
  if (local) out = own;
  if (inherited) {
    for (const Command* c = parent_; c != nullptr; c = c->parent_) {
      for (const auto& f : c->persistent_.All()) {
        // Compared with `own` and not with `out`, because `out` holds none of the command's own
        // flags when just the inherited ones are wanted, and a shadowed flag would slip in.
        bool shadowed = std::any_of(own.begin(), own.end(), [&](const Flag* o) { return o->Name() == f->Name(); });
        if (!shadowed && !seen(f->Name())) out.push_back(f.get());
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  // A parent's persistent flag shadowed by a nearer parent's flag of the same name appears once.
  out.erase(std::unique(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->Name() == b->Name(); }),
            out.end());
  return out;
}

std::vector<const Flag*> Command::AllFlags() const { return collect(true, true); }
std::vector<const Flag*> Command::LocalFlags() const { return collect(true, false); }
std::vector<const Flag*> Command::InheritedFlags() const { return collect(false, true); }

Result<std::string> Command::FlagString(std::string_view name) const {
  Flag* f = LookupFlag(name);
  if (f == nullptr) return fail(fmt::format("flag accessed but not defined: {}", name));
  // The target is a variant of pointers, so a flag of another type gives the error below instead
  // of a converted value.
  if (auto* p = std::get_if<std::string*>(&f->target())) return **p;
  return fail(fmt::format("trying to get string value of flag of type {}", f->TypeName()));
}

Result<bool> Command::FlagBool(std::string_view name) const {
  Flag* f = LookupFlag(name);
  if (f == nullptr) return fail(fmt::format("flag accessed but not defined: {}", name));
  if (auto* p = std::get_if<bool*>(&f->target())) return **p;
  return fail(fmt::format("trying to get bool value of flag of type {}", f->TypeName()));
}

void Command::OnInitialize(Hook h) {
  // The hooks belong to whichever command is the root at this moment. Attach the command to its
  // tree first: after a later Add, Root() leads to another object and what was stored here is no
  // longer found.
  if (!Root().hooks_) Root().hooks_ = std::make_unique<Hooks>();
  Root().hooks_->initializers.push_back(std::move(h));
}
void Command::OnFinalize(Hook h) {
  if (!Root().hooks_) Root().hooks_ = std::make_unique<Hooks>();
  Root().hooks_->finalizers.push_back(std::move(h));
}
const Command* Command::Executing() const {
  const Command& r = Root();
  return r.hooks_ ? r.hooks_->executing : nullptr;
}
void Command::SetContext(Context ctx) {
  if (!Root().hooks_) Root().hooks_ = std::make_unique<Hooks>();
  Root().hooks_->ctx = std::move(ctx);
}
const Context& Command::Ctx() const {
  // Static, so that the reference returned for a tree without hooks stays valid after the call.
  static const Context background;
  const Command& r = Root();
  return r.hooks_ ? r.hooks_->ctx : background;
}
void Command::SetOut(std::ostream& out) {
  if (!Root().hooks_) Root().hooks_ = std::make_unique<Hooks>();
  Root().hooks_->out = &out;
}
void Command::SetErr(std::ostream& err) {
  if (!Root().hooks_) Root().hooks_ = std::make_unique<Hooks>();
  Root().hooks_->err = &err;
}
std::ostream& Command::Out() const {
  const Command& r = Root();
  return r.hooks_ ? *r.hooks_->out : std::cout;
}
Result<void> Command::Print(std::string_view text) const {
  std::ostream& out = Out();
  out << text;
  return CheckWritten(out);
}

std::ostream& Command::Err() const {
  const Command& r = Root();
  return r.hooks_ ? *r.hooks_->err : std::cerr;
}

// Gives each command its own local --help, and the root --version if a version is set. A flag the
// program defined itself is left alone, and if its letter is already taken the default flag gets
// just the long form.
void Command::ensureDefaultFlags() {
  if (!defaultFlagsAdded_) {
    defaultFlagsAdded_ = true;
    if (LookupFlag("help") == nullptr) {
      local_.Bool("help", LookupShortFlag("h") == nullptr ? "h" : "", nullptr, false, "help for " + Name());
    }
    if (parent_ == nullptr && !version.empty() && LookupFlag("version") == nullptr) {
      local_.Bool("version", LookupShortFlag("v") == nullptr ? "v" : "", nullptr, false, "version for " + Name());
    }
  }
  // Outside the check above on purpose: a command that has its flags still passes the call on, so
  // subcommands added since the last call get theirs.
  for (auto& c : children_) c->ensureDefaultFlags();
}

void Command::InitDefaultCommands() {
  if (!hooks_) hooks_ = std::make_unique<Hooks>();
  if (hooks_->defaultCommandsAdded) return;
  // The first call settles the matter, even if the root has no subcommands yet, so add the
  // program's own commands before it.
  hooks_->defaultCommandsAdded = true;
  if (children_.empty()) return;
  if (Child("completion") == nullptr) AddCompletionCommand(*this);
  if (Child("help") == nullptr) {
    Command& help = Add("help [command]", "Help about any command",
                        fmt::format("Help provides help for any command in the application.\n"
                                    "Simply type {} help [path to command] for full details.",
                                    Name()));
    // Makes IsAvailable false, which keeps `help` out of the available commands and the
    // suggestions while Child still finds it.
    help.helpCommand_ = true;
    help.run = [](Command& self, const Args& args) -> Result<void> {
      Command& root = self.Root();
      Command* target = &root;
      for (const auto& a : args) {
        Command* next = target->Child(a);
        if (next == nullptr) {
          // One unknown word spoils the whole topic, and the message repeats all words: `help
          // request bogus` reports [`request` `bogus`]. Without arguments the loop does not run
          // and the root's help is shown.
          target = nullptr;
          break;
        }
        target = next;
      }
      if (target == nullptr) {
        std::string topic = "[";
        for (size_t i = 0; i < args.size(); ++i) topic += (i ? " `" : "`") + args[i] + "`";
        self.Err() << "Unknown help topic " << topic << "]\n" << root.UsageString();
        return {};
      }
      self.Out() << target->HelpString();
      return {};
    };
  }
  ensureDefaultFlags();
}

// Finding the command of a command line.
struct Finder {
  // Index of the first word that is neither a flag nor a flag's value, or npos.
  static size_t firstCommandWord(const Command& c, const Args& a) {
    for (size_t i = 0; i < a.size(); ++i) {
      const std::string& s = a[i];
      if (s == "--") return std::string::npos;
      if (s.size() > 2 && s.starts_with("--")) {
        if (s.find('=') == std::string::npos) {
          Flag* f = c.LookupFlag(std::string_view(s).substr(2));
          // A flag without a NoOptDefVal takes the next word as its value, so that word is stepped
          // over: in `--out f request`, with --out such a flag, the result is index 2. An unknown
          // flag is treated as taking none; parse reports it later.
          if (f != nullptr && f->NoOptDefVal().empty()) ++i;
        }
        continue;
      }
      if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
        Flag* f = c.LookupShortFlag(std::string_view(s).substr(1));
        if (f != nullptr && f->NoOptDefVal().empty()) ++i;
        continue;
      }
      if (!s.empty() && s[0] != '-') return i;
    }
    return std::string::npos;
  }

  static std::vector<std::string> commandWords(const Command& c, const Args& a) {
    std::vector<std::string> out;
    Args rest = a;
    while (true) {
      size_t i = firstCommandWord(c, rest);
      if (i == std::string::npos) break;
      out.push_back(rest[i]);
      // Cuts through the word found, along with the flags before it, so the next search starts
      // right after it.
      rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(i) + 1);
    }
    return out;
  }

  // Edit distance computed with two rows: prev[j] is the distance between the first i - 1
  // characters of `a` and the first j of `b`. A swap of two neighbouring letters costs 2, as in
  // "stauts" and "status".
  static size_t levenshtein(std::string_view a, std::string_view b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      cur[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      }
      // After the swap the finished row is in prev, which is why the result is read from there. It
      // also holds for an empty `a`, where prev still has its starting values.
      std::swap(prev, cur);
    }
    return prev[b.size()];
  }

  static std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, which a plain char can have,
    // hence the cast.
    for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  }

  static std::string suggestions(const Command& c, const std::string& typed) {
    std::string out;
    std::string t = lower(typed);
    for (const Command* sub : c.Commands()) {
      if (!sub->IsAvailable()) continue;
      std::string n = lower(sub->Name());
      // The prefix test catches abbreviations the distance would miss: "req" is 4 edits away from
      // "request" but still suggests it.
      if (levenshtein(t, n) <= 2 || n.starts_with(t)) out += "\t" + sub->Name() + "\n";
    }
    return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
  }

  struct Found {
    Command* cmd;
    Args rest;
  };

  static Result<Found> find(Command& root, const Args& args) {
    Command* c = &root;
    Args rest = args;
    while (true) {
      size_t i = firstCommandWord(*c, rest);
      if (i == std::string::npos) break;
      Command* next = c->Child(rest[i]);
      if (next == nullptr) break;
      // Removes just the command word and keeps the flags before it for parse. With `--out f
      // request x` and a value flag --out on the root, `--out f x` goes on to `request`, where x
      // is no subcommand and ends the walk.
      rest.erase(rest.begin() + std::ptrdiff_t(i));
      c = next;
    }
    // Deeper commands do not get this check: their unknown words stay in `rest` and become
    // positional arguments for the argument rule to judge.
    if (!c->args && c->Parent() == nullptr && c->HasSubCommands()) {
      auto words = commandWords(*c, rest);
      if (!words.empty()) {
        return fail(fmt::format("unknown command {} for {}{}", GoQuote(words[0]), GoQuote(c->CommandPath()),
                                suggestions(*c, words[0])));
      }
    }
    return Found{c, std::move(rest)};
  }

  // Parses the flags of a command line; returns the positional arguments.
  static Result<Args> parse(const Command& c, const Args& a) {
    Args positional;
    auto setFlag = [](Flag& f, std::string_view value) -> Result<void> {
      if (auto r = f.Set(value); !r) {
        return fail(fmt::format("invalid argument {} for {} flag: {}", GoQuote(value), GoQuote(f.DisplayName()),
                                r.error().text()));
      }
      return {};
    };
    for (size_t i = 0; i < a.size(); ++i) {
      const std::string& s = a[i];
      if (s == "--") {
        positional.insert(positional.end(), a.begin() + std::ptrdiff_t(i) + 1, a.end());
        break;
      }
      // An empty word and a lone "-" are arguments, not flags.
      if (s.size() < 2 || s[0] != '-') {
        positional.push_back(s);
        continue;
      }
      if (s[1] == '-') {
        std::string_view body = std::string_view(s).substr(2);
        if (body.empty() || body[0] == '-' || body[0] == '=') return fail(fmt::format("bad flag syntax: {}", s));
        size_t eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        Flag* f = c.LookupFlag(name);
        if (f == nullptr) return fail(fmt::format("unknown flag: --{}", name));
        if (eq != std::string_view::npos) {
          if (auto r = setFlag(*f, body.substr(eq + 1)); !r) return fail(r.error());
        } else if (!f->NoOptDefVal().empty()) {
          if (auto r = setFlag(*f, f->NoOptDefVal()); !r) return fail(r.error());
        } else if (i + 1 < a.size()) {
          // The next word is taken as the value whatever it looks like, even if it starts with a
          // dash.
          if (auto r = setFlag(*f, a[++i]); !r) return fail(r.error());
        } else {
          return fail(fmt::format("flag needs an argument: {}", s));
        }
        continue;
      }
      std::string_view shorts = std::string_view(s).substr(1);
      // Works through a group of short flags from the left. If v has a NoOptDefVal and n has none,
      // `-vn5` sets v to that value, drops it, and gives n the rest, "5". `-n=5` and `-n 5` give n
      // the same value, and `-n=` sets it to an empty one.
      while (!shorts.empty()) {
        std::string_view sh = shorts.substr(0, 1);
        Flag* f = c.LookupShortFlag(sh);
        if (f == nullptr) return fail(fmt::format("unknown shorthand flag: '{}' in -{}", sh, shorts));
        if (shorts.size() > 2 && shorts[1] == '=') {
          if (auto r = setFlag(*f, shorts.substr(2)); !r) return fail(r.error());
          shorts = {};
        } else if (shorts.size() == 2 && shorts[1] == '=') {
          if (auto r = setFlag(*f, ""); !r) return fail(r.error());
          shorts = {};
        } else if (!f->NoOptDefVal().empty()) {
          if (auto r = setFlag(*f, f->NoOptDefVal()); !r) return fail(r.error());
          shorts.remove_prefix(1);
        } else if (shorts.size() > 1) {
          if (auto r = setFlag(*f, shorts.substr(1)); !r) return fail(r.error());
          shorts = {};
        } else if (i + 1 < a.size()) {
          if (auto r = setFlag(*f, a[++i]); !r) return fail(r.error());
          shorts = {};
        } else {
          return fail(fmt::format("flag needs an argument: '{}' in -{}", sh, sh));
        }
      }
    }
    return positional;
  }
};

Result<void> Command::executeCommand(const Args& rest) {
  auto positional = Finder::parse(*this, rest);
  if (!positional) return fail(positional.error());

  // The flag must have been given and its value be true, so `--help=false` does not ask for help.
  auto isSet = [](const Flag* f) {
    auto* p = f != nullptr ? std::get_if<bool*>(&f->target()) : nullptr;
    return p != nullptr && f->Changed() && **p;
  };
  if (isSet(LookupFlag("help"))) {
    Out() << HelpString();
    return {};
  }
  if (parent_ == nullptr && !version.empty()) {
    // Looks in the local flags alone, so a persistent "version" flag of the program keeps its own
    // meaning.
    if (isSet(local_.Lookup("version"))) {
      Out() << Name() << " version " << version << "\n";
      return {};
    }
  }
  if (!Runnable()) {
    Out() << HelpString();
    return {};
  }

  // Execute has created the root's hooks before it calls this, so the pointer is not null.
  Hooks& hooks = *Root().hooks_;
  hooks.executing = this;
  // The destructor clears the pointer on every way out, exceptions included. It is declared before
  // `finalize` and so destroyed after it, which lets finalizers still see the executing command.
  struct ClearExecuting {
    Hooks& hooks;
    ~ClearExecuting() { hooks.executing = nullptr; }
  } clearExecuting{hooks};
  for (size_t i = 0; i < hooks.initializers.size(); ++i) {
    // A failing initializer returns before `finalize` exists, so no finalizer runs in that case.
    if (auto r = hooks.initializers[i](); !r) return r;
  }

  // From here on the finalizers run however the command ends, unless it ends the process itself.
  struct FinalizeOnExit {
    Hooks& hooks;
    bool skip = false;
    ~FinalizeOnExit() {
      if (skip) return;
      for (size_t i = 0; i < hooks.finalizers.size(); ++i) {
        // An exception leaving a destructor would end the process, so it is swallowed here and the
        // remaining finalizers still run. Their errors are dropped too.
        try {
          (void)hooks.finalizers[i]();
        } catch (...) {
        }
      }
    }
  } finalize{hooks};

  auto requiredAndRun = [&]() -> Result<void> {
    std::string missing;
    for (const Flag* f : AllFlags()) {
      // The separator carries the inner quotes and the message below the outer ones: for missing
      // flags a and b the text is: required flag(s) "a", "b" not set.
      if (f->Required() && !f->Changed()) missing += (missing.empty() ? "" : "\", \"") + f->Name();
    }
    if (!missing.empty()) return fail(fmt::format("required flag(s) \"{}\" not set", missing));
    return run(*this, *positional);
  };
  // Drops the step of an earlier run, whose stored result AwaitPreRun would otherwise return
  // again.
  pendingPreRun_.reset();
  auto steps = [&]() -> Result<void> {
    if (args) {
      if (auto r = args(*this, *positional); !r) return r;
    }
    if (preRunBeside) {
      pendingPreRun_ = std::make_shared<PendingPreRun>();
      // The command goes by reference since it cannot be copied, while the arguments are copied
      // for the new thread. When preRunBeside is set, preRun is not called.
      pendingPreRun_->answer = std::async(std::launch::async, preRunBeside, std::ref(*this), *positional);
      auto r = requiredAndRun();
      // The pre-run step's failure comes first, as it would have had the step run first.
      if (auto pre = AwaitPreRun(); !pre) return pre;
      return r;
    }
    if (preRun) {
      if (auto r = preRun(*this, *positional); !r) return r;
    }
    return requiredAndRun();
  };
  auto r = steps();
  if (!r && ExitStatusOf(r.error())) finalize.skip = true;
  return r;
}

Result<void> Command::AwaitPreRun() {
  if (!pendingPreRun_) return {};
  PendingPreRun& p = *pendingPreRun_;
  if (!p.result) {
    auto answer = p.answer.get();  // rethrows what the step threw, on this thread
    if (answer) {
      // Runs on the thread that waits, and once, since later calls find `result` filled. An empty
      // function means there is nothing left to finish.
      if (*answer) (*answer)();
      p.result.emplace();
    } else {
      p.result.emplace(std::unexpected(answer.error()));
    }
  }
  return *p.result;
}

Result<void> Command::Execute(const Args& args_) {
  if (parent_ != nullptr) return Root().Execute(args_);
  if (!hooks_) hooks_ = std::make_unique<Hooks>();
  InitDefaultCommands();
  // Needed although InitDefaultCommands does it too, because that returns early on a repeated run
  // or when there are no subcommands.
  ensureDefaultFlags();
  auto found = Finder::find(*this, args_);
  if (!found) {
    Err() << "Error: " << found.error().text() << "\n"
          << "Run '" << CommandPath() << " --help' for usage.\n";
    return fail(found.error());
  }
  Command* cmd = found->cmd;
  auto r = cmd->executeCommand(found->rest);
  if (!r && !ExitStatusOf(r.error())) {
    // Uses the usage of the command that failed, not the root's.
    cmd->Err() << "Error: " << r.error().text() << "\n" << cmd->UsageString() << "\n";
  }
  return r;
}

}  // namespace tess::cli::shell

// Help and usage text of a command.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "cli/shell/command.hpp"

namespace tess::cli::shell {
namespace {

// Used where a part may end in filler: a command without short help leaves padding spaces, and
// flagUsages ends in a newline that would double the gap before the next section.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

// Works in two passes, since the help column depends on the widest visible left part: the first
// builds the pairs and measures, the second pads. Hidden flags are skipped before measuring, so
// they do not widen the column.
std::string flagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;  // (left column, help)
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    if (f->Hidden()) continue;
    // Six spaces stand in for "  -x, ", so long names line up with or without a one-letter
    // shorthand.
    std::string left = f->Shorthand().empty() ? fmt::format("      --{}", f->Name())
                                              : fmt::format("  -{}, --{}", f->Shorthand(), f->Name());
    std::string usage = f->Usage();
    if (!f->TypeName().empty()) left += " " + f->TypeName();
    maxlen = std::max(maxlen, left.size() + 1);
    if (!f->DefaultIsZero()) {
      if (f->Kind() == FlagKind::String) {
        usage += fmt::format(" (default {})", GoQuote(f->DefValue()));
      } else {
        usage += fmt::format(" (default {})", f->DefValue());
      }
    }
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  // The help text starts at maxlen + 2: the left part, its padding and two single spaces. With "
  // --timeout duration" (24 characters) as the widest, maxlen is 25 and help starts after 27
  // characters. Continuation lines get the same indent.
  const std::string indent = "\n" + std::string(maxlen + 2, ' ');
  for (auto& [left, usage] : lines) {
    std::string wrapped;
    for (char ch : usage) {
      if (ch == '\n') wrapped += indent;
      else wrapped += ch;
    }
    out += left + " " + std::string(maxlen - left.size(), ' ') + " " + wrapped + "\n";
  }
  return out;
}

bool anyVisible(const std::vector<const Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->Hidden(); });
}

}  // namespace

std::string Command::UsageString() const {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  const bool subs = HasAvailableSubCommands();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (subs) {
    size_t padding = 11;
    // Measured over the children, listed or not, so a long hidden name widens the column too. The
    // width must be at least each listed name's size, or the unsigned subtraction below would wrap
    // around.
    for (const auto& c : children_) padding = std::max(padding, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : Commands()) {
      if (!c->IsAvailable() && !c->helpCommand_) continue;
      std::string name = c->Name();
      out += trimRight("\n  " + name + std::string(padding - name.size(), ' ') + " " + c->shortHelp);
    }
  }
  auto local = LocalFlags();
  if (anyVisible(local)) out += "\n\nFlags:\n" + trimRight(flagUsages(local));
  auto inherited = InheritedFlags();
  if (anyVisible(inherited)) out += "\n\nGlobal Flags:\n" + trimRight(flagUsages(inherited));
  if (subs) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return out + "\n";
}

std::string Command::HelpString() const {
  std::string out;
  // The short help stands in when there is no long one. With neither, the output begins directly
  // with the usage.
  std::string text = trimRight(longHelp.empty() ? shortHelp : longHelp);
  if (!text.empty()) out += text + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

}  // namespace tess::cli::shell

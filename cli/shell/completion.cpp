/*
 * Writes completion scripts for bash, zsh, fish and PowerShell from the command tree. collectNodes
 * flattens the tree into one Node per visible command, and each generator turns those into tables
 * keyed by command path, followed by fixed shell code that works out the path from the words typed
 * so far. The scripts do not call the program while completing, so they must be generated again
 * when commands or flags change. AddCompletionCommand puts a `completion` command with one
 * subcommand per shell on the root.
 */
#include "cli/shell/completion.hpp"

#include <functional>
#include <vector>

#include <fmt/format.h>

#include "cli/shell/command.hpp"

namespace tess::cli::shell {
namespace {

// A word to offer. Flag names keep their dashes, and FishCompletion relies on these to tell long
// from short forms.
struct Entry {
  std::string name;
  std::string help;  // first line of the help text
};

// What one command offers: its path below the root ("" for the root itself), its visible
// subcommands, its visible flags (long and short forms) and the flags that take a value.
struct Node {
  // Names joined by single spaces, such as "request edit". The shell code builds the same form and
  // compares it literally, so both must change together.
  std::string path;
  std::vector<Entry> subcommands;
  std::vector<Entry> flags;
  // The shell code needs these to step over a flag's value, which could otherwise be mistaken for
  // a subcommand.
  std::vector<std::string> valueFlags;
};

// Without a newline, find gives npos and substr returns the whole string.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Visits each command before its subcommands, so the root comes first. A hidden command is left
// out with everything below it. The test is `hidden` and not IsAvailable, so `help` is offered
// here although IsAvailable is false for it.
std::vector<Node> collectNodes(const Command& root) {
  std::vector<Node> nodes;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(const Command&, const std::string&)> walk = [&](const Command& c, const std::string& path) {
    Node n;
    n.path = path;
    for (const Command* sub : c.Commands()) {
      if (sub->hidden) continue;
      n.subcommands.push_back({sub->Name(), firstLine(sub->shortHelp)});
    }
    for (const Flag* f : c.AllFlags()) {
      if (f->Hidden()) continue;
      std::string help = firstLine(f->Usage());
      n.flags.push_back({"--" + f->Name(), help});
      if (!f->Shorthand().empty()) n.flags.push_back({"-" + f->Shorthand(), help});
      // The same rule Finder applies: a flag with a NoOptDefVal does not take the following word.
      // Both forms are listed, since either may be typed.
      if (f->NoOptDefVal().empty()) {
        n.valueFlags.push_back("--" + f->Name());
        if (!f->Shorthand().empty()) n.valueFlags.push_back("-" + f->Shorthand());
      }
    }
    nodes.push_back(std::move(n));
    for (const Command* sub : c.Commands()) {
      if (sub->hidden) continue;
      // The root's own name is not part of a path: its child `request` gets "request", and `edit`
      // below that gets "request edit".
      walk(*sub, path.empty() ? sub->Name() : path + " " + sub->Name());
    }
  };
  walk(root, "");
  return nodes;
}

// Quoting for single-quoted strings of each shell.
std::string shQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A single-quoted shell string cannot contain a quote, so it is closed, an escaped quote
    // added, and opened again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
std::string fishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // In fish, a backslash inside single quotes escapes a quote or another backslash, so both need
    // one.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}
std::string psQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    // PowerShell writes a quote inside a single-quoted string as two quotes.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}
// A zsh _describe entry: colons in the name are escaped.
std::string zshEntry(const Entry& e, bool descriptions) {
  std::string name;
  for (char c : e.name) {
    // The first unescaped colon separates the name from its description, so a name a:b with help
    // text x becomes 'a\:b:x'.
    if (c == ':') name += '\\';
    name += c;
  }
  if (!descriptions || e.help.empty()) return shQuote(name);
  return shQuote(name + ":" + e.help);
}

// The names go unquoted into the bash and fish tables, so they have to be plain shell words.
std::string joinNames(const std::vector<Entry>& v) {
  std::string out;
  for (const auto& e : v) out += (out.empty() ? "" : " ") + e.name;
  return out;
}
std::string joinWords(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A shell function that prints, for a command path given as $1, the words of `pick`.
std::string caseFunction(const std::string& fn, const std::vector<Node>& nodes,
                         const std::function<std::string(const Node&)>& pick) {
  std::string out = fn + "() {\n    case \"$1\" in\n";
  for (const Node& n : nodes) {
    std::string words = pick(n);
    // A path without words gets no branch, so the function prints nothing for it. printf without
    // arguments would still print an empty line.
    if (words.empty()) continue;
    // Gives lines such as: 'request edit') printf '%s\n' add remove ;; where printf repeats its
    // format and so prints one word per line.
    out += fmt::format("        {}) printf '%s\\n' {} ;;\n", shQuote(n.path), words);
  }
  out += "    esac\n}\n\n";
  return out;
}

}  // namespace

std::string BashCompletion(const Command& root) {
  const std::string name = root.Name();
  const std::string fn = "__" + name;
  auto nodes = collectNodes(root);
  std::string out = fmt::format("# bash completion for {}\n# Load it with: source <({} completion bash)\n\n", name, name);
  // Three lookup functions, all taking the path as $1: the subcommands, the flags, and the flags
  // that take a value. The script below calls them by these exact names.
  out += caseFunction(fn + "_commands", nodes, [](const Node& n) { return joinNames(n.subcommands); });
  out += caseFunction(fn + "_flags", nodes, [](const Node& n) { return joinNames(n.flags); });
  out += caseFunction(fn + "_value_flags", nodes, [](const Node& n) { return joinWords(n.valueFlags); });
  // Braces are doubled because the text passes through fmt. Bash normally splits words at "=", so
  // `--out=f request` arrives as --out, =, f, request: --out skips nothing because "=" follows,
  // "=" skips f, and request extends the path. Where a flag's value is expected no words are
  // offered, and `-o default` falls back to bash's own completion of file names.
  out += fmt::format(R"SH(__{0}_has() {{
    local w
    for w in $2; do
        [[ $w == "$1" ]] && return 0
    done
    return 1
}}

_{0}() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="" path="" word i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${{COMP_WORDS[i]}}"
        if [[ $word == "=" ]]; then
            ((i++))
            continue
        fi
        if [[ $word == -* ]]; then
            if [[ $word != *=* && ${{COMP_WORDS[i + 1]}} != "=" ]] && __{0}_has "$word" "$(__{0}_value_flags "$path")"; then
                ((i++))
            fi
            continue
        fi
        if __{0}_has "$word" "$(__{0}_commands "$path")"; then
            path="${{path:+$path }}$word"
        fi
    done
    if ((COMP_CWORD > 0)); then
        prev="${{COMP_WORDS[COMP_CWORD - 1]}}"
    fi
    if [[ $cur == "=" || $prev == "=" ]]; then
        return 0
    fi
    if [[ $prev == -* && $prev != *=* ]] && __{0}_has "$prev" "$(__{0}_value_flags "$path")"; then
        return 0
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(__{0}_flags "$path")" -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -W "$(__{0}_commands "$path")" -- "$cur")
    return 0
}}

complete -o default -F _{0} {0}
)SH",
                     name);
  return out;
}

std::string ZshCompletion(const Command& root, bool descriptions) {
  const std::string name = root.Name();
  auto nodes = collectNodes(root);
  std::string out = fmt::format("#compdef {0}\n# zsh completion for {0}\n# Load it with: source <({0} completion zsh)\n\n",
                                name);
  // The functions hand back their words in the array `reply`, which the main function declares
  // local; zsh scoping lets the functions it calls fill that one. It is emptied first, so an
  // unknown path does not leave the words of an earlier call.
  auto arrayFunction = [&](const std::string& fn, const std::function<std::string(const Node&)>& pick) {
    std::string s = fn + "() {\n    reply=()\n    case \"$1\" in\n";
    for (const Node& n : nodes) {
      std::string words = pick(n);
      if (words.empty()) continue;
      s += fmt::format("        {}) reply=({}) ;;\n", shQuote(n.path), words);
    }
    return s + "    esac\n}\n\n";
  };
  auto described = [&](const std::vector<Entry>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " ") + zshEntry(e, descriptions);
    return s;
  };
  auto names = [&](const std::vector<Entry>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " ") + shQuote(e.name);
    return s;
  };
  // Plain names serve to recognise words already typed, and the described ones are for display. A
  // described entry would not match a typed word, so commands need both.
  out += arrayFunction("__" + name + "_commands", [&](const Node& n) { return names(n.subcommands); });
  out += arrayFunction("__" + name + "_commands_described", [&](const Node& n) { return described(n.subcommands); });
  out += arrayFunction("__" + name + "_flags_described", [&](const Node& n) { return described(n.flags); });
  out += arrayFunction("__" + name + "_value_flags", [&](const Node& n) { return joinWords(n.valueFlags); });
  // zsh counts words from 1, so the walk starts at 2, after the program name. `reply[(Ie)$word]`
  // is the index of an exact match, or 0 if there is none. The test at the end tells the two ways
  // of loading apart: called as an autoloaded function the script completes at once, while sourced
  // it registers itself with compdef.
  out += fmt::format(R"SH(_{0}() {{
    local cmdpath="" word prev
    local -a reply entries
    local -i i=2
    while (( i < CURRENT )); do
        word="${{words[i]}}"
        if [[ $word == -* ]]; then
            if [[ $word != *=* ]]; then
                __{0}_value_flags "$cmdpath"
                (( ${{reply[(Ie)$word]}} )) && (( i++ ))
            fi
        else
            __{0}_commands "$cmdpath"
            (( ${{reply[(Ie)$word]}} )) && cmdpath="${{cmdpath:+$cmdpath }}$word"
        fi
        (( i++ ))
    done
    prev="${{words[CURRENT-1]}}"
    __{0}_value_flags "$cmdpath"
    if [[ $prev == -* && $prev != *=* ]] && (( ${{reply[(Ie)$prev]}} )); then
        _files
        return
    fi
    if [[ ${{words[CURRENT]}} == -* ]]; then
        __{0}_flags_described "$cmdpath"
        entries=("${{reply[@]}}")
        _describe -t flags 'flag' entries
        return
    fi
    __{0}_commands_described "$cmdpath"
    entries=("${{reply[@]}}")
    if (( ${{#entries}} )); then
        _describe -t commands 'command' entries
    else
        _files
    fi
}}

if [[ "${{funcstack[1]}}" == "_{0}" ]]; then
    _{0} "$@"
else
    compdef _{0} {0}
fi
)SH",
                     name);
  return out;
}

std::string FishCompletion(const Command& root, bool descriptions) {
  const std::string name = root.Name();
  auto nodes = collectNodes(root);
  std::string out =
      fmt::format("# fish completion for {0}\n# Load it with: {0} completion fish | source\n\n", name);
  // The fish form of the tables. There is none for flags, because the `complete` lines further
  // down declare those to fish directly.
  auto switchFunction = [&](const std::string& fn, const std::function<std::string(const Node&)>& pick) {
    std::string s = "function " + fn + "\n    switch \"$argv[1]\"\n";
    for (const Node& n : nodes) {
      std::string words = pick(n);
      if (words.empty()) continue;
      s += fmt::format("        case {}\n            printf '%s\\n' {}\n", fishQuote(n.path), words);
    }
    return s + "    end\nend\n\n";
  };
  out += switchFunction("__" + name + "_commands", [](const Node& n) { return joinNames(n.subcommands); });
  out += switchFunction("__" + name + "_value_flags", [](const Node& n) { return joinWords(n.valueFlags); });
  // __{0}_path rebuilds the command path from the finished words before the cursor, and __{0}_at
  // compares it with a given path. The `complete` lines use the latter as their condition, so an
  // entry applies just at its own command.
  out += fmt::format(R"SH(function __{0}_path
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l path ""
    set -l skip 0
    for t in $tokens
        if test $skip -eq 1
            set skip 0
            continue
        end
        if string match -q -- '-*' $t
            if not string match -q -- '*=*' $t; and contains -- $t (__{0}_value_flags "$path")
                set skip 1
            end
            continue
        end
        if contains -- $t (__{0}_commands "$path")
            if test -z "$path"
                set path $t
            else
                set path "$path $t"
            end
        end
    end
    echo $path
end

function __{0}_at
    set -l p (__{0}_path)
    test "$p" = "$argv[1]"
end

)SH",
                     name);
  auto desc = [&](const std::string& help) {
    // Starts with a space, so that it can be appended directly and leaves no trace when empty.
    return descriptions && !help.empty() ? " -d " + fishQuote(help) : std::string();
  };
  for (const Node& n : nodes) {
    // Quoted twice, because fish runs the condition as a command of its own: the inner quotes hold
    // a path such as 'request edit' together as one argument, and the outer ones make the command
    // a single word.
    std::string cond = fishQuote("__" + name + "_at " + shQuote(n.path));
    for (const auto& e : n.subcommands) {
      out += fmt::format("complete -c {} -n {} -f -a {}{}\n", name, cond, fishQuote(e.name), desc(e.help));
    }
    for (const auto& e : n.flags) {
      bool value = std::find(n.valueFlags.begin(), n.valueFlags.end(), e.name) != n.valueFlags.end();
      // fish wants the name without dashes: --out becomes -l 'out' and -o becomes -s 'o'.
      std::string opt = e.name.starts_with("--") ? "-l " + fishQuote(e.name.substr(2)) : "-s " + fishQuote(e.name.substr(1));
      // -r tells fish that the flag needs a value.
      out += fmt::format("complete -c {} -n {} {}{}{}\n", name, cond, opt, value ? " -r" : "", desc(e.help));
    }
  }
  return out;
}

std::string PowerShellCompletion(const Command& root, bool descriptions) {
  const std::string name = root.Name();
  auto nodes = collectNodes(root);
  auto entries = [&](const std::vector<Entry>& v) {
    std::string s;
    for (const auto& e : v) {
      // The tooltip falls back to the name, since CompletionResult refuses an empty one.
      std::string tip = descriptions && !e.help.empty() ? e.help : e.name;
      s += fmt::format("{}@{{ n = {}; d = {} }}", s.empty() ? "" : ", ", psQuote(e.name), psQuote(tip));
    }
    return s;
  };
  std::string subs, flags, vflags;
  for (const Node& n : nodes) {
    // Here a path without entries still gets a row, with an empty list @().
    subs += fmt::format("        {} = @({})\n", psQuote(n.path), entries(n.subcommands));
    flags += fmt::format("        {} = @({})\n", psQuote(n.path), entries(n.flags));
    std::string v;
    for (const auto& f : n.valueFlags) v += (v.empty() ? "" : ", ") + psQuote(f);
    vflags += fmt::format("        {} = @({})\n", psQuote(n.path), v);
  }
  // The rows in {2}, {3} and {4} end in a newline, which is why the closing braces follow them
  // directly. Words that end before the cursor decide the path; the one being typed is left out.
  // If $skip is still set after the loop, the current word is the value of a flag, and nothing is
  // offered.
  return fmt::format(R"SH(# powershell completion for {0}
# Load it with: {0} completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName {1} -ScriptBlock {{
    param($wordToComplete, $commandAst, $cursorPosition)
    $subcommands = @{{
{2}    }}
    $flags = @{{
{3}    }}
    $valueFlags = @{{
{4}    }}
    $tokens = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object {{ $_.Extent.EndOffset -lt $cursorPosition }} | ForEach-Object {{ $_.ToString() }})
    $path = ''
    $skip = $false
    foreach ($t in $tokens) {{
        if ($skip) {{ $skip = $false; continue }}
        if ($t.StartsWith('-')) {{
            if (-not $t.Contains('=') -and ($valueFlags[$path] -contains $t)) {{ $skip = $true }}
            continue
        }}
        if (@($subcommands[$path] | ForEach-Object {{ $_.n }}) -contains $t) {{
            if ($path) {{ $path = "$path $t" }} else {{ $path = $t }}
        }}
    }}
    if ($skip) {{ return }}
    if ($wordToComplete.StartsWith('-')) {{ $list = $flags[$path] }} else {{ $list = $subcommands[$path] }}
    foreach ($e in $list) {{
        if ($e.n -like "$wordToComplete*") {{
            [System.Management.Automation.CompletionResult]::new($e.n, $e.n, 'ParameterValue', $e.d)
        }}
    }}
}}
)SH",
                     name, psQuote(name), subs, flags, vflags);
}

// InitDefaultCommands calls this when the root has no `completion` command. The command itself has
// no run step, so using it without a shell name prints its help.
void AddCompletionCommand(Command& root) {
  const std::string name = root.Name();
  Command& comp = root.Add("completion", "Generate the autocompletion script for the specified shell",
                           fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                                       "See each sub-command's help for details on how to use the generated script.\n",
                                       name));
  struct Shell {
    const char* use;
    const char* title;
    std::string howto;
    // The bool asks for descriptions. The bash generator has no such parameter, so its wrapper
    // ignores it.
    std::function<std::string(const Command&, bool)> gen;
  };
  const Shell shells[] = {
      {"bash", "bash",
       fmt::format("To load completions in your current shell session:\n\n\tsource <({0} completion bash)\n\n"
                   "To load completions for every new session, write the script to your bash-completion\n"
                   "directory, e.g.:\n\n\t{0} completion bash > /etc/bash_completion.d/{0}\n",
                   name),
       [](const Command& r, bool) { return BashCompletion(r); }},
      {"zsh", "zsh",
       fmt::format("To load completions in your current shell session:\n\n\tsource <({0} completion zsh)\n\n"
                   "To load completions for every new session, write the script as _{0} into a folder of\n"
                   "your $fpath, e.g.:\n\n\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n",
                   name),
       [](const Command& r, bool d) { return ZshCompletion(r, d); }},
      {"fish", "fish",
       fmt::format("To load completions in your current shell session:\n\n\t{0} completion fish | source\n\n"
                   "To load completions for every new session, execute once:\n\n"
                   "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n",
                   name),
       [](const Command& r, bool d) { return FishCompletion(r, d); }},
      {"powershell", "powershell",
       fmt::format("To load completions in your current shell session:\n\n"
                   "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
                   "To load completions for every new session, add the output of the above command\n"
                   "to your powershell profile.\n",
                   name),
       [](const Command& r, bool d) { return PowerShellCompletion(r, d); }},
  };
  for (const Shell& sh : shells) {
    Command& c = comp.Add(sh.use, fmt::format("Generate the autocompletion script for {}", sh.title),
                          fmt::format("Generate the autocompletion script for the {} shell.\n\n{}", sh.title, sh.howto));
    // Needed because unknown words are refused automatically just at the root; without a rule,
    // extra arguments would be accepted silently.
    c.args = NoArgs();
    bool* noDescriptions = nullptr;
    Flag& f = c.Flags().Bool("no-descriptions", "", nullptr, false, "disable completion descriptions");
    // No target was given, so the pointer is read back from the flag. The flag belongs to the same
    // command as the run step that uses the pointer.
    noDescriptions = std::get<bool*>(f.target());
    // Copied into the lambda, because `shells` is a local array that is gone when the command
    // runs.
    auto gen = sh.gen;
    c.run = [gen, noDescriptions](Command& self, const Args&) -> Result<void> {
      // Reads the tree when the command runs, so the script also covers commands added after this
      // one, such as `help`.
      self.Out() << gen(self.Root(), !*noDescriptions);
      return {};
    };
  }
}

}  // namespace tess::cli::shell

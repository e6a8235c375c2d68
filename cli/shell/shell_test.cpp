/*
 * Checks the command shell from the outside: arguments go in, and the result, the order of hooks,
 * the two output streams and the variables bound to flags are compared. The Shell tests build a
 * Tree, a small command hierarchy whose hooks append to a shared trace, and call run on it. Since
 * the trace and the streams accumulate, tests with several cases build a new Tree for each. The
 * Flags tests at the end skip the tree and call FlagSet and the value parsers directly.
 */
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/shell/command.hpp"
#include "cli/shell/completion.hpp"
#include "cli/shell/flags.hpp"

namespace tess::cli::shell {
namespace {

// A small tree with a trace of the hooks that ran.
struct Tree {
  // Declared first and so destroyed last: the command tree holds pointers to the fields below,
  // which are the flags' targets and streams.
  Command root{"prog", "The prog CLI", "Long help of prog.\n"};
  // One entry per hook or run step, in the order they ran. An empty trace therefore means that
  // execution stopped before the initializers.
  std::vector<std::string> trace;
  std::ostringstream out, err;
  std::string env;
  std::int64_t verbose = 0;
  std::chrono::nanoseconds timeout{};
  std::string output;
  std::vector<std::string> list;
  bool force = false;
  double x = 0;
  std::uint64_t page = 0;

  // The hooks capture this and the flags hold addresses of members, so a Tree has to stay where it
  // was built; copying or moving one would leave those pointers aimed at the old object.
  Tree() {
    root.version = "1.2.3";
    root.SetOut(out);
    root.SetErr(err);
    // Persistent flags on the root are accepted by its subcommands as well and appear there under
    // "Global Flags".
    root.PersistentFlags().String("env", "", &env, "", "Environment name");
    root.PersistentFlags().Count("verbose", "v", &verbose, "More logs");
    root.PersistentFlags().Duration("timeout", "", &timeout, std::chrono::minutes(1), "Timeout");
    root.OnInitialize([this]() -> Result<void> {
      trace.push_back("init");
      return {};
    });
    root.OnFinalize([this]() -> Result<void> {
      trace.push_back("final");
      return {};
    });

    Command& reg = root.Add("register [input file]", "registers a document");
    reg.args = MaximumNArgs(1);
    reg.Flags().String("output", "o", &output, "", "Output file path.");
    reg.Flags().StringSlice("item", "", &list, {}, "Items");
    reg.Flags().Bool("force", "f", &force, false, "Force");
    reg.Flags().Float("position-x", "x", &x, 0, "X");
    reg.Flags().Uint("page", "", &page, 0, "Page");
    // Required and without a target variable: only its presence matters. A test that wants the run
    // step of register to be reached has to pass --name.
    reg.Flags().String("name", "", nullptr, "", "Name").SetRequired();
    reg.preRun = [this](Command&, const Args&) -> Result<void> {
      trace.push_back("prerun");
      return {};
    };
    // Joins the arguments into one trace entry, so "run a.pdf" shows both that the step ran and
    // what it received. The first argument selects the outcome: "fail" gives an ordinary error,
    // "exit" a bare exit status, anything else prints "ok".
    reg.run = [this](Command& c, const Args& args) -> Result<void> {
      std::string t = "run";
      for (const auto& a : args) t += " " + a;
      trace.push_back(t);
      if (!args.empty() && args[0] == "fail") return fail("plain failure");
      if (!args.empty() && args[0] == "exit") return fail(ExitWith(3));
      c.Out() << "ok";
      return {};
    };

    // The group gets no run step of its own, so calling it without a known subcommand shows its
    // help.
    Command& grp = root.Add("group", "A group");
    Command& sub = grp.Add("sub", "A subcommand");
    sub.args = ExactArgs(1);
    sub.run = [this](Command&, const Args&) -> Result<void> {
      trace.push_back("sub");
      return {};
    };
    root.Add("secret", "Hidden one").hidden = true;
    // The command gets a run step like a normal one, so that its absence from listings can be put
    // down to the hidden mark.
    root.FindPath("secret")->run = [](Command&, const Args&) -> Result<void> { return {}; };
  }

  Result<void> run(std::vector<std::string> args) { return root.Execute(args); }
};

TEST(Shell, HookOrderAndFlagsAnywhere) {
  Tree t;
  // Flags stand before the command name, between and after its arguments. "dev" must be taken as
  // the value of --env, not as a command, and "-vv" and "-v" add up to 3.
  ASSERT_TRUE(t.run({"--env", "dev", "register", "-vv", "a.pdf", "--name=n", "-o", "out.pdf", "-v"}).has_value());
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "prerun", "run a.pdf", "final"}));
  EXPECT_EQ(t.env, "dev");
  EXPECT_EQ(t.verbose, 3);
  EXPECT_EQ(t.output, "out.pdf");
  EXPECT_EQ(t.out.str(), "ok");
  EXPECT_EQ(t.err.str(), "");
}

TEST(Shell, FlagForms) {
  Tree t;
  // In "-oout" the value is attached to the shorthand. In "-fx 1.5" the boolean f takes no value,
  // so x follows in the same group and takes the next argument. Repeated --item flags append,
  // "a,b" is split at the comma, and 0x10 is read as 16.
  ASSERT_TRUE(t.run({"register", "--name", "n", "-oout", "-fx", "1.5", "--item", "a,b", "--item=c", "--page=0x10",
                     "--timeout=1h30m"})
                  .has_value());
  EXPECT_EQ(t.output, "out");
  EXPECT_TRUE(t.force);
  EXPECT_DOUBLE_EQ(t.x, 1.5);
  EXPECT_EQ(t.list, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t.page, 16u);
  EXPECT_EQ(t.timeout, std::chrono::minutes(90));
}

TEST(Shell, CountStopsAtItsLargestValue) {
  Tree t;
  // The long form sets the counter to the largest int64 directly; the two increments of -vv then
  // have to leave it there instead of overflowing.
  ASSERT_TRUE(t.run({"register", "--name", "n", "--verbose=9223372036854775807", "-vv"}).has_value());
  EXPECT_EQ(t.verbose, std::numeric_limits<std::int64_t>::max());
}

TEST(Shell, ArgumentsAfterDoubleDash) {
  Tree t;
  ASSERT_TRUE(t.run({"register", "--name", "n", "--", "-o"}).has_value());
  // After "--" even "-o" is a plain argument. Index 2 is the run step, behind "init" and "prerun".
  EXPECT_EQ(t.trace[2], "run -o");
}

// Pins the exact error wording. An error names a flag the way it was declared, such as "-x,
// --position-x", even if only one form was typed, and in a group like "-fq" it names the letter
// that failed, not the whole group.
TEST(Shell, FlagErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"register", "--nope"}, "unknown flag: --nope"},
      {{"register", "-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"register", "-fq"}, "unknown shorthand flag: 'q' in -q"},
      {{"register", "--output"}, "flag needs an argument: --output"},
      {{"register", "-o"}, "flag needs an argument: 'o' in -o"},
      {{"register", "--page", "-1"}, "invalid argument \"-1\" for \"--page\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {{"register", "-x", "abc"}, "invalid argument \"abc\" for \"-x, --position-x\" flag: strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {{"register", "--force=maybe"}, "invalid argument \"maybe\" for \"-f, --force\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"register", "--timeout", "5"}, "invalid argument \"5\" for \"--timeout\" flag: time: missing unit in duration \"5\""},
      {{"register", "---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.run(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_TRUE(t.trace.empty()) << "hooks must not run on a flag error";
    // Flag errors print the usage of the command that was addressed, here register, and not that
    // of the root.
    EXPECT_TRUE(t.err.str().starts_with("Error: " + c.want + "\nUsage:\n  prog register [input file] [flags]\n"))
        << t.err.str();
  }
}

TEST(Shell, ArgumentRuleAfterInitializersAndBeforePreRun) {
  Tree t;
  // Two arguments against a limit of one. The initializers have run by then, so the finalizers run
  // as well, while the pre-run step is never reached.
  auto r = t.run({"register", "a", "b", "--name", "n"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "final"}));
}

TEST(Shell, RequiredFlagsAfterPreRun) {
  Tree t;
  auto r = t.run({"register"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "required flag(s) \"name\" not set");
  // The missing flag is noticed between the pre-run and run steps: "prerun" is in the trace, a
  // "run" entry is not, and the finalizers still follow.
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "prerun", "final"}));
}

// A pre-run step beside the run step: its failure wins over anything the run step returned
// (the required-flag error too), and its finishing step runs once, on the command's thread, when
// the run step awaits it.
TEST(Shell, PreRunBesideTheRunStep) {
  struct Case {
    const char* name;
    // Whether the step beside the run step reports a failure; the other outcome, that of the run
    // step, is chosen through args.
    bool checkFails;
    std::vector<std::string> args;
    const char* error;  // nullptr: success
    const char* out;
  };
  const Case cases[] = {
      {"check passes", false, {"register", "--name", "n"}, nullptr, "ok"},
      {"check passes, run fails", false, {"register", "fail", "--name", "n"}, "plain failure", ""},
      {"check fails, run would succeed", true, {"register", "--name", "n"}, "check failed", ""},
      {"check fails, run fails", true, {"register", "fail", "--name", "n"}, "check failed", ""},
      {"check fails, flag missing", true, {"register"}, "check failed", ""},
  };
  for (const auto& c : cases) {
    Tree t;
    Command& reg = *t.root.FindPath("register");
    // The ordinary pre-run step of the Tree is removed, so that only the one running beside the
    // command is in play.
    reg.preRun = nullptr;
    std::thread::id checkThread;
    // Filled without a lock, because the finishing step is expected on the command's own thread.
    // The thread ids stored here are what proves it below.
    std::vector<std::thread::id> finishes;
    // Runs on another thread and returns the finishing step instead of carrying it out, which
    // leaves the part that touches shared state to the command's thread.
    reg.preRunBeside = [&](Command&, const Args&) -> Result<std::function<void()>> {
      checkThread = std::this_thread::get_id();
      if (c.checkFails) return fail("check failed");
      return [&finishes] { finishes.push_back(std::this_thread::get_id()); };
    };
    reg.run = [&](Command& cmd, const Args& args) -> Result<void> {
      // The local work, done before the check has answered; nothing is shown yet.
      const bool failed = !args.empty() && args[0] == "fail";
      // The run step must wait here before it shows anything. A failed check comes back as w and
      // ends the step, so "ok" is not printed in the cases where the check fails.
      if (auto w = cmd.AwaitPreRun(); !w) return w;
      if (failed) return fail("plain failure");
      cmd.Out() << "ok";
      return {};
    };
    auto r = t.run(c.args);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      // In the "flag missing" case the run step has no part in the result, yet the check's error
      // must still replace the one about the required flag.
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(t.out.str(), c.out) << c.name;
    EXPECT_NE(checkThread, std::this_thread::get_id()) << c.name;
    if (c.checkFails) {
      EXPECT_TRUE(finishes.empty()) << c.name;
    } else {
      // Comparing with a one-element list tests two things at once: the finishing step ran exactly
      // once, and on this thread.
      EXPECT_EQ(finishes, std::vector<std::thread::id>{std::this_thread::get_id()}) << c.name;
    }
  }
}

TEST(Shell, RunFailureIsReportedWithUsage) {
  Tree t;
  auto r = t.run({"register", "fail", "--name", "n"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "plain failure");
  EXPECT_TRUE(t.err.str().starts_with("Error: plain failure\nUsage:\n")) << t.err.str();
  // The usage text ends in a newline of its own and the report adds another, which leaves a blank
  // line at the end.
  EXPECT_TRUE(t.err.str().ends_with("\n\n"));
  EXPECT_EQ(t.trace.back(), "final");
}

// An error made by ExitWith carries only a status for the process. Nothing is written to the error
// stream and "final" is missing from the trace, unlike after a plain failure.
TEST(Shell, ExitStatusSkipsFinalizersAndOutput) {
  Tree t;
  auto r = t.run({"register", "exit", "--name", "n"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(ExitStatusOf(r.error()), 3);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "prerun", "run exit"}));
  EXPECT_EQ(t.err.str(), "");
}

TEST(Shell, HelpVersionAndGroupsRunNoHooks) {
  // The first element spells out its type so that the braced lists after it convert to the same
  // one. "group nothing" shows the group's help instead of an unknown-command error, and "--env x"
  // alone still counts as calling the bare root.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--help"}, {"register", "-h"}, {"group"},
                                        {"group", "nothing"}, {"--version"}, {"--env", "x"}}) {
    Tree t;
    ASSERT_TRUE(t.run(args).has_value());
    EXPECT_TRUE(t.trace.empty());
    EXPECT_FALSE(t.out.str().empty());
  }
  Tree t;
  ASSERT_TRUE(t.run({"--version"}).has_value());
  EXPECT_EQ(t.out.str(), "prog version 1.2.3\n");
}

TEST(Shell, UnknownCommand) {
  Tree t;
  auto r = t.run({"regster"});
  ASSERT_FALSE(r.has_value());
  // The suggestion ends in a newline of its own, so the printed report has an empty line before
  // the "Run 'prog --help'" hint.
  EXPECT_EQ(r.error().text(), "unknown command \"regster\" for \"prog\"\n\nDid you mean this?\n\tregister\n");
  EXPECT_EQ(t.err.str(), "Error: " + r.error().text() + "\nRun 'prog --help' for usage.\n");
  EXPECT_TRUE(t.trace.empty());
}

// The shell itself supplies the completion and help commands and the help and version flags; the
// Tree does not add them. "secret" must not be listed. Only the timeout shows a default, because
// the defaults of the other flags are zero values. Names are padded to 11 characters, the minimum
// width.
TEST(Shell, RootHelpLayout) {
  Tree t;
  ASSERT_TRUE(t.run({}).has_value());
  EXPECT_EQ(t.out.str(),
            "Long help of prog.\n"
            "\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  group       A group\n"
            "  help        Help about any command\n"
            "  register    registers a document\n"
            "\n"
            "Flags:\n"
            "      --env string         Environment name\n"
            "  -h, --help               help for prog\n"
            "      --timeout duration   Timeout (default 1m0s)\n"
            "  -v, --verbose count      More logs\n"
            "      --version            version for prog\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
}

// The only local flag is help; the root's persistent flags move to their own section. The two
// sections are measured separately, so their help columns differ.
TEST(Shell, SubcommandHelpShowsGlobalFlags) {
  Tree t;
  ASSERT_TRUE(t.run({"group", "sub", "--help"}).has_value());
  EXPECT_EQ(t.out.str(),
            "A subcommand\n"
            "\n"
            "Usage:\n"
            "  prog group sub [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for sub\n"
            "\n"
            "Global Flags:\n"
            "      --env string         Environment name\n"
            "      --timeout duration   Timeout (default 1m0s)\n"
            "  -v, --verbose count      More logs\n");
}

TEST(Shell, HelpCommandRunsInitializers) {
  Tree t;
  ASSERT_TRUE(t.run({"help", "group", "sub"}).has_value());
  // The help command is executed like any other command, with initializers and finalizers, whereas
  // the --help flag runs neither. Its arguments are the path of the command to describe.
  EXPECT_EQ(t.trace, (std::vector<std::string>{"init", "final"}));
  EXPECT_TRUE(t.out.str().starts_with("A subcommand\n"));
}

TEST(Shell, BashCompletionLeavesHiddenOut) {
  Tree t;
  ASSERT_TRUE(t.run({"completion", "bash"}).has_value());
  std::string s = t.out.str();
  EXPECT_NE(s.find("complete -o default -F _prog prog"), std::string::npos);
  EXPECT_NE(s.find("register"), std::string::npos);
  EXPECT_EQ(s.find("secret"), std::string::npos);
}

TEST(Flags, StringArrayKeepsCommasAndStringSliceSplits) {
  FlagSet fs;
  // The variable starts with the default in it. The first Set has to replace that value and later
  // ones append, which is why "default" is missing from the expected list.
  std::vector<std::string> arr{"default"}, slice;
  fs.StringArray("pos", "", &arr, {"default"}, "Positions");
  fs.StringSlice("word", "", &slice, {}, "Words");
  // A JSON object contains commas, so it only survives in the array kind, which takes each value
  // whole.
  ASSERT_TRUE(fs.Lookup("pos")->Set(R"({"pageNo":1,"llx":100})"));
  ASSERT_TRUE(fs.Lookup("pos")->Set("a,b"));
  ASSERT_TRUE(fs.Lookup("word")->Set("a,b"));
  EXPECT_EQ(arr, (std::vector<std::string>{R"({"pageNo":1,"llx":100})", "a,b"}));
  EXPECT_EQ(slice, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fs.Lookup("pos")->TypeName(), "stringArray");
  EXPECT_FALSE(fs.Lookup("pos")->DefaultIsZero());
}

TEST(Flags, GoParsers) {
  EXPECT_EQ(*ParseInt("0x1f"), 31);
  // A leading zero means octal, as in Go: 010 is 8.
  EXPECT_EQ(*ParseInt("-010"), -8);
  EXPECT_EQ(*ParseInt("1_000"), 1000);
  // One more than the largest int64. The smallest one, with the same digits behind a minus sign,
  // must still parse, so the limit depends on the sign.
  EXPECT_EQ(ParseInt("9223372036854775808").error().text(),
            "strconv.ParseInt: parsing \"9223372036854775808\": value out of range");
  EXPECT_EQ(*ParseInt("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(ParseInt("").has_value());
  // An underscore may only stand between digits, so a doubled one is refused while 1_000 is
  // accepted.
  EXPECT_FALSE(ParseInt("1__0").has_value());
  EXPECT_EQ(*ParseUint("0b101"), 5u);
  EXPECT_DOUBLE_EQ(*ParseFloat("+2.5e1"), 25.0);
  EXPECT_FALSE(ParseFloat("1.5x").has_value());
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t));
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f));
  EXPECT_EQ(ParseBool("yes").error().text(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  // The lone byte 0xff is not valid UTF-8 and is written as an escape, while the valid two-byte
  // character after it stays as it is.
  EXPECT_EQ(GoQuote("a\"b\\c\n\x01\xff\xc3\xa9"), "\"a\\\"b\\\\c\\n\\x01\\xff\xc3\xa9\"");
  // Characters that do not show as themselves (here a right-to-left override and a no-break
  // space) are escaped, so a value cannot disguise the message it is quoted in.
  EXPECT_EQ(GoQuote("a\xe2\x80\xae" "b\xc2\xa0"), "\"a\\u202eb\\u00a0\"");
}

}  // namespace
}  // namespace tess::cli::shell

// The program entry, the root command and the command tree, seen from outside.
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/process.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Env = std::map<std::string, std::string>;

// Runs the probe, a separate program whose commands have fixed outcomes: `user` prints the
// resolved settings, `info` and `health` fail in two different ways and `ping` ends the process.
// This lets the tests see behaviour of the entry code that the real commands would hide.
ProcessResult runProbe(const std::vector<std::string>& args, Env env = {}) {
  // emplace does not overwrite, so a variable given by the test wins over the same one in
  // BaseEnv().
  for (auto& [k, v] : BaseEnv()) env.emplace(k, v);
  ProcessOptions opts;
  opts.argv.push_back(TESS_PROBE);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = std::move(env);
  auto r = RunProcess(opts);
  // A probe that could not be run is recorded as a failure, and the caller goes on with an empty
  // result. Its own checks may then fail as well; this message is the cause.
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return {};
  }
  return *r;
}

// Runs the real binary against a fake platform, so the pre-run configuration check of the
// checked commands passes and the run step (or the rule under test) decides the outcome.
ProcessResult runChecked(std::vector<std::string> args) {
  // One platform serves all calls in this test process. It starts on the first call, and its
  // address stays the same afterwards.
  static fakeplatform::FakePlatform fake;
  // The initializer of a static runs once, so later calls only read the stored result.
  static const bool started = [] {
    if (!fake.Start()) return false;
    fake.InstallDefaults();
    return true;
  }();
  // Checked on each call and not only on the first, so that every test that depends on the
  // platform reports the failed start.
  EXPECT_TRUE(started) << "fake platform did not start";
  // Placed before the command, where a flag of the root is accepted whatever command follows:
  // {"download"} becomes --api, the address, download.
  args.insert(args.begin(), {"--api", fake.URL()});
  return RunTessellarium(args);
}

// The "key=value" lines printed by the probe's `user` command.
std::map<std::string, std::string> settingsOf(const ProcessResult& r) {
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

TEST(Entry, NoArgumentsPrintsRootHelpWithoutResolvingConfiguration) {
  // An environment that does not exist proves that the configuration is not resolved.
  auto r = RunTessellarium({}, {{"TS_ENV", "staging"}});
  // With the same variable `ping` fails, as UnknownEnvironment shows, so a status of 0 means that
  // the lookup did not take place.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("The tessellarium CLI can be used in two modes:\n"));
  EXPECT_THAT(r.out, HasSubstr("\nUsage:\n  tessellarium [command]\n\nAvailable Commands:\n"));
  EXPECT_THAT(r.out, HasSubstr("\n  has-pades-signatures Check if PAdES signatures exist in a document\n"));
  EXPECT_THAT(r.out, HasSubstr("\n      --remote-logging-flush-interval duration"));
  EXPECT_THAT(r.out, HasSubstr("(default 1m0s)"));
  EXPECT_THAT(r.out, HasSubstr("  -t, --token string"));
  EXPECT_THAT(r.out, HasSubstr("\nUse \"tessellarium [command] --help\" for more information about a command.\n"));
  // Hidden: the `hash` command and the `zuv-api` flag; switched off: eprescription, covid-cert.
  for (const char* absent : {"\n  hash ", "zuv-api", "eprescription", "covid-cert"}) {
    // The leading line break and spaces in "\n  hash " tie the match to the start of a command
    // row, so the word may still occur in a description.
    EXPECT_THAT(r.out, Not(HasSubstr(absent))) << absent;
  }
}

TEST(Entry, CommandsAreListedAlphabetically) {
  auto r = RunTessellarium({"--help"});
  ASSERT_EQ(r.status, 0);
  // The rows are cut out between this heading and "Flags:", because flag rows start with spaces as
  // well and would be read as commands.
  auto start = r.out.find("Available Commands:\n");
  auto end = r.out.find("\n\nFlags:");
  ASSERT_NE(start, std::string::npos);
  std::istringstream in(r.out.substr(start, end - start));
  std::string line;
  // Drops the heading, which is the first line of the cut.
  std::getline(in, line);
  // A name is the text from column 2 up to the next space: in "  ping   ..." that space is at 6,
  // and 6 - 2 gives the four letters of "ping".
  std::vector<std::string> names;
  while (std::getline(in, line)) names.push_back(line.substr(2, line.find(' ', 2) - 2));
  // The whole list is compared in order, so a new command has to be entered here in its
  // alphabetical place.
  EXPECT_EQ(names, (std::vector<std::string>{"certify", "completion", "delete-access", "download", "export",
                                             "generate-keys", "has-pades-signatures", "health", "help", "identity",
                                             "info", "ping", "prepare", "qes", "register", "request", "retract",
                                             "revoke", "seal", "server", "sign", "signing-process", "user",
                                             "verify"}));
}

TEST(Entry, VersionIgnoresTheConfiguration) {
  auto r = RunTessellarium({"--version"}, {{"TS_ENV", "staging"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tessellarium version 1.13.0\n");
  EXPECT_EQ(r.err, "");
}

TEST(Entry, UnknownEnvironment) {
  // The name comes from a flag before the command, from the variable and from the "--env=" form.
  // "Prod" shows that upper and lower case matter, since "prod" is a known environment.
  for (auto [args, env] : std::vector<std::pair<std::vector<std::string>, Env>>{
           {{"--env", "staging", "ping"}, {}},
           {{"ping"}, {{"TS_ENV", "staging"}}},
           {{"--env=Prod", "user"}, {}},
       }) {
    auto r = RunTessellarium(args, env);
    EXPECT_EQ(r.status, 1);
    // The message has to repeat the name as given, so the expected one is taken from wherever this
    // case put it.
    std::string name = env.count("TS_ENV") ? env["TS_ENV"] : args[0] == "--env=Prod" ? "Prod" : "staging";
    EXPECT_EQ(r.err, "Error loading config: environment " + name + " does not exists\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Entry, FlagBeatsVariableBeatsTable) {
  // "table-api" is the address that the probe prints from its built-in table. With neither flag
  // nor variable it must equal the address in use.
  auto table = settingsOf(runProbe({"user"}));
  EXPECT_EQ(table["env"], "prod");
  EXPECT_EQ(table["api"], table["table-api"]);
  EXPECT_THAT(table["api"], StartsWith("https://"));
  EXPECT_EQ(table["auth"], "");

  auto flag = settingsOf(runProbe({"user", "--api", "http://flag"}, {{"TS_API", "http://var"}}));
  EXPECT_EQ(flag["api"], "http://flag");
  // Overriding the API address moves that address alone; this setting keeps the table's value.
  EXPECT_EQ(flag["zuv"], table["table-api"]);

  auto emptyFlag = settingsOf(runProbe({"--api=", "user"}, {{"TS_API", "http://var"}}));
  // An empty flag counts as not given, so the variable decides. It does not blank out the address.
  EXPECT_EQ(emptyFlag["api"], "http://var");

  auto local = settingsOf(runProbe({"user", "--tenant", "t1"}, {{"TS_ENV", "local"}, {"TS_TENANT", "t2"}}));
  EXPECT_EQ(local["env"], "local");
  EXPECT_EQ(local["api"], "http://127.0.0.1:8081");
  EXPECT_EQ(local["identity"], "");
  // The flag wins over the variable in the local environment too.
  EXPECT_EQ(local["tenant"], "t1");
}

TEST(Entry, ApiKeyBeatsToken) {
  // A key is sent bare, a token with "Bearer " before it, so the value shows which of the two was
  // chosen.
  EXPECT_EQ(settingsOf(runProbe({"user", "--api-key", "K", "-t", "T"}))["auth"], "K");
  EXPECT_EQ(settingsOf(runProbe({"user", "-t", "T"}))["auth"], "Bearer T");
  // The same order holds when both come from variables.
  EXPECT_EQ(settingsOf(runProbe({"user"}, {{"TS_TOKEN", "T"}, {"TS_APIKEY", "K"}}))["auth"], "K");
  EXPECT_EQ(settingsOf(runProbe({"user", "--token=F"}, {{"TS_TOKEN", "T"}}))["auth"], "Bearer F");
}

TEST(Entry, ArgumentRuleFailsAfterTheInitializers) {
  auto r = RunTessellarium({"register", "a", "b"});
  EXPECT_EQ(r.status, 1);
  // The report goes to both streams: the error output has the "Error: " prefix and the usage, the
  // standard output just the text.
  EXPECT_THAT(r.err, StartsWith("Error: accepts at most 1 arg(s), received 2\nUsage:\n  tessellarium register "
                                "[input file | URL] [flags]\n"));
  EXPECT_EQ(r.out, "accepts at most 1 arg(s), received 2\n");

  // Both initializers run before the rule: the configuration (an unknown environment ends the run
  // first) and the logger (which warns about an unknown LOG_LEVEL).
  auto badEnv = RunTessellarium({"register", "a", "b"}, {{"TS_ENV", "staging"}});
  EXPECT_EQ(badEnv.status, 1);
  EXPECT_EQ(badEnv.err, "Error loading config: environment staging does not exists\n");
  auto badLevel = RunTessellarium({"register", "a", "b"}, {{"LOG_LEVEL", "verbose"}});
  EXPECT_EQ(badLevel.status, 1);
  // An unknown level is no reason to stop: the warning comes first and the run then goes on to the
  // argument error.
  EXPECT_THAT(badLevel.err, StartsWith("WARNING: Unknown LOG_LEVEL \"verbose\"."));
  EXPECT_THAT(badLevel.err, HasSubstr("\nError: accepts at most 1 arg(s), received 2\n"));
}

TEST(Entry, CodedErrorIsPrintedAsJson) {
  // The probe build installs no platform runs, so its document commands answer with the coded
  // "not_implemented" error whatever the real program has built.
  auto r = runProbe({"register", "doc.pdf"});
  EXPECT_EQ(r.status, 1);
  std::smatch m;
  // The ids are random, so they are captured here and put into the expected JSON. That ties the
  // two outputs together: both must show the same trace. The match points into r.err, which
  // therefore has to stay unchanged until the ids are copied.
  ASSERT_TRUE(std::regex_search(r.err, m,
                                std::regex("^Error: <00-([0-9a-f]{32})-([0-9a-f]{16})-00> not_implemented: This "
                                           "command is not available yet\nUsage:\n  tessellarium register ")))
      << r.err;
  EXPECT_THAT(r.err, HasSubstr("\nGlobal Flags:\n"));
  const std::string traceID = m[1], parentID = m[2];
  // Compared as one text, which also fixes the order of the members, the indentation and the final
  // line break.
  EXPECT_EQ(r.out, "{\n"
                   "  \"error_code\": \"not_implemented\",\n"
                   "  \"message\": \"This command is not available yet\",\n"
                   "  \"trace\": {\n"
                   "    \"Version\": \"00\",\n"
                   "    \"TraceID\": \"" + traceID + "\",\n"
                   "    \"ParentID\": \"" + parentID + "\",\n"
                   "    \"Flags\": \"00\"\n"
                   "  }\n"
                   "}\n");
  // Every run has a trace of its own.
  auto again = runProbe({"register", "doc.pdf"});
  // A trace id stored once and used again would turn up in this second run.
  EXPECT_THAT(again.out, Not(HasSubstr(traceID)));
}

TEST(Entry, PlainErrorIsPrintedAsText) {
  auto r = RunTessellarium({"qes"});
  EXPECT_EQ(r.status, 1);
  // `qes` has a run step of its own, so the usage shows two forms and a missing subcommand is an
  // error. A pure group such as `signing-process` prints its help and succeeds.
  EXPECT_THAT(r.err, StartsWith("Error: no command provided\nUsage:\n  tessellarium qes [flags]\n  tessellarium qes "
                                "[command]\n"));
  EXPECT_EQ(r.out, "no command provided\n");

  // A plain text is printed as it is, with the finalizers run before the report.
  auto probe = runProbe({"info"});
  EXPECT_EQ(probe.status, 1);
  // '&' and '<' come out unchanged, so the text has not gone through HTML or JSON escaping.
  EXPECT_EQ(probe.out, "plain failure & <text>\n");
  // The order matters: the finalizer's line has to stand before the error.
  EXPECT_THAT(probe.err, StartsWith("finalizer ran\nError: plain failure & <text>\nUsage:"));
}

TEST(Entry, UnknownCommandAndFlag) {
  auto r = RunTessellarium({"regster"});
  EXPECT_EQ(r.status, 1);
  // An unknown command gets a suggestion and a hint to --help instead of the full usage.
  EXPECT_EQ(r.err,
            "Error: unknown command \"regster\" for \"tessellarium\"\n\nDid you mean this?\n\tregister\n\n"
            "Run 'tessellarium --help' for usage.\n");
  // The standard output has the message with its suggestion, but neither the prefix nor the hint.
  EXPECT_EQ(r.out, "unknown command \"regster\" for \"tessellarium\"\n\nDid you mean this?\n\tregister\n\n");

  auto f = RunTessellarium({"ping", "--bogus"});
  EXPECT_EQ(f.status, 1);
  EXPECT_THAT(f.err, StartsWith("Error: unknown flag: --bogus\nUsage:\n  tessellarium ping [flags]\n"));
  EXPECT_EQ(f.out, "unknown flag: --bogus\n");

  // A group run on its own prints its help; the version flag belongs to the root only.
  auto g = RunTessellarium({"signing-process"}, {{"TS_ENV", "staging"}});
  // The environment does not exist, yet the run succeeds, so printing a group's help does not look
  // up the configuration.
  EXPECT_EQ(g.status, 0);
  EXPECT_THAT(g.out, StartsWith("Manage signing processes\n\nUsage:\n  tessellarium signing-process [command]\n"));
  EXPECT_EQ(RunTessellarium({"ping", "--version"}).status, 1);
}

TEST(Entry, RequiredFlagsAndArgumentRulesOfTheTree) {
  // Some cases break two rules at once and fix which one is reported. "request a b" also lacks
  // --email, and "identity create x" lacks all its flags, yet the argument error wins. Missing
  // flags are listed together in alphabetical order.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"identity", "create"}, "required flag(s) \"email\", \"first-name\", \"jurisdiction\", \"last-name\", "
                               "\"mobile-phone\" not set"},
      {{"identity", "create", "x"}, "unknown command \"x\" for \"tessellarium identity create\""},
      {{"identity", "status"}, "accepts 1 arg(s), received 0"},
      {{"request", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"request"}, "required flag(s) \"email\" not set"},
      {{"request", "edit", "add-file", "x"}, "accepts 2 arg(s), received 1"},
      {{"request", "download-evidence", "x"}, "accepts at most 0 arg(s), received 1"},
      {{"qes", "check"}, "required flag(s) \"mobile-number\" not set"},
      {{"signing-process", "create"}, "required flag(s) \"name\" not set"},
      {{"signing-process", "cancel"}, "accepts 1 arg(s), received 0"},
      {{"download"}, "accepts 1 arg(s), received 0"},
      {{"delete-access", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"export", "a", "b"}, "accepts at most 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    // The fake platform is needed because commands that check their configuration would otherwise
    // fail there, before the rule under test is reached.
    auto r = runChecked(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, c.error + "\n");
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\nUsage:\n"));
  }
}

TEST(Entry, UnexpectedFailureIsReportedAndFails) {
  auto r = runProbe({"health"});
  EXPECT_EQ(r.status, 1);
  // An unexpected failure is told apart from an ordinary error: there is no "Error:" prefix, no
  // usage and nothing on the standard output, so a caller that reads JSON from there gets no stray
  // text.
  EXPECT_EQ(r.err, "Something went wrong index out of range [3] with length 2\n");
  EXPECT_EQ(r.out, "");
}

TEST(Entry, CommandEndingTheProcessSkipsFinalizers) {
  auto r = runProbe({"ping"});
  // The status is the one the command chose, not the general 1 for errors.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.err, "");
  // The counterpart: a command that returns normally does print the finalizer's line, so its
  // absence above is caused by the early end.
  auto ok = runProbe({"user"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "finalizer ran\n");
}

TEST(Switches, InvalidValuesStopTheProgram) {
  for (const char* name : {"ENABLE_EPRESCRIPTION", "ENABLE_COVID_CERTIFICATE"}) {
    // The accepted words are a fixed list, not any spelling: "True" works in the next test, "TrUe"
    // does not. " 1" shows that spaces are not trimmed.
    for (const char* value : {"yes", "on", "TrUe", " 1"}) {
      // Even --help fails, because the switches decide which commands the tree has and so are read
      // before it is used.
      auto r = RunTessellarium({"--help"}, {{name, value}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("Parsing ") + name + " .env variable: strconv.ParseBool: parsing \"" + value +
                           "\": invalid syntax\n");
    }
  }
}

TEST(Switches, DecideWhichCommandsExist) {
  // An empty variable counts as off and is not an invalid value.
  for (const char* off : {"", "0", "false", "F"}) {
    auto r = RunTessellarium({"eprescription"}, {{"ENABLE_EPRESCRIPTION", off}, {"ENABLE_COVID_CERTIFICATE", off}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: unknown command \"eprescription\" for \"tessellarium\""));
    // The flag exists only with the certificate switch on. Without it the unknown flag is
    // reported, although --help is also given.
    auto c = RunTessellarium({"server", "--integrator-key", "k", "--help"}, {{"ENABLE_COVID_CERTIFICATE", off}});
    EXPECT_EQ(c.status, 1);
    EXPECT_THAT(c.err, StartsWith("Error: unknown flag: --integrator-key\n"));
  }
  auto on = RunTessellarium({"--help"}, {{"ENABLE_EPRESCRIPTION", "1"}, {"ENABLE_COVID_CERTIFICATE", "True"}});
  EXPECT_EQ(on.status, 0);
  EXPECT_THAT(on.out, HasSubstr("\n  covid-cert "));
  EXPECT_THAT(on.out, HasSubstr("\n  eprescription "));

  auto group = RunTessellarium({"eprescription", "cancel", "x"}, {{"ENABLE_EPRESCRIPTION", "t"}});
  // An argument error instead of "unknown command" proves that the command is there, without
  // running it.
  EXPECT_EQ(group.out, "accepts 2 arg(s), received 1\n");
  auto covid = RunTessellarium({"covid-cert", "a", "b", "c", "d"}, {{"ENABLE_COVID_CERTIFICATE", "1"}});
  EXPECT_EQ(covid.out, "accepts at most 3 arg(s), received 4\n");
  auto server = RunTessellarium({"server", "--help"}, {{"ENABLE_COVID_CERTIFICATE", "1"}});
  EXPECT_THAT(server.out, HasSubstr("      --integrator-key string"));
  EXPECT_THAT(server.out, HasSubstr("  -p, --port string             Port that will be used when starting the serve "
                                    "(default \"8082\")"));
}

// Runs bash with the completion script loaded and completes the words of `line` (the last word
// is the one being completed).
std::string complete(const std::string& script, const std::string& line) {
  std::string path = ::testing::TempDir() + "/tessellarium-completion.bash";
  std::ofstream(path) << script;
  // The line goes in unquoted, so bash splits it into words itself. A line with characters special
  // to the shell would be interpreted.
  std::string program = "source " + path + "\nCOMP_WORDS=(" + line + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                        "_tessellarium\n[[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  ProcessOptions opts;
  // The start-up files are left out, so that completions set up on the machine cannot mix in.
  opts.argv = {"/bin/bash", "--norc", "--noprofile", "-c", program};
  opts.env = BaseEnv();
  auto r = RunProcess(opts);
  if (!r) return "error: " + r.error().text();
  // The error output is added, so that a message from the script spoils the comparison instead of
  // passing unseen. With no suggestions the program prints nothing, and an empty result means just
  // that.
  return r->out + r->err;
}

TEST(Completion, BashScriptIsValidAndCompletes) {
  auto r = RunTessellarium({"completion", "bash"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_THAT(r.out, HasSubstr("complete -o default -F _tessellarium tessellarium"));
  std::string path = ::testing::TempDir() + "/tessellarium-syntax.bash";
  std::ofstream(path) << r.out;
  ProcessOptions check;
  // -n reads the script and checks its syntax without running it.
  check.argv = {"/bin/bash", "-n", path};
  check.env = BaseEnv();
  auto syntax = RunProcess(check);
  ASSERT_TRUE(syntax.has_value());
  EXPECT_EQ(syntax->status, 0) << syntax->err;

  EXPECT_EQ(complete(r.out, "tessellarium re"), "register\nrequest\nretract\nrevoke\n");
  EXPECT_EQ(complete(r.out, "tessellarium ha"), "has-pades-signatures\n");  // `hash` is hidden
  // "dev" is the value of --env and must not be taken for a command; the search then goes down two
  // levels to the children of `request edit`.
  EXPECT_EQ(complete(r.out, "tessellarium --env dev request edit a"), "add-file\n");
  EXPECT_EQ(complete(r.out, "tessellarium download --out"), "--output\n");
  EXPECT_EQ(complete(r.out, "tessellarium register --zuv"), "");  // hidden flag
  EXPECT_EQ(complete(r.out, "tessellarium register --name-over"), "");
  EXPECT_EQ(complete(r.out, "tessellarium -t request ed"), "");  // "request" is the token's value
  // The same words without -t, to show that the empty result above comes from the flag and not
  // from the group.
  EXPECT_EQ(complete(r.out, "tessellarium request ed"), "edit\n");
  EXPECT_EQ(complete(r.out, "tessellarium signing-process list --so"), "--sort\n");
}

TEST(Completion, OtherShells) {
  // Each shell's marker of the command path "request edit", and the same for the hidden `hash`.
  const std::pair<const char*, std::string> shells[] = {
      {"zsh", "'{}') reply="}, {"fish", "case '{}'"}, {"powershell", "'{}' = @("}};
  // The {} in a marker is replaced by a command path: for zsh, "request edit" gives "'request
  // edit') reply=". Finding that text shows that the script has an entry for the path.
  for (const auto& [shell, marker] : shells) {
    auto r = RunTessellarium({"completion", shell});
    EXPECT_EQ(r.status, 0) << shell;
    auto at = [&](const std::string& path) { return std::regex_replace(marker, std::regex("\\{\\}"), path); };
    EXPECT_THAT(r.out, HasSubstr(at("request edit"))) << shell;
    EXPECT_THAT(r.out, HasSubstr(at("signing-process list"))) << shell;
    // The marker includes the quotes around the path, so the search hits an entry for `hash`
    // itself and not another use of the word.
    EXPECT_THAT(r.out, Not(HasSubstr(at("hash")))) << shell;
    EXPECT_THAT(r.out, Not(HasSubstr("zuv-api"))) << shell;
  }
  EXPECT_EQ(RunTessellarium({"completion", "tcsh"}).status, 0);  // a group: prints its help
}

}  // namespace
}  // namespace tess::e2e

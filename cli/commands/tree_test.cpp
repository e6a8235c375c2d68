/*
 * Checks the command tree by building it with chosen switches, then looking commands up by path or
 * executing them with small lambdas as their runs. Runs, the pre-run check and the logger setup
 * are installed through free functions, so they belong to no single tree and outlast the test that
 * set them. The tests that execute commands install a run first, build the tree next, and undo the
 * installation at the end. Environment values come from a map, so the switch grammar is tested
 * without touching the real environment.
 */
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands/options.hpp"
#include "cli/commands/registry.hpp"
#include "cli/commands/root.hpp"
#include "cli/commands/tree.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::commands {
namespace {

// The lambda owns the moved map, so the pointers it hands out stay valid only while the lookup
// itself lives. An absent name gives null and a name set to "" gives an empty string, which keeps
// the two cases apart.
config::EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// Both switches are on so that the optional commands exist too. The rows without a check are the
// groups that cannot run by themselves, plus `qes`, `covid-cert` and `server`, which run without
// one.
TEST(Tree, EveryCommandWithItsCheck) {
  auto root = NewRootCommand(Switches{.ePrescription = true, .covidCertificate = true});
  // path, runnable, configuration check before the run
  const std::tuple<const char*, bool, bool> table[] = {
      {"register", true, true},          {"certify", true, true},
      {"sign", true, true},              {"retract", true, true},
      {"seal", true, true},              {"revoke", true, true},
      {"prepare", true, true},           {"download", true, true},
      {"delete-access", true, true},     {"hash", true, true},
      {"info", true, true},              {"has-pades-signatures", true, true},
      {"generate-keys", true, true},     {"export", true, true},
      {"verify", true, true},            {"health", true, true},
      {"ping", true, true},              {"user", true, true},
      {"qes", true, false},              {"qes check", true, true},
      {"eprescription", false, false},   {"eprescription create", true, true},
      {"eprescription verify", true, true}, {"eprescription revoke", true, true},
      {"eprescription dispense", true, true}, {"eprescription lock", true, true},
      {"eprescription unlock", true, true}, {"eprescription cancel", true, true},
      {"covid-cert", true, false},       {"identity", false, false},
      {"identity create", true, true},   {"identity status", true, true},
      {"request", true, true},           {"request create", true, true},
      {"request cancel", true, true},    {"request cancel-all", true, true},
      {"request download-evidence", true, true}, {"request edit", true, true},
      {"request edit add-file", true, true}, {"request list", true, true},
      {"request remind", true, true},    {"signing-process", false, false},
      {"signing-process cancel", true, true}, {"signing-process create", true, true},
      {"signing-process get", true, true}, {"signing-process list", true, true},
      {"server", true, false},
  };
  for (const auto& [path, runnable, check] : table) {
    shell::Command* c = root->FindPath(path);
    // Stops the test here because the following lines dereference the command.
    ASSERT_NE(c, nullptr) << path;
    EXPECT_EQ(c->Runnable(), runnable) << path;
    // Either of the two hooks counts as the check.
    EXPECT_EQ(c->preRun || c->preRunBeside, check) << path;
    EXPECT_EQ(c->hidden, std::string(path) == "hash") << path;
    // PathOf must undo FindPath: "qes check" finds the command, and the command yields "qes check"
    // again.
    EXPECT_EQ(PathOf(*c), path);
  }
  // Counts direct children only, so "qes check" adds nothing. A new top-level command fails here
  // even if the table was not extended.
  EXPECT_EQ(root->Commands().size(), 25u);  // + help and completion when executed
}

TEST(Tree, SwitchesDecideTheMedicalCommands) {
  auto off = NewRootCommand(Switches{});
  EXPECT_EQ(off->FindPath("eprescription"), nullptr);
  EXPECT_EQ(off->FindPath("covid-cert"), nullptr);
  // `server` exists with both switches off; only its flag depends on one.
  EXPECT_EQ(off->FindPath("server")->Flags().Lookup("integrator-key"), nullptr);
  // Turning on one switch alone shows that the two act independently.
  auto on = NewRootCommand(Switches{.ePrescription = false, .covidCertificate = true});
  EXPECT_NE(on->FindPath("server")->Flags().Lookup("integrator-key"), nullptr);
  EXPECT_EQ(on->FindPath("eprescription"), nullptr);
}

TEST(Tree, SharedOptionVariablesKeepTheirEffectiveDefaults) {
  auto root = NewRootCommand(Switches{.ePrescription = true, .covidCertificate = true});
  // `prepare` shows no default for scope, but the variable holds the one `register` registers.
  EXPECT_EQ(root->FindPath("prepare")->Flags().Lookup("scope")->DefValue(), "");
  // Nothing has been parsed yet, so these are the values a run sees when the flag is not given.
  EXPECT_EQ(Opts().document.scope, "register");
  EXPECT_EQ(Opts().covid.outputFormat, "pdf");
  EXPECT_EQ(Opts().eprescription.outputFormat, "qrcode");
  EXPECT_TRUE(Opts().prepare.additionalPage);
  EXPECT_EQ(Opts().server.port, "8082");
  EXPECT_EQ(Opts().local.exportOutput, "claims.zip");
}

// Which runs put document bytes on standard output (their log lines then go to standard error).
TEST(Tree, RunsThatWriteADocumentToStandardOutput) {
  const std::pair<std::vector<std::string>, bool> table[] = {
      {{"download", "-o", "-", "L"}, true},
      {{"download", "L"}, true},
      {{"download", "-o", "f.pdf", "L"}, false},
      {{"prepare", "a.pdf"}, true},
      {{"prepare", "--output-dir", "d", "a.pdf", "b.pdf"}, false},
      {{"register", "a.pdf"}, true},
      {{"register", "--hash", "0xab"}, false},
      {{"sign", "-o", "-", "a.pdf"}, true},
      {{"request", "download-evidence", "--request-url", "u"}, true},
      {{"covid-cert", "-f", "qrcode"}, true},
      {{"eprescription", "create", "-o", "qr.png"}, false},
      {{"export", "claims"}, false},
      {{"verify", "a.pdf"}, false},
      {{"info", "a.pdf"}, false},
  };
  // With no logger setup and a check that accepts everything, the outcome depends only on the
  // flags and the installed run.
  SetLoggerSetup(nullptr);
  SetPreRunCheck([](shell::Command&, const shell::Args&) -> Result<void> { return {}; });
  for (const auto& [args, expected] : table) {
    // Stays empty until the run is called, so a command that never reaches its run fails the
    // comparison too, whichever answer was expected.
    std::optional<bool> seen;
    std::string path = args[0];
    // These two are the table's only groups, so their second word belongs to the path: "request
    // download-evidence".
    if (args[0] == "request" || args[0] == "eprescription") path += " " + args[1];
    SetRun(path, [&seen](shell::Command& c, const shell::Args&) -> Result<void> {
      // Asked from inside the run, because the answer depends on the flags as parsed.
      seen = WritesDocumentToStdout(c);
      return {};
    });
    // A new tree for each row, so no command carries flags parsed for an earlier one.
    auto root = NewRootCommand(Switches{.ePrescription = true, .covidCertificate = true});
    std::ostringstream out, err;
    root->SetOut(out);
    root->SetErr(err);
    auto r = root->Execute(args);
    EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error().text());
    EXPECT_EQ(seen, std::optional<bool>(expected)) << path << " " << args.size();
    EXPECT_EQ(root->Executing(), nullptr) << "only while executing";
    // The run holds a reference to `seen`, which dies with this iteration, so it must be removed
    // first.
    SetRun(path, nullptr);
  }
  SetPreRunCheck(nullptr);
  // The logger setup goes back to initLogger rather than to null, as later tests share it.
  SetLoggerSetup(initLogger);
}

TEST(Switches, Grammar) {
  EXPECT_FALSE(ReadSwitches(envOf({}))->ePrescription);
  EXPECT_FALSE(ReadSwitches(envOf({{"ENABLE_EPRESCRIPTION", ""}}))->ePrescription);
  EXPECT_TRUE(ReadSwitches(envOf({{"ENABLE_EPRESCRIPTION", "True"}}))->ePrescription);
  EXPECT_TRUE(ReadSwitches(envOf({{"ENABLE_COVID_CERTIFICATE", "t"}}))->covidCertificate);
  // Both values are outside the grammar, yet only the variable read first is reported.
  auto bad = ReadSwitches(envOf({{"ENABLE_COVID_CERTIFICATE", "yes"}, {"ENABLE_EPRESCRIPTION", "no"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "Parsing ENABLE_EPRESCRIPTION .env variable: strconv.ParseBool: parsing \"no\": invalid syntax");
}

TEST(Registry, InstalledRunsReplaceNotImplemented) {
  auto root = NewRootCommand(Switches{});
  std::ostringstream out, err;
  root->SetOut(out);
  root->SetErr(err);
  // No run is installed for `info` yet, so executing it must return a typed error.
  auto r = root->Execute({"info"});
  ASSERT_FALSE(r.has_value());
  const auto* e = Top<platform::errors::Error>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "not_implemented");
  EXPECT_EQ(e->Message, "This command is not available yet");

  SetRun("info", [](shell::Command& c, const shell::Args& args) -> Result<void> {
    c.Out() << "info of " << (args.empty() ? "-" : args[0]);
    return {};
  });
  int checks = 0;
  SetPreRunCheck([&checks](shell::Command&, const shell::Args&) -> Result<void> {
    ++checks;
    return {};
  });
  // Built after the run was installed, unlike the first tree.
  auto again = NewRootCommand(Switches{});
  again->SetOut(out);
  again->SetErr(err);
  EXPECT_TRUE(again->Execute({"info", "a.pdf"}).has_value());
  // Both trees write to `out`, so the exact match also shows that the failed execution printed
  // nothing there.
  EXPECT_EQ(out.str(), "info of a.pdf");
  EXPECT_EQ(checks, 1);
  // The check refers to the local counter and must not outlive it.
  SetPreRunCheck(nullptr);
  SetRun("info", nullptr);
}

TEST(Registry, RunForAPathOutsideTheTreeStopsStartUp) {
  auto full = NewRootCommand(Switches{.ePrescription = true, .covidCertificate = true});
  auto noop = [](shell::Command&, const shell::Args&) -> Result<void> { return {}; };
  // A valid run stays installed throughout, so the loop can show that errors leave it out.
  SetRun("signing-process list", noop);
  EXPECT_TRUE(CheckInstalledRuns(*full).has_value());

  // A misspelt name, a doubled blank and a path below a leaf are all no command.
  for (const char* bad : {"signing-proces list", "signing-process  list", "health extra"}) {
    SetRun(bad, noop);
    auto r = CheckInstalledRuns(*full);
    ASSERT_FALSE(r.has_value()) << bad;
    // The quotes make the match exact, including the doubled blank.
    EXPECT_NE(r.error().text().find(std::string("\"") + bad + "\""), std::string::npos) << r.error().text();
    EXPECT_EQ(r.error().text().find("\"signing-process list\""), std::string::npos);

    testing::internal::CaptureStderr();
    // Even `help`, which uses none of these runs, ends with status 1.
    EXPECT_EQ(Execute({"help"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(bad), std::string::npos);
    // Removed so that the next name is the only wrong one installed.
    SetRun(bad, nullptr);
  }
  SetRun("signing-process list", nullptr);
}

}  // namespace
}  // namespace tess::cli::commands

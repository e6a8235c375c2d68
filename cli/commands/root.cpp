#include "cli/commands/root.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/duration.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "cli/commands/registry.hpp"
#include "cli/commands/tree.hpp"
#include "cli/config/config.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::commands {
namespace {

// How long a signalled run may take to stop by itself before the process is ended regardless.
constexpr std::chrono::milliseconds kInterruptGrace{1500};

LoggerSetup& loggerSetup() {
  static LoggerSetup setup = initLogger;
  return setup;
}

logs::RemoteHandlerFactory& remoteFactory() {
  static logs::RemoteHandlerFactory factory;
  return factory;
}

// The text written to standard output for a failed command.
std::string failureOutput(const Err& err) {
  if (Top<platform::errors::Error>(err) == nullptr) return err.text() + "\n";
  try {
    return json::Write(err.toJson(), json::WriteOptions{.indent = 2, .escapeHtml = true, .newline = true});
  } catch (const std::exception& e) {
    return std::string(e.what()) + "\n";
  }
}

}  // namespace

void AddPersistentFlags(shell::Command& root) {
  auto& o = config::Process().Flags;
  auto& f = root.PersistentFlags();
  f.Bool("remote-logging", "", &o.RemoteLogging, false, "Enable remote logging");
  f.Duration("remote-logging-flush-interval", "", &o.RemoteLoggingFlushInterval, std::chrono::minutes(1),
             "How often to flush logs to the remote logging server");
  f.Int("remote-logging-batch-size", "", &o.RemoteLoggingBatchSize, 100,
        "How many logs to batch before sending to the remote logging server");
  f.String("remote-logging-auth-header", "", &o.RemoteLoggingAuthHeader, "",
           "The authentication header to use for remote logging");
  f.Count("verbose", "v", &o.Verbose,
          "Increase logs verbosity. Can be repeated multiple times to increase it even more.");
  f.Duration("timeout", "", &o.Timeout, std::chrono::minutes(1), "Timeout for HTTP requests");
  f.String("env", "", &o.Env, "",
           "Optional environment name. Defaults to prod. Will automatically setup the API URL and Ethereum contract "
           "addresses for a given environment.");
  f.String("api", "", &o.Api, "", "Overrides the default server API URL");
  f.String("zuv-api", "", &o.ZuvApi, "", "Overrides the default server API URL for ZUV ACS auth endpoints").SetHidden();
  f.String("token", "t", &o.Token, "", "The authentication token");
  f.String("auth-params", "", &o.AuthParams, "", "The authentication parameters. (api-key, token-exchange)");
  f.String("api-key", "", &o.ApiKey, "", "The api key used for authentication");
  f.String("tenant", "", &o.Tenant, "", "The tenant used for authentication");
  f.String("issuer", "", &o.Issuer, "", "Name of issuer of token (defaults to tenant name)");
  f.String("client-id", "", &o.ClientID, "", "Client ID used for authentication (defaults to tenant name)");
  f.String("client-secret", "", &o.ClientSecret, "", "Client secret used for authentication");
}

Result<void> initConfig() {
  // A time-out of zero or below would end every request before it starts.
  if (const auto t = config::Process().Flags.Timeout; t <= std::chrono::nanoseconds::zero()) {
    std::cerr << "Error: invalid argument " << shell::GoQuote(FormatDuration(t))
              << " for \"--timeout\" flag: the time-out must be above zero\n"
              << std::flush;
    return fail(shell::ExitWith(1));
  }
  if (auto r = config::Resolve(config::Process(), config::ProcessEnvironment()); !r) {
    std::cerr << "Error loading config: " << r.error().text() << "\n" << std::flush;
    return fail(shell::ExitWith(1));
  }
  return {};
}

void SetLoggerSetup(LoggerSetup setup) { loggerSetup() = std::move(setup); }
void SetRemoteHandlerFactory(logs::RemoteHandlerFactory factory) { remoteFactory() = std::move(factory); }

Result<void> initLogger(shell::Command& root) {
  const auto& flags = config::Process().Flags;
  logs::LoggerOptions opts;
  opts.verbose = int(std::clamp<std::int64_t>(flags.Verbose, 0, 1 << 20));
  if (flags.RemoteLogging && remoteFactory()) opts.remote = remoteFactory();
  // Document bytes on standard output must stay exactly the document: every log line of such a
  // run goes to standard error.
  if (const shell::Command* cmd = root.Executing(); cmd != nullptr && WritesDocumentToStdout(*cmd))
    logs::SetOutputToStderr();
  if (auto flush = logs::InitLogger(opts)) {
    root.OnFinalize([flush]() -> Result<void> {
      flush();
      return {};
    });
  }
  return {};
}

void InstallRootHooks(shell::Command& root) {
  root.OnInitialize(initConfig);
  shell::Command* r = &root;
  root.OnInitialize([r]() -> Result<void> {
    if (const auto& setup = loggerSetup()) return setup(*r);
    return {};
  });
}

int Execute(const std::vector<std::string>& args) {
  auto switches = ReadSwitches(config::ProcessEnvironment());
  if (!switches) {
    std::cerr << switches.error().text() << "\n" << std::flush;
    return 1;
  }
  SetEnabledSwitches(*switches);
  InstallRuns();
  if (auto wired = CheckInstalledRuns(*NewRootCommand(Switches{.ePrescription = true, .covidCertificate = true}));
      !wired) {
    std::cerr << wired.error().text() << "\n" << std::flush;
    return 1;
  }
  auto root = NewRootCommand(*switches);

  auto ctx = servicekit::tracing::UpdateTraceContext(Context::Background());
  if (!ctx) {
    servicekit::log::Error(Context::Background(), "Unable to set tracecontext", servicekit::log::ErrorAttr(ctx.error()));
    return 255;
  }
  // SIGINT, SIGTERM and SIGHUP cancel the run's context; the process then ends with 128 + the
  // signal, its temporary files removed (the server gives the watch up when it starts).
  auto [runCtx, cancel] = ctx->WithCancel();
  root->SetContext(runCtx);
  interrupt::Watch watch(cancel, kInterruptGrace);

  auto r = root->Execute(args);
  if (auto sig = interrupt::Received()) interrupt::ExitNow(*sig);
  // Whatever the command printed must have arrived: a result lost to a full disk or a closed
  // file is a failure, whichever command wrote it. (Checked before standard error is flushed,
  // which flushes standard output first and would hide the reason.)
  auto written = shell::CheckWritten(root->Out());
  std::cerr.flush();
  if (!written) std::cerr << "Error: " << written.error().text() << "\n" << std::flush;
  if (r) return written ? 0 : 1;
  if (auto status = shell::ExitStatusOf(r.error())) {
    // The command or a hook ended the run itself: end the process at once, as it asked.
    std::fflush(nullptr);
    std::_Exit(written || *status != 0 ? *status : 1);
  }
  std::cout << failureOutput(r.error()) << std::flush;
  return 1;
}

}  // namespace tess::cli::commands

namespace tess::cli::commands {

int Main(const std::vector<std::string>& args) {
  int status = 1;
  try {
    status = Execute(args);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "Something went wrong " << e.what() << std::endl;
    status = 1;
  } catch (...) {
    std::cout.flush();
    std::cerr << "Something went wrong unknown failure" << std::endl;
    status = 1;
  }
  std::cout.flush();
  std::cerr.flush();
  return status;
}

}  // namespace tess::cli::commands

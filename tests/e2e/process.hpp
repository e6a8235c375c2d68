#pragma once
// Runs a program for end-to-end tests: argument list and a controlled environment in, standard
// output, standard error and exit status out, with a time-out after which the program is killed.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tess::e2e {

struct ProcessOptions {
  // argv[0] is the program's path.
  std::vector<std::string> argv;
  // The whole environment of the program (nothing is inherited).
  std::map<std::string, std::string> env;
  // Written to the program's standard input, which is then closed.
  std::string stdinData;
  // Working folder ("" keeps the current one).
  std::string cwd;
  // When set, standard output goes to this file (opened for writing, "/dev/full" say) and
  // ProcessResult::out stays empty.
  std::string stdoutPath;
  std::chrono::milliseconds timeout{30000};
};

struct ProcessResult {
  // The exit status, or 128 + signal number when the program was killed by a signal.
  int status = -1;
  std::optional<int> signal;
  bool timedOut = false;
  std::string out;
  std::string err;
};

Result<ProcessResult> RunProcess(const ProcessOptions& opts);

// A minimal environment for the program under test: PATH, HOME and LANG, plus the sanitizer
// options of this process when set.
std::map<std::string, std::string> BaseEnv();

// The path of the built tessellarium binary (compile definition TESS_BINARY).
std::string BinaryPath();

// Runs the built binary with `args` and the environment `env` (BaseEnv() entries are added
// where env has none).
ProcessResult RunTessellarium(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                              std::string stdinData = "");
// The same with standard output sent to the file `stdoutPath`.
ProcessResult RunTessellariumTo(const std::string& stdoutPath, const std::vector<std::string>& args,
                                std::map<std::string, std::string> env = {});

}  // namespace tess::e2e

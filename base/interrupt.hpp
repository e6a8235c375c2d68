#pragma once
// Ending a run on SIGINT, SIGTERM or SIGHUP without leaving the program's own temporary files.
//
// While a Watch is alive the first of those signals cancels the watched work (the callback
// given, in practice the command's context: transfers, waits and child programs stop) and the
// process then ends with status 128 + the signal's number: as soon as the run has unwound
// (whoever sees Received() calls ExitNow), or after the grace period when the work does not
// look at its context (hashing, PDF writing), or at once on a second signal.
//
// Temporary files and folders made through this module are recorded; ExitNow removes every one
// still recorded before the process ends. Creating, renaming into place and removing them take
// one lock that ExitNow holds to the end, so a temporary file is either renamed to its target
// (the output exists) or removed (it does not), never both, and none is created once a signal
// has arrived.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tess::interrupt {

class Watch {
 public:
  // Installs the handlers of the three signals; `cancel` runs on the watcher's thread.
  Watch(std::function<void()> cancel, std::chrono::milliseconds grace);
  // Without a signal: the handlers as they were, the watcher stopped. After one: ExitNow.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 struct State;  // the watcher's own, opaque

 private:
  State* state_;
};

// Stops the live Watch early (a command that handles signals its own way): the previous
// handlers come back. Nothing happens without a live Watch.
void StopWatching();

// The signal that arrived while a Watch was alive.
std::optional<int> Received();

// The exit status of a run ended by `sig`.
constexpr int StatusOf(int sig) { return 128 + sig; }

// Removes every recorded temporary file and folder and ends the process with StatusOf(sig),
// without running destructors or flushing streams.
[[noreturn]] void ExitNow(int sig);

// Creates `path` as open(2) does with O_CREAT | O_EXCL added to `flags`, and records it. Returns
// the descriptor, or -1 with errno set (ECANCELED once a signal has arrived).
int CreateTemp(const std::string& path, int flags, mode_t mode);
// mkstemp(3) on `templ` (its "XXXXXX" replaced), recorded; -1 with errno on failure.
int MakeTemp(std::string& templ);
// Renames a recorded file to `target` and forgets it: rename(2)'s result, errno on failure (the
// file stays recorded then).
int CommitTemp(const std::string& temp, const std::string& target);
// Removes a recorded file and forgets it.
void RemoveTemp(const std::string& temp);

// mkdtemp(3) on `templ`, recorded; false with errno on failure.
bool MakeTempDir(std::string& templ);
// Removes a recorded folder with its contents and forgets it.
void RemoveTempDir(const std::string& path);

}  // namespace tess::interrupt

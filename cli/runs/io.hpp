#pragma once
// Command inputs and outputs: the opener of a command's input (standard input, archive link,
// document URL, local file), the tests that tell links apart, and the outputs.
//
// Outputs are never half-written. A document for a regular file (new, or existing; a symlink is
// followed to its target) is written to a temporary file in the target's folder, which replaces
// the target only when the command succeeded (Commit); on failure an existing file is left as it
// was and a new one never appears. New files get mode 0660 (under the umask), an existing file
// keeps its mode. Anything that is not a regular file (/dev/null, a FIFO, /dev/stdout) is written
// in place.

#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/service/service.hpp"

namespace tess::cli::runs {

// The services an input opening may need; SourcesOf fills them from a document service.
struct InputSources {
  std::function<Result<tess::pdf::links::SignatureRequestURI>(const Context&, std::string_view link,
                                                               std::string_view password)>
      resolve;
  std::function<Result<tess::pdf::client::ArchiveDocument>(const Context&, std::string_view url,
                                                           std::string_view password)>
      fetch;
  std::function<Result<std::string>(const Context&, std::string_view url)> download;
  std::function<Result<std::string>()> readStdin;
};
InputSources SourcesOf(const service::Service& svc);
// Local files only, for an input that IsRegularFileInput: no request is needed.
InputSources LocalSources();
// A name of a regular local file: not standard input ("-", ""), no archive link, no URL, no pipe
// or device, so reading it waits on nobody.
bool IsRegularFileInput(std::string_view input);

// Opens a command input, the first matching rule winning: "-" or "" reads standard input (local
// access only); an archive link is resolved and its first file fetched and decrypted (URL set);
// another http(s) URL is downloaded; a local file is read (local access only); else the Error
// "unable_to_open_input_file".
Result<service::FileReference> OpenInputFile(const Context& ctx, std::string_view input, std::string_view password,
                                             bool localAllowed, const InputSources& sources);
Result<service::FileReference> OpenInputFile(const Context& ctx, std::string_view input, std::string_view password,
                                             bool localAllowed, const service::Service& svc);

// An absolute URL with a scheme, a host and a non-empty fragment.
bool IsDAUrl(std::string_view text);
// An absolute URL with a scheme and a host.
bool isValidUrl(std::string_view text);
// The body of a GET of url: http and https only, any non-2xx answer an error naming the status,
// the body size capped (maxBodyBytes), a 20-second deadline; no header of the program's own.
Result<std::string> downloadFile(const Context& ctx, std::string_view url);
// The text before the first `sep` and the rest (with or without the separator); without a
// separator the whole text and "".
std::pair<std::string_view, std::string_view> split(std::string_view text, char sep, bool dropSep);

// Whether the local file `input` (when it is one) and the output path name the same file; the
// outputs of a command that read its input from that file are refused before any work.
bool SameFile(std::string_view input, std::string_view output);
// Is `path` a local path to a document written by the output rules ("-" and "" are not)?
inline bool IsFileOutput(std::string_view path) { return !path.empty() && path != "-"; }

// One output of a command: standard output for "-" or "", a staged file, or a file written in
// place. Destroying an output that was not committed discards what was written.
class OutputFile {
 public:
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Copies the content to the output (staged for regular files).
  Result<void> Write(std::istream& content);
  Result<void> Write(std::string_view bytes);
  // Makes what was written the output: renames the staged file over the target.
  Result<void> Commit();
  // Discards a staged file (a file written in place stays as written).
  void Abort();

  const std::string& Path() const { return path_; }
  bool IsStdout() const { return kind_ == Kind::Stdout; }
  // A regular file written to a hidden file beside it, which Commit renames over it.
  bool IsStaged() const { return kind_ == Kind::Staged; }

 private:
  enum class Kind { Stdout, Staged, InPlace };
  OutputFile() = default;
  friend Result<std::unique_ptr<OutputFile>> OpenOutputFile(std::string_view path, std::ostream& out);

  Kind kind_ = Kind::Stdout;
  std::string path_;    // as given
  std::string target_;  // the file that a staged output replaces
  std::string temp_;    // the staged file
  int fd_ = -1;
  std::ostream* out_ = nullptr;
  bool done_ = false;
};

// Opens the output at `path` ("-" or "": `out`). A regular file is staged next to its target, so
// a missing or unwritable folder fails here, before any work.
Result<std::unique_ptr<OutputFile>> OpenOutputFile(std::string_view path, std::ostream& out);

struct FileOutput {
  std::istream* Content = nullptr;
  std::string Filepath;
};

// Refuses two paths that name one output (the same text, the same resolved path or the same
// existing file; "-" and "" both name standard output).
Result<void> CheckDistinctOutputs(const std::vector<std::string>& paths);

// Writes several outputs, one task per output: each is written and put in place on its own
// (staged, then renamed), and a failed one does not stop the others. Every write runs to its
// end; the first failure is returned ("error opening output file %s err: %w", "failed to copy
// output to file %s err: %w"). Two outputs naming the same file are refused before anything is
// written.
Result<void> WriteOutputFiles(const Context& ctx, const std::vector<FileOutput>& outputs, std::ostream& out);

}  // namespace tess::cli::runs

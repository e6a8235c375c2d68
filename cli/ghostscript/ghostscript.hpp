#pragma once
// PDF/A conversion through the external Ghostscript program. Each conversion gets a working
// folder of its own ("tessellarium-cli" and a random suffix in the temporary directory) with
// the pdfmark of the input's Info dictionary, the PDF/A definition prefix and the sRGB profile;
// Ghostscript reads the PDF on standard input and writes the PDF/A document to standard output.
// The program is started with an argument list (never through a shell) and is killed when the
// request context ends. The folder is removed when the conversion ends.

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess::cli::ghostscript {

// PDF/A-2 (-dPDFA=2), the conversion the processor's Ghostscript flag selects.
Result<std::string> MakePDFA(const Context& ctx, std::istream& document);

// PDF/A-3B through the same program and support files (-dPDFA=3): the conversion the processor
// uses when a document is not yet PDF/A-3B and Ghostscript was not asked for.
Result<std::string> MakePDFA3B(const Context& ctx, std::string_view document);

// The pdfmark that hands the Info dictionary of `pdf` to Ghostscript: the dictionary in PDF
// syntax with its opening "<<" replaced by "[ " and its closing ">>" by " /DOCINFO pdfmark".
Result<std::string> extractDocInfo(std::string_view pdf);

// Creates or truncates `path` (mode 0666 before the umask) and writes `bytes`.
Result<void> createFileWithContent(const Context& ctx, const std::filesystem::path& path, std::string_view bytes);

// GS_PATH, or "gs" (looked up on the search path) when it is unset or empty.
std::string getGhostscriptPath();

// The support files written into the working folder.
std::string_view PdfaDefinition();
std::string_view DefaultRgbProfile();

// The entries of `env` (NAME=value) that a started program gets: the search path, home, locale,
// temporary folders, time zone, font configuration and GS_* settings, but nothing named like a
// secret (tokens, keys, passwords), so TS_APIKEY and TS_CLIENTSECRET never reach it.
std::vector<std::string> ChildEnvironment(char** env);

// One run of an external program.
struct ProgramResult {
  int exitStatus = -1;  // -1 when it did not exit normally (killed by a signal)
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs `program` (a path, or a name looked up on PATH) with `args` in folder `cwd`, feeding
// `input` to its standard input. When the context ends (also after the program closed its
// output) the program and its process group are killed and the context's error is returned. A
// program that cannot be started is a failure. It inherits no descriptor above 2 and only the
// ChildEnvironment of this process.
Result<ProgramResult> RunProgram(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd, std::string_view input);

}  // namespace tess::cli::ghostscript

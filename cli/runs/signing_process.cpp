/*
 * Runs the QES check and the signing-process operations directly on an API client, without the
 * service layer. Each command gets its client from loggedInClient, makes one API call and returns
 * the first error it meets. The create, get and list answers go through printUnescaped, while the
 * QES check prints its own way and logs a failed output. Cancel, create and list read their flags
 * before logging in, so a flag error there costs no login.
 */
#include "cli/runs/signing_process.hpp"

#include <exception>
#include <ostream>

#include "base/json.hpp"
#include "cli/api/client.hpp"
#include "cli/config/config.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::runs {

namespace {

// Logs in anew on each call with the configuration as it stands then; a failed login comes back as
// the error of this result.
Result<api::ClientPtr> loggedInClient(const shell::Command& cmd) {
  return api::LoginAndCreateClient(cmd.Ctx(), config::GetClientConfig());
}

// The signing-process answers: two-space indentation, "<", ">" and "&" left as they are, one
// line break at the end.
Result<void> printUnescaped(shell::Command& cmd, const json::Json& j) {
  // The text is built completely before anything is printed, so an encoding failure leaves the
  // output empty instead of half written. The exception is turned into a Result here because the
  // callers handle errors only in that form.
  std::string text;
  try {
    text = json::Write(j, json::WriteOptions{.indent = 2, .escapeHtml = false, .newline = true});
  } catch (const std::exception& e) {
    return fail(platform::errors::NewError(cmd.Ctx(), platform::errors::CodeUnknownError, "Unable to marshal response",
                                      Err::text(e.what())));
  }
  return cmd.Print(text);
}

}  // namespace

// Logs in before reading the flag, so with both at fault the login error is the one reported.
Result<void> RunQESCheck(shell::Command& cmd, const shell::Args&) {
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  auto number = cmd.Flags().GetString("mobile-number");
  if (!number) return fail(number.error());
  auto status = (*client)->CheckQES(cmd.Ctx(), api::CheckQESRequest{*number});
  if (!status) return fail(status.error());
  // Encoding and writing are one step of the stream writer: either failing is logged alike.
  Result<void> written;
  try {
    // Escapes HTML characters, unlike printUnescaped. The try block also covers ToJson, so an
    // exception from the conversion ends up in written as well.
    written = cmd.Print(json::Write(json::ToJson(*status), json::WriteOptions{.indent = 2, .escapeHtml = true, .newline = true}));
  } catch (const std::exception& e) {
    written = fail(e.what());
  }
  // The error is logged and also returned, so the command still fails.
  if (!written) {
    servicekit::log::Default().Log(cmd.Ctx(), servicekit::log::LevelError,
                                   "Could not encode QES check response as JSON", {{"error", written.error()}});
    return written;
  }
  return {};
}

Result<void> RunSigningProcessCancel(shell::Command& cmd, const shell::Args& args) {
  auto note = cmd.Flags().GetString("note");
  if (!note) return fail(note.error());
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  // at(0) throws std::out_of_range without an argument, so the process id must be present. The
  // note is passed on even when it is empty.
  return (*client)->CancelSigningProcess(cmd.Ctx(), args.at(0), *note);
}

Result<void> RunSigningProcessCreate(shell::Command& cmd, const shell::Args&) {
  auto name = cmd.Flags().GetString("name");
  if (!name) return fail(name.error());
  auto individual = cmd.Flags().GetBool("is-individual");
  if (!individual) return fail(individual.error());
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  api::CreateSigningProcessRequest req;
  req.Name = *name;
  req.IsIndividual = *individual;
  auto created = (*client)->CreateSigningProcess(cmd.Ctx(), req);
  if (!created) return fail(created.error());
  return printUnescaped(cmd, json::ToJson(*created));
}

Result<void> RunSigningProcessGet(shell::Command& cmd, const shell::Args& args) {
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  auto process = (*client)->GetSigningProcess(cmd.Ctx(), args.at(0));
  if (!process) return fail(process.error());
  return printUnescaped(cmd, json::ToJson(*process));
}

// All four flags must be readable before the client is made. Page and size are handed on without a
// range check here.
Result<void> RunSigningProcessList(shell::Command& cmd, const shell::Args&) {
  api::ListSigningProcessParams params;
  auto page = cmd.Flags().GetInt("page");
  if (!page) return fail(page.error());
  auto size = cmd.Flags().GetInt("size");
  if (!size) return fail(size.error());
  auto sort = cmd.Flags().GetString("sort");
  if (!sort) return fail(sort.error());
  auto order = cmd.Flags().GetString("order");
  if (!order) return fail(order.error());
  params.Page = *page;
  params.Size = *size;
  // Fixed for this command and not tied to a flag; the server's list route sets the same value, so
  // both ask for the same kind of list.
  params.IncludeEmpty = true;
  params.Sort = *sort;
  params.Direction = *order;
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  auto list = (*client)->ListSigningProcesses(cmd.Ctx(), params);
  if (!list) return fail(list.error());
  return printUnescaped(cmd, json::ToJson(*list));
}

}  // namespace tess::cli::runs

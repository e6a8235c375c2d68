/*
 * Runs the account commands in one pattern: log in to get a client, make one platform call with
 * the command's context, and print the reply. The first step that fails ends the command with its
 * error, before anything is printed. The pre-run checks only pass the context on to the
 * configuration fetch.
 */
#include "cli/runs/account.hpp"

#include <ostream>

#include "base/json.hpp"
#include "cli/api/client.hpp"
#include "cli/api/config_check.hpp"
#include "cli/config/config.hpp"

namespace tess::cli::runs {

namespace {

Result<api::ClientPtr> loggedInClient(const shell::Command& cmd) {
  return api::LoginAndCreateClient(cmd.Ctx(), config::GetClientConfig());
}

// The text is complete before Print is called, so a value that cannot be written leaves no partial
// output; the exception becomes an ordinary failed Result.
Result<void> printJSON(shell::Command& cmd, const json::Json& j) {
  std::string text;
  try {
    text = json::Write(j, json::WriteOptions{.indent = 2, .escapeHtml = true, .newline = true});
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return cmd.Print(text);
}

}  // namespace

Result<void> RunHealth(shell::Command& cmd, const shell::Args&) {
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  auto health = (*client)->Health(cmd.Ctx());
  if (!health) return fail(health.error());
  return printJSON(cmd, json::ToJson(*health));
}

Result<void> RunPing(shell::Command& cmd, const shell::Args&) {
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  auto reply = (*client)->Ping(cmd.Ctx());
  if (!reply) return fail(reply.error());
  return cmd.Print(*reply + "\n");
}

Result<void> RunUser(shell::Command& cmd, const shell::Args&) {
  auto client = loggedInClient(cmd);
  if (!client) return fail(client.error());
  auto user = (*client)->User(cmd.Ctx());
  if (!user) return fail(user.error());
  return printJSON(cmd, json::ToJson(*user));
}

Result<void> PreRunCheck(shell::Command& cmd, const shell::Args&) { return api::FetchConfig(cmd.Ctx()); }

Result<std::function<void()>> PreRunCheckBeside(shell::Command& cmd, const shell::Args&) {
  return api::FetchConfigBeside(cmd.Ctx());
}

}  // namespace tess::cli::runs

// The identity commands.
#include "cli/runs/identity.hpp"

// The service header first: headers below it name tess::pdf namespaces relative to tess::cli.
#include "cli/service/service.hpp"

#include "base/json.hpp"
#include "cli/commands/options.hpp"
#include "cli/config/config.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::runs {

using commands::Opts;
namespace errors = tess::platform::errors;

namespace {

// The JSON printed after a creation. An empty member is left out of the object instead of being
// printed as "".
struct createResult {
  std::string UID;
  std::string IdentificationURL;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("uid", &createResult::UID, OmitEmpty),
                      field("identification_url", &createResult::IdentificationURL, OmitEmpty)};
  }
};

// Indented with two spaces, "<", ">" and "&" as they are, one closing line break.
Result<void> printUnescaped(shell::Command& cmd, const json::Json& j) {
  std::string text;
  // The text is built in full before any output, so a failed conversion prints nothing. The
  // exception is turned into an error result here, as callers only look at results.
  try {
    // With HTML escaping on, each "&" in a link's query would be printed as an escape sequence,
    // and the link could not be copied from the terminal as it is.
    text = json::Write(j, json::WriteOptions{.indent = 2, .escapeHtml = false, .newline = true});
  } catch (const std::exception& e) {
    return fail(errors::NewError(cmd.Ctx(), errors::CodeUnknownError, "Unable to marshal response", Err::text(e.what())));
  }
  cmd.Out() << text << std::flush;
  return {};
}

}  // namespace

Result<void> RunIdentityCreate(shell::Command& cmd, const shell::Args&) {
  const auto& o = Opts().identity;
  auto svc = service::NewService(cmd.Ctx(), config::Process().Current, config::GetClientConfig());
  if (!svc) return fail(svc.error());
  auto created = svc->CreateIdentity(cmd.Ctx(), o.email, o.firstName, o.lastName, o.mobilePhone, o.documentType,
                                     o.jurisdiction);
  if (!created) return fail(created.error());
  // Only these two values are printed, under other names: ID becomes "uid" and VerificationURL
  // becomes "identification_url".
  return printUnescaped(cmd, json::ToJson(createResult{.UID = created->ID, .IdentificationURL = created->VerificationURL}));
}

Result<void> RunIdentityStatus(shell::Command& cmd, const shell::Args& args) {
  auto svc = service::NewService(cmd.Ctx(), config::Process().Current, config::GetClientConfig());
  if (!svc) return fail(svc.error());
  // Without an argument the service is asked with an empty id; the command itself does not check
  // for one.
  auto status = svc->GetIdentityStatus(cmd.Ctx(), args.empty() ? std::string() : args.front());
  if (!status) return fail(status.error());
  return printUnescaped(cmd, json::ToJson(*status));
}

}  // namespace tess::cli::runs

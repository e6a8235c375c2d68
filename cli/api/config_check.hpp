#pragma once
// The client configuration check that runs before a command: fetch the platform's client
// configuration, refuse to run a client version that the platform no longer supports, warn
// ahead of a planned deprecation, and take the root CA issuer key and the ePrescription storage
// location into the process-wide configuration.

#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/client.hpp"
#include "cli/api/semver.hpp"
#include "cli/config/config.hpp"

namespace tess::cli::api {

// The application name of this program in the version policy (fixed, not the brand name).
inline constexpr std::string_view kPolicyAppName = "tessellarium-cli";

// "CLI version not supported"
extern const Err ErrVersionNotSupported;

// The pre-run step: a client from the login parameters (no login), GetApiConfigWithClient, then
// RootCAKey and EPrescriptionStorage into the process-wide configuration.
Result<void> FetchConfig(const Context& ctx);
// FetchConfig for a check that runs beside the command's work: the platform call, which writes no
// shared setting (the platform's URLs are registered before it starts), and as its finishing
// step, to run on the command's thread, the two writes into the process-wide configuration.
Result<std::function<void()>> FetchConfigBeside(const Context& ctx);

// A copy of the process-wide configuration completed from the platform's answer.
Result<config::Config> GetApiConfigWithClient(const Context& ctx, const Client& client, const Clock& clock = RealClock());

Result<void> validateVersion(const Context& ctx, const ClientVersionsConfig& policy, std::string_view currentVersion,
                             const Clock& clock = RealClock());
Result<void> checkMinimalVersion(const Context& ctx, const ClientVersionsConfig& policy, std::string_view appName,
                                 const semver::Version& current);

}  // namespace tess::cli::api

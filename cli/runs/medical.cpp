// The medical document commands.
#include "cli/runs/medical.hpp"

// The service header first: headers below it name tess::pdf namespaces relative to tess::cli.
#include "cli/service/service.hpp"

#include <charconv>
#include <sstream>

#include <fmt/format.h>

#include "base/json.hpp"
#include "cli/commands/options.hpp"
#include "cli/config/config.hpp"
#include "cli/runs/io.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::runs {

using commands::Opts;
namespace errors = tess::platform::errors;

namespace {

// Shared by every error ParseMedicines returns, so a caller can recognise a bad medicine by its
// code whatever the message says.
constexpr std::string_view kWrongMedicineFormat = "wrong_medicine_format";

// The login parameters of the run: with --oauth a bearer token travels as "Bearer oauth:<token>";
// an API key stays as it is.
config::LoginParams loginParams() {
  // `auto` makes this the run's own copy, so the change below does not reach the stored
  // configuration.
  auto p = config::GetClientConfig();
  if (Opts().eprescription.oauth) {
    // The 7 is the length of "Bearer ", so "Bearer abc" becomes "Bearer oauth:abc".
    if (auto at = p.AuthValue.find("Bearer "); at != std::string::npos)
      p.AuthValue.replace(at, 7, "Bearer oauth:");
  }
  return p;
}

// With oauthForm false the login is used as configured, even when --oauth was given.
Result<service::Service> newService(shell::Command& cmd, bool oauthForm) {
  return service::NewService(cmd.Ctx(), config::Process().Current,
                             oauthForm ? loginParams() : config::GetClientConfig());
}

// Either option is enough to choose the main API for verify, revoke and cancel.
bool useMainApi() { return Opts().eprescription.epdg || Opts().eprescription.oauth; }

// Without an argument the result is "", which OpenInputFile takes as standard input. Commands that
// do not open an input hand the "" on to the service.
std::string inputOf(const shell::Args& args) { return args.empty() ? std::string() : args.front(); }

// Opens the input, has `produce` make the result and writes it to the output option.
Result<void> produceToOutput(shell::Command& cmd, const service::Service& svc, const shell::Args& args,
                             const std::function<Result<std::string>(std::istream&)>& produce) {
  auto in = OpenInputFile(cmd.Ctx(), inputOf(args), "", true, svc);
  if (!in) return fail(in.error());
  if (!in->Document) return fail(Err::text("no input document"));
  auto bytes = produce(*in->Document);
  if (!bytes) return fail(bytes.error());

  const std::string& path = Opts().document.output;
  // Opened only after `produce` succeeded, so a failed signing never touches the output.
  auto out = OpenOutputFile(path, cmd.Out());
  if (!out) return fail(Err::text(fmt::format("error opening output file {} err: {}", path, out.error().text())));
  auto w = (*out)->Write(*bytes);
  // Commit runs only after a complete write. On a failure `out` is destroyed uncommitted, which
  // discards a staged file and keeps the old one.
  if (w) w = (*out)->Commit();
  if (!w) return fail(Err::text(fmt::format("failed to copy result to output file {} err: {}", path, w.error().text())));
  return {};
}

// Go's strconv.Atoi: an optional sign and decimal digits.
Result<std::int64_t> atoi(std::string_view s) {
  // Quotes the text as it was given, with its sign, and not the stripped digits.
  auto syntax = [&] { return fail(fmt::format("strconv.Atoi: parsing {}: invalid syntax", tess::servicekit::log::Quote(s))); };
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return syntax();
  // Checked by hand so that a second sign or a space is a syntax error: "+-5" leaves "-5" here and
  // is refused.
  for (char c : digits)
    if (c < '0' || c > '9') return syntax();
  // from_chars accepts a leading minus but no plus, so "+5" is passed on as "5" and "-5" as "-5".
  std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Reached by well-formed numbers beyond 64 bits, such as 9223372036854775808.
  if (ec == std::errc::result_out_of_range)
    return fail(fmt::format("strconv.Atoi: parsing {}: value out of range", tess::servicekit::log::Quote(s)));
  if (ec != std::errc() || ptr != text.data() + text.size()) return syntax();
  return v;
}

}  // namespace

// Turns entries of three fields into dispenses: "123:2:3" gives medicine "123", amount 2 and type
// 3, each with the same substitute. The first bad entry ends the call with an error, so a caller
// never gets a partial list.
Result<std::vector<erx::Dispense>> ParseMedicines(const std::vector<std::string>& medicines,
                                                  const std::string& substitute) {
  const Context none;
  std::vector<erx::Dispense> out;
  out.reserve(medicines.size());
  for (const auto& entry : medicines) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Keeps empty fields: "a::2" gives "a", "" and "2", and the empty amount then fails in atoi.
    // Text without a colon gives one part.
    for (;;) {
      auto at = entry.find(':', start);
      parts.push_back(entry.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    // A medicine containing a colon yields a fourth part and is refused here.
    if (parts.size() != 3)
      return fail(errors::NewError(none, kWrongMedicineFormat, "expected medicine in format \"medicine:amount\""));
    auto amount = atoi(parts[1]);
    if (!amount)
      return fail(errors::NewError(none, kWrongMedicineFormat, "unable to parse medicine format", amount.error()));
    auto type = atoi(parts[2]);
    if (!type)
      return fail(errors::NewError(none, kWrongMedicineFormat, "unable to parse medicine type from medicine format",
                                   type.error()));
    // Must come before the cast to eight bits below, which would turn 258 into a valid 2.
    if (*type != 2 && *type != 3)
      return fail(errors::NewError(none, kWrongMedicineFormat, "invalid medicine ID type"));
    out.push_back(erx::Dispense{parts[0], *amount, substitute, static_cast<std::uint8_t>(*type)});
  }
  return out;
}

Result<void> RunERxCreate(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd, true);
  if (!svc) return fail(svc.error());
  const auto& o = Opts().eprescription;
  // The lambda captures by reference, which holds because produceToOutput calls it before
  // returning.
  return produceToOutput(cmd, *svc, args, [&](std::istream& in) {
    return svc->SignERx(cmd.Ctx(), in, o.outputFormat, static_cast<int>(o.size), Opts().document.integratorKey);
  });
}

Result<void> RunERxVerify(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd, true);
  if (!svc) return fail(svc.error());
  // The argument is itself the content to verify, not a file name, so it is wrapped in a stream
  // and not opened. Without an argument the stream is empty and standard input is not read.
  std::istringstream link(args.empty() ? std::string() : args.front());
  auto result = svc->VerifyERx(cmd.Ctx(), link, useMainApi() ? erx::ERxTargetMainAPI : erx::ERxTargetPartner);
  if (!result) return fail(result.error());
  std::string text;
  // Serialising may throw; the exception becomes an ordinary error here, and since the text is
  // built before printing, no partial JSON appears.
  try {
    text = json::Write(json::ToJson(*result), json::WriteOptions{.indent = 1, .newline = true, .indentChar = '\t'});
  } catch (const std::exception& e) {
    return fail(Err::text(e.what()));
  }
  cmd.Out() << text << std::flush;
  return {};
}

Result<void> RunERxRevoke(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd, true);
  if (!svc) return fail(svc.error());
  return svc->RevokeERx(cmd.Ctx(), inputOf(args), useMainApi());
}

Result<void> RunERxCancel(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd, true);
  if (!svc) return fail(svc.error());
  // Takes two positional arguments; a missing one is passed as "" and left for the service to
  // judge.
  return svc->CancelERx(cmd.Ctx(), args.size() > 0 ? args[0] : "", args.size() > 1 ? args[1] : "", useMainApi());
}

Result<void> RunERxDispense(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd, true);
  if (!svc) return fail(svc.error());
  const auto& o = Opts().eprescription;
  // Stays without a value when no medicine was given, so the service can tell "no list" from a
  // list. A malformed entry returns before the service is asked to dispense.
  std::optional<std::vector<erx::Dispense>> list;
  if (!o.medicine.empty()) {
    auto parsed = ParseMedicines(o.medicine, o.substitute);
    if (!parsed) return fail(parsed.error());
    list = std::move(*parsed);
  }
  return svc->DispenseERx(cmd.Ctx(), inputOf(args), list, o.force);
}

// lock and unlock go to the platform with the storage version as precondition.
Result<void> RunERxLock(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd, true);
  if (!svc) return fail(svc.error());
  return svc->LockERx(cmd.Ctx(), inputOf(args), Opts().eprescription.reason);
}

Result<void> RunERxUnlock(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd, true);
  if (!svc) return fail(svc.error());
  return svc->UnlockERx(cmd.Ctx(), inputOf(args), Opts().eprescription.reason);
}

Result<void> RunCovidCert(shell::Command& cmd, const shell::Args& args) {
  // Passes false, so --oauth does not alter the login here, unlike in the prescription commands.
  auto svc = newService(cmd, false);
  if (!svc) return fail(svc.error());
  const auto& o = Opts().covid;
  return produceToOutput(cmd, *svc, args, [&](std::istream& in) {
    // Format and size come from the covid options, but the integrator key is the document option
    // that RunERxCreate uses too.
    return svc->SignCovid(cmd.Ctx(), in, o.outputFormat, static_cast<int>(o.size), Opts().document.integratorKey);
  });
}

}  // namespace tess::cli::runs

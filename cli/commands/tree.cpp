/*
 * Builds the whole command tree: names, help texts, argument rules, flags and pre-run steps, but
 * no command behaviour. Runnable commands share one run step, dispatch, which finds the installed
 * behaviour by the command's path when it runs. Flags are bound to the process-wide variables of
 * Opts(), and registering a flag stores its default there, so the order of registration matters
 * where two commands share a variable with different defaults. The environment switches are read
 * first and decide which optional commands NewRootCommand adds.
 */
#include "cli/commands/tree.hpp"

#include <fmt/format.h>

#include "base/interrupt.hpp"
#include "cli/commands/options.hpp"
#include "cli/commands/registry.hpp"
#include "cli/commands/root.hpp"
#include "cli/commands/shared_flags.hpp"
#include "cli/shell/flags.hpp"

namespace tess::cli::commands {

using shell::Command;

namespace {

// Created on first use and then shared by SetEnabledSwitches and EnabledSwitches. Execute stores
// the switches before it builds the trees, so later readers see what the environment gave.
Switches& switchesStore() {
  static Switches s;
  return s;
}

// Unset and empty both mean off. Any other text must parse as a boolean; text that does not is an
// error naming the variable instead of counting as off, and Execute then ends with status 1 before
// a tree is built.
Result<bool> readSwitch(const config::EnvLookup& env, const char* name) {
  const char* v = env(name);
  if (v == nullptr || *v == '\0') return false;
  auto b = shell::ParseBool(v);
  if (!b) return fail(fmt::format("Parsing {} .env variable: {}", name, b.error().text()));
  return *b;
}

// A step that ended because a signal cancelled the run ends the process with the signal's
// status, without the failure report: the failure is the cancellation.
Result<void> unlessInterrupted(Result<void> r) {
  // The argument was computed before this call, so the signal is looked up after the step has
  // ended. It wins over success as well as failure: a step that finished normally after an
  // interrupt still ends the run with the signal's status.
  if (auto sig = interrupt::Received()) return fail(shell::ExitWith(interrupt::StatusOf(*sig)));
  return r;
}

// The run step that dispatches to the installed run of the command's path.
Result<void> dispatch(Command& c, const shell::Args& args) {
  // The path is worked out at run time, so a run step installed after the tree was built is still
  // found. The `create` command under `request` looks up "request create", which keeps it apart
  // from the `create` commands of other groups.
  const std::string path = PathOf(c);
  // The server keeps the signals' own effect.
  if (path == "server") interrupt::StopWatching();
  // FindRun returns a pointer into the registry's table, and the function is called through it. A
  // run step must therefore not replace or remove the entry of its own path while it runs.
  if (const RunFunc* run = FindRun(path)) return unlessInterrupted((*run)(c, args));
  return fail(NotImplemented(c.Ctx()));
}

// Runs the installed check to its end, with any finish step it returned, before the command's run
// step begins. A failed check is reported as it is unless a signal has arrived, in which case the
// signal's status replaces it.
Result<void> checkedPreRun(Command& c, const shell::Args& args) { return unlessInterrupted(RunPreRunCheck(c, args)); }

// Beside: checked, with the check running while the command does the local work it can do
// before its first output or request (the run step awaits the check before either).
enum class Check { Yes, No, Beside };

// A runnable command under `parent`.
Command& runnable(Command& parent, std::string use, std::string shortHelp, std::string longHelp, shell::ArgsRule rule,
                  Check check) {
  // The new command belongs to the parent, and callers keep the returned reference to add flags or
  // subcommands. It stays usable after a detached group is moved into the root, because moving the
  // unique_ptr does not move the group object.
  Command& c = parent.Add(std::move(use), std::move(shortHelp), std::move(longHelp));
  c.args = std::move(rule);
  if (check == Check::Yes) c.preRun = checkedPreRun;
  // Set in place of preRun, not in addition to it, so the check runs once. This form hands back a
  // finish step that still has to run on the command's thread, which is why RunPreRunCheckBeside
  // is used directly.
  if (check == Check::Beside) c.preRunBeside = RunPreRunCheckBeside;
  c.run = dispatch;
  return c;
}

// This text is also a marker: WritesDocumentToStdout recognises a document output flag by
// comparing its help with this constant. A command that words its `output` help differently is not
// treated as writing a document to standard output, and its log lines are then not moved to
// standard error on that account.
constexpr const char* kOutputHelp = "Output file path. Use '-' for stdout.";
}  // namespace

// Tells initLogger whether standard output will carry document bytes. It reads flag values, so it
// is meaningful only once the command line has been parsed. With `download`, no `--output` gives
// true, `--output -` gives true and `--output a.pdf` gives false.
bool WritesDocumentToStdout(const shell::Command& cmd) {
  const shell::Flag* output = cmd.LookupFlag("output");
  // The flag name alone does not decide: `export` also has an `output` flag, but with its own help
  // text, so it ends here with false.
  if (output == nullptr || output->Usage() != kOutputHelp) return false;
  // A non-empty value of either flag settles the answer as false before `output` is read. For
  // `prepare --output-dir out` the files go to the directory, although `output` is still empty.
  // The flag is looked up first because many commands have neither.
  for (const char* elsewhere : {"output-dir", "hash"}) {
    if (cmd.LookupFlag(elsewhere) == nullptr) continue;
    auto v = cmd.FlagString(elsewhere);
    if (v && !v->empty()) return false;
  }
  auto path = cmd.FlagString("output");
  // A value that cannot be read gives false.
  return path && (path->empty() || *path == "-");
}

namespace {

constexpr const char* kNoPrepareHelp =
    "Do not prepare the document if it is not already prepared and return an error instead.";
constexpr const char* kSignatureCardHelp =
    "Custom signature card configuration as JSON with fields: name, freeText1, freeText2, addDate, hideBottomLineOne";
constexpr const char* kReasonHelp = "Custom signature reason (plain text)";
constexpr const char* kLegalWeightRequestHelp =
    "Legal weight of the requested signature. Legal weight can be 'QES', 'AES' or 'SES'";

// hash, note, legal-weight, jurisdiction, retrospective, signature-card, reason.
void addCommonRetractFlags(Command& c) {
  // Used by `register`, `certify`, `sign` and `retract`, which all write the same variables.
  // Sharing is harmless to the defaults because they are equal for every one of these commands, so
  // the last registration changes nothing.
  auto& o = Opts().document;
  auto& f = c.Flags();
  f.String("hash", "", &o.hash, "", "The hash of the document document to sign.");
  f.String("note", "", &o.note, "", "Note to be added to the claim.");
  f.String("legal-weight", "", &o.legalWeight, "",
           "Optional parameter to specify legal weight of the signature. It can be `SES` or `QES`. Defaults to 'SES'");
  f.String("jurisdiction", "", &o.jurisdiction, "",
           "Optional parameter to specify jurisdiction of the QES signature. It can be 'ZertES' or 'eIDAS'");
  f.Bool("retrospective", "", &o.retrospective, false, "Enable retrospective registration mode");
  f.String("signature-card", "", &o.signatureCard, "", kSignatureCardHelp);
  f.String("reason", "", &o.reason, "", kReasonHelp);
}

// filename and output.
void addInputOutputRegisterFlags(Command& c) {
  // Using kOutputHelp here is what brings the registration commands and `seal` under
  // WritesDocumentToStdout.
  auto& o = Opts().document;
  c.Flags().String("filename", "", &o.filename, "", "Optional file name override.");
  c.Flags().String("output", "o", &o.output, "", kOutputHelp);
}

// Puts together the full flag set of `register`, `certify` and `sign`. The groups must keep their
// flag names apart, since they all land on one command: a new flag in a shared group has to be
// checked against the others and against the flags added here.
void addCommonRegisterFlags(Command& c) {
  auto& o = Opts().document;
  addCommonRetractFlags(c);
  AddPrepareFlags(c);
  AddSignaturePositionFlags(c);
  c.Flags().Bool("no-prepare", "", &o.noPrepare, false, kNoPrepareHelp);
  c.Flags().String("name-overwrite", "", &o.nameOverwrite, "", "Optional name override.").SetHidden();
  addInputOutputRegisterFlags(c);
}

// The verb opens the first sentence, so it is passed capitalised and in the third person:
// "Certifies" gives "Certifies the input document, or the document whose hash is given with
// --hash."
std::string registerLong(const char* verb) {
  return fmt::format(
      "{0} the input document, or the document whose hash is given with --hash.\n"
      "The document must be prepared: unless --no-prepare is given it is prepared first, with the preparation\n"
      "flags; with --no-prepare a document that is not prepared is an error.\n"
      "Without an input argument and without --hash the input is read from stdin.\n"
      "The command outputs the prepared file, to stdout unless an output file is named.",
      verb);
}

// Takes any number of inputs, unlike the registration commands, which take at most one. That is
// why it also has `output-dir`, to hold several results, and why the platform check runs beside
// the local work.
void addPrepareCommand(Command& root) {
  auto& o = Opts().document;
  Command& c = runnable(root, "prepare [input files | URLs...]", "Prepare a document for signing",
                        "Prepare a document for signing.\n"
                        "A salt and a document claim encryption key pair are added, and optionally a branded footer.\n"
                        "If enabled, a Digital Twin QR code with a document encryption key is added.\n"
                        "An input that is already a digital original is returned unchanged. Only PDF files are "
                        "processed; other input is an error.\n"
                        "The signature and the Digital Twin QR code are placed on an additional page by default, or "
                        "manually.\n"
                        "A document with PAdES signatures gets no Digital Twin and its signature can only be placed "
                        "manually.\n"
                        "Manual placement needs --additional-page=false and the positioning flags.",
                        shell::MinimumNArgs(0), Check::Beside);
  // The scope variable is shared with `register`, which registers it later with its default "register".
  c.Flags().String("scope", "", &o.scope, "",
                   "Optional signature scope override. To choose between register, sign and certify.");
  c.Flags().String("output", "o", &o.output, "", kOutputHelp);
  c.Flags().String("output-dir", "", &o.outputDir, "", "Directory to place all output files.");
  AddPrepareFlags(c);
}

void addRegistrationCommands(Command& root) {
  auto& o = Opts().document;
  Command& reg = runnable(root, "register [input file | URL]", "registers a document", registerLong("Registers"),
                          shell::MaximumNArgs(1), Check::Yes);
  // This default is the last one stored in the shared scope variable while the tree is built.
  // `certify` and `sign` have no scope flag, so for them the variable also holds "register", and
  // their run steps cannot take their own scope from it.
  reg.Flags().String("scope", "", &o.scope, "register",
                     "Optional signature scope override. To choose between register, sign and certify.");
  addCommonRegisterFlags(reg);

  Command& certify = runnable(root, "certify [input file | URL]", "Certify a document", registerLong("Certifies"),
                              shell::MaximumNArgs(1), Check::Yes);
  addCommonRegisterFlags(certify);

  Command& sign = runnable(root, "sign [input file | URL]", "Sign a document", registerLong("Signs"),
                           shell::MaximumNArgs(1), Check::Yes);
  addCommonRegisterFlags(sign);

  Command& retract = runnable(
      root, "retract [input file | URL]", "retract a document",
      "Retracts the input document, or the document whose hash is given with --hash.\n"
      "The document must be a digital original. After retraction all its signature requests are cancelled.\n"
      "An error is returned when the document cannot be retracted.\n"
      "Without an input argument and without --hash the input is read from stdin.",
      shell::MaximumNArgs(1), Check::Yes);
  // Takes the common flags without the preparation, position and output groups, since a retracted
  // document must already be a digital original and no file is written.
  addCommonRetractFlags(retract);

  Command& seal = runnable(root, "seal [input file | URL]", "Seal a document",
                           "Digitally seal the document with your own seal", shell::MaximumNArgs(1), Check::Yes);
  // `seal` has no `hash` flag, so its document comes from the argument or another input, never
  // from a hash on the command line. It also lacks `no-prepare`, though it takes the preparation
  // flags.
  addInputOutputRegisterFlags(seal);
  AddPrepareFlags(seal);

  Command& revoke = runnable(
      root, "revoke [input file | URL]", "revoke a document",
      "Revokes the input document, or the document whose hash is given with --hash.\n"
      "The document must be a digital original. After revocation any further claims are ignored during "
      "verification.\n"
      "An error is returned when the document cannot be revoked.\n"
      "Without an input argument and without --hash the input is read from stdin.",
      shell::MaximumNArgs(1), Check::Yes);
  // Writes the same variable as the `hash` flag of the registration commands but has its own help
  // text. WritesDocumentToStdout is false for `revoke` in any case, as it has no `output` flag.
  revoke.Flags().String("hash", "", &o.hash, "", "String the hash of the document to revoke");
}

void addDownloadCommands(Command& root) {
  auto& o = Opts().document;
  Command& download = runnable(root, "download [DA URL]", "Download and decrypt document from digital archive",
                               "Download document from digital archive and then decrypts it.", shell::ExactArgs(1),
                               Check::Yes);
  download.Flags().String("output", "o", &o.output, "", kOutputHelp);
  // Bound to the document options; the `password` flag of the `request` group has a separate
  // variable in the request options.
  download.Flags().String("password", "p", &o.password, "", "File's password, if any.");

  runnable(root, "delete-access [input file | URL]", "Remove server access to the file",
           "This makes the file inaccessible to the server for further processing. As a result, it will be impossible "
           "to download the file from the collection page or request new signatures, although it will still be "
           "possible to access them using the original request emails.",
           shell::ExactArgs(1), Check::Yes);
}

void addLocalDocumentCommands(Command& root) {
  auto& o = Opts().local;
  // These three commands work on a local file, so the platform check can run beside them. `hash`
  // is left out of the help listing but runs like any other command.
  runnable(root, "hash", "Return the hash provided file", "", shell::MaximumNArgs(1), Check::Beside).hidden = true;
  runnable(root, "info", "Return the metadata of provided file", "", shell::MaximumNArgs(1), Check::Beside);
  runnable(root, "has-pades-signatures [input file]", "Check if PAdES signatures exist in a document", "",
           shell::MaximumNArgs(1), Check::Beside);
  Command& keys = runnable(root, "generate-keys", "Generate encryption keys & a possible password", "",
                           shell::MaximumNArgs(1), Check::Yes);
  // Kept in the local options, apart from the preparation flag of the same name.
  keys.Flags().String("password-algorithm", "", &o.passwordAlgorithm, "",
                      "Password algorithm to use. Leave empty if none");
  Command& exp = runnable(
      root, "export [claims]", "Export data",
      "Allows export of a user's data. At the moment only claims can be exported. Please note that claims are "
      "publicly accessible, but they are encrypted with a key that is integrated in the corresponding document. This "
      "export command serves the purpose of making full backups more convenient.",
      shell::MaximumNArgs(1), Check::Yes);
  // Always a file path: the default is "claims.zip", and the help text differs from kOutputHelp,
  // so neither an empty value nor "-" is taken as a sign that the archive goes to standard output.
  exp.Flags().String("output", "", &o.exportOutput, "claims.zip", "Output file (zip) path. Example: './claims.zip'");
}

void addVerifyCommand(Command& root) {
  runnable(root, "verify", "Verify a document",
           "Verifies the file given as input and returns the verification result as JSON.\n"
           "Without the input argument the input is read from stdin.\n"
           "The command succeeds when the document is authentic and signed by verified users, and returns an error "
           "otherwise.",
           nullptr, Check::Yes);
}

void addAccountCommands(Command& root) {
  runnable(root, "health", "Return the health of the server API",
           "Return the API and its dependencies health. The result is formatted as a JSON array of dependency "
           "objects. Returns an error if the API or any of its dependencies is not healthy.",
           nullptr, Check::Yes);
  runnable(root, "ping", "Ping the server API", "Return success if the API is responsive, returns an error if not.",
           nullptr, Check::Yes);
  runnable(root, "user", "Return the authenticated user information",
           "Return the user information as JSON. Return an error if the user is not authenticated.", nullptr,
           Check::Yes);

  // The run step that InstallRuns gives this path just fails with "no command provided", so
  // checking the platform first would be wasted work. The `check` subcommand does talk to the
  // platform and therefore asks for the check itself, because the pre-run step is set per command.
  Command& qes = runnable(root, "qes", "QES (Qualified E-Signature)",
                          "Actions for QES. This command alone does nothing. Use --help to list the available "
                          "subcommands",
                          shell::MinimumNArgs(0), Check::No);
  Command& check = runnable(qes, "check", "Check mobile number status for QES signing",
                            "Returns status for QES signing. The mobile number can sign in a jurisdiction if status is "
                            "USER_SIGNING_STATUS_OK or USER_SIGNING_STATUS_EXPIRE_SOON.",
                            nullptr, Check::Yes);
  check.Flags().String("mobile-number", "", &Opts().qes.mobileNumber, "", "The mobile number to check.").SetRequired();
}

// The group is built on its own and handed to the root at the end. It gets no run step of its own,
// so only its subcommands have a path to install behaviour for, such as "eprescription create".
void addEPrescriptionCommands(Command& root) {
  auto& o = Opts().eprescription;
  auto& doc = Opts().document;
  auto group = std::make_unique<Command>("eprescription", "Create a signed ePrescription QR Code", RootLongHelp());

  Command& create = runnable(*group, "create", "Create a signed ePrescription QR Code", "", shell::MaximumNArgs(3),
                             Check::Yes);
  create.Flags().String("integrator-key", "", &doc.integratorKey, "", "Integrator API key");
  // The ePrescription and covid options each have their own output format, because the defaults
  // differ: "qrcode" here and "pdf" there. With one shared variable, the command registered last
  // would set the default for both.
  create.Flags().String("output-format", "f", &o.outputFormat, "qrcode", "Output file type. Options: 'qrcode', 'data'");
  // Shared with the top-level document commands. The default is empty everywhere, so the order of
  // registration does not matter.
  create.Flags().String("output", "o", &doc.output, "", kOutputHelp);
  create.Flags().Int("size", "", &o.size, 0, "QR code size in pixels.");

  runnable(*group, "verify", "Verify a signed ePrescription QR Code", "", shell::ExactArgs(1), Check::Yes);

  Command& dispense = runnable(*group, "dispense", "Mark a signed ePrescription QR Code as fully dispensed", "",
                               shell::ExactArgs(1), Check::Yes);
  dispense.Flags().StringSlice(
      "medicine", "", &o.medicine, {},
      "medicine for partial dispense in format \"medicine:amount:id_type\" (can be specified multiple times)");
  dispense.Flags().String("substitute", "", &o.substitute, "", "Substitute's ID (CHMED16A), if any");

  runnable(*group, "revoke", "Mark a signed ePrescription QR Code as revoked", "", shell::ExactArgs(1), Check::Yes);

  // The reference to `dispense` is used here after another command was added to the group, so
  // adding a command must leave references to earlier ones valid.
  dispense.Flags().Bool("force", "", &o.force, false, "Forces full dispense, even if it has been dispensed already.");

  runnable(*group, "cancel [prescription id] [event id]", "Mark given event as cancelled", "", shell::ExactArgs(2),
           Check::Yes);

  // Set on the group, so one pair of variables serves the subcommands, including `lock` and
  // `unlock`, which are added below.
  group->PersistentFlags().Bool("epdg", "", &o.epdg, false, "Use EPDG auth (instead of ACS)");
  group->PersistentFlags().Bool("oauth", "", &o.oauth, false, "Use OAUTH auth (instead of ACS)");

  Command& lock = runnable(*group, "lock",
                           "Temporarily lock an ePrescription. It must first be unlocked before any other action can "
                           "be taken.",
                           "", shell::ExactArgs(1), Check::Yes);
  lock.Flags().String("reason", "", &o.reason, "", "The reason for locking the ePrescription");
  Command& unlock = runnable(*group, "unlock", "Unlock a locked ePrescription.", "", shell::ExactArgs(1), Check::Yes);
  // Writes the same variable as the `reason` of `lock`. One command runs per process, so the two
  // values cannot meet.
  unlock.Flags().String("reason", "", &o.reason, "", "The reason for unlocking the ePrescription");

  // Ownership passes to the root here, and `group` is null afterwards; any further flag or
  // subcommand has to be added above this line.
  root.Add(std::move(group));
}

void addCovidCommand(Command& root) {
  auto& o = Opts().covid;
  auto& doc = Opts().document;
  // Added without a pre-run check, so the run step starts without the platform's client
  // configuration having been checked. The integrator key and output path share their variables
  // with `eprescription create`.
  Command& c = runnable(root, "covid-cert", "Create a covid certificate", "", shell::MaximumNArgs(3), Check::No);
  c.Flags().String("integrator-key", "", &doc.integratorKey, "", "Integrator API key");
  c.Flags().String("output-format", "f", &o.outputFormat, "pdf", "Output file type. Options: 'pdf', 'qrcode', 'cwt'");
  c.Flags().String("output", "o", &doc.output, "", kOutputHelp);
  c.Flags().Int("size", "", &o.size, 0, "QR code size in pixels.");
}

void addRequestCommands(Command& root) {
  auto& o = Opts().request;
  constexpr const char* kRequestLongTail =
      " The signature request URL can either be sent to the user mailbox or returned by this command. If the request "
      "URL is sent by email, then it is not returned by the command. If the input parameter is omitted, then the "
      "command will take its input from stdin. Returns to stdout the URL to be handed to the signer if the URL is not "
      "sent by email otherwise return nothing.";
  constexpr const char* kWebhookHelp = "Webhook to be called when the invitee signs via the signing request.";
  constexpr const char* kSendEmailHelp = "When this flag is enabled API will send signing request to the user.";
  constexpr const char* kEmailHelp = "Email address of signer.";

  // `request` is both a command and a group. It is built by hand because runnable() needs a parent
  // and this one joins the root only at the end; the three assignments below match what runnable()
  // sets for Check::Yes, so a change there must be repeated here.
  auto request = std::make_unique<Command>(
      "request [input file | URL]", "Request a document signature",
      std::string("Create a document signature URL for the person with the given email address and name.") +
          kRequestLongTail);
  request->args = shell::MaximumNArgs(1);
  request->preRun = checkedPreRun;
  request->run = dispatch;

  // Subcommands first (the group's package set-up), then the flags of `request` itself.
  Command& cancel = runnable(*request, "cancel [input file | URL]", "Cancel a signature request",
                             "Cancel a signature request for given document for the person with the given email "
                             "address. If the input parameter is omitted, then the command will take its input from "
                             "stdin.",
                             shell::MaximumNArgs(1), Check::Yes);
  // Being required belongs to the flag, not to the shared variable: the address must be given for
  // `cancel`, `edit` and `request` itself, while `create` registers the same variable as optional.
  cancel.Flags().String("email", "", &o.email, "", kEmailHelp).SetRequired();
  cancel.Flags().String("note", "", &o.note, "", "Note sent to signer.");

  Command& cancelAll = runnable(*request, "cancel-all [input file | URL]", "Cancel signing of the document",
                                "Cancel all signature request for given document. If the input parameter is omitted, "
                                "then the command will take its input from stdin.",
                                shell::MaximumNArgs(1), Check::Yes);
  cancelAll.Flags().String("note", "", &o.note, "", "Note sent to signer(s).");

  Command& create = runnable(
      *request, "create [input files | URLs...]", "Request a document signature",
      std::string("Create a document signature URL for the person with the given name, optionally email and mobile "
                  "phone.") +
          kRequestLongTail,
      shell::ArbitraryArgs(), Check::Yes);
  {
    // The inner block keeps this `f` apart from the `f` declared further down for the flags of
    // `request` itself.
    auto& f = create.Flags();
    f.String("name", "", &o.name, "",
             "Signer's full name. Not to be used in conjunction with first, middle and last name. If name is set, these "
             "last are ignored");
    f.String("first-name", "", &o.firstName, "", "Signer's first name.");
    f.String("middle-names", "", &o.middleNames, "", "Signer's middle name(s).");
    f.String("last-name", "", &o.lastName, "", "Signer's last name.");
    f.String("mobile-phone", "", &o.mobilePhone, "", "Signer's mobile phone number");
    f.String("citizenship", "", &o.citizenship, "", "Signer's citizenship");
    f.String("birthday", "", &o.birthday, "", "Signer's birthday (yyyy-mm-dd)");
    f.String("gender", "", &o.gender, "", "Signer's gender");
    f.String("domicile", "", &o.domicile, "", "Signer's domicile");
    f.String("email", "", &o.email, "", kEmailHelp);
    f.String("legal-weight", "", &o.legalWeight, "", kLegalWeightRequestHelp);
    f.String("jurisdiction", "", &o.jurisdiction, "",
             "Jurisdiction of the requested signature. Legal weight can be 'ZertES' or 'eIDAS'");
    f.String("signature-card", "", &o.signatureCard, "", kSignatureCardHelp);
    f.String("reason", "", &o.reason, "", kReasonHelp);
    f.String("webhook-url", "", &o.webhookURL, "", kWebhookHelp);
    f.Bool("no-prepare", "", &o.noPrepare, false, kNoPrepareHelp);
    f.Bool("send-email", "", &o.sendEmail, false, kSendEmailHelp);
    f.Bool("force-account", "", &o.forceAccount, false,
           "When this flag is enabled, the user will be required to sign with an account and cannot sign as a guest.");
    f.Bool("with-password", "", &o.withPassword, false,
           "Create a signature request with a password for end to end encryption.");
    // Separate from `with-password`, so a run step has to look at both: a non-empty value here
    // asks for protection even when `with-password` is false.
    f.String("custom-password", "", &o.customPassword, "",
             "Custom password for signature request. Automatically enables password protection. If neither this nor "
             "--with-password is provided, no password is used.");
    f.String("message", "", &o.message, "", "Message to be sent to invitee");
    f.Int("sign-order", "", &o.signOrder, 0, "Signing group number").SetHidden();
    f.String("transaction-id", "", &o.transactionID, "", "Transaction ID");
    f.Bool("auto-sign", "", &o.autoSign, false,
           "Let the client know this should be auto signed. The document shouldn't be shown to the user before asking "
           "for signature. Only works with QES")
        .SetHidden();
    f.Bool("selective-sign", "", &o.selectiveSign, false, "Let user select which documents to sign.");
    f.String("role", "", &o.role, "",
             "How the invitee should participate: 'approver', 'observer', or 'signer'. Default: signer.");
    f.String("force-identification", "", &o.forceIdentification, "",
             "Add the 'forceIdentification' parameter to the request URL. Allowed values are 'true', 'fidentity', or "
             "'sign8'.")
        .SetHidden();
    f.StringSlice("attachment", "", &o.attachments, {},
                  "Path to attachment file that will be send in invitation e-mail. It can be specified multiple times "
                  "to attach multiple files.");
    f.String("signing-process-id", "", &o.signingProcessID, "", "Attach to existing signing process");
    // These two groups write Opts().position and Opts().prepare, not the request options, so the
    // run step of `create` has to read three option structs.
    AddSignaturePositionFlags(create);
    AddPrepareFlags(create);
  }

  Command& evidence = runnable(*request, "download-evidence", "Downloads an evidence",
                               "Downloads an evidence, given a signature request URL.", shell::MaximumNArgs(0),
                               Check::Yes);
  evidence.Flags().String("request-url", "", &o.requestURL, "", "Signature request URL.").SetRequired();
  evidence.Flags().Bool("all", "", &o.all, false, "Fetch evidence for all verified identities.");
  evidence.Flags().String("output", "o", &o.output, "", kOutputHelp);

  Command& edit = runnable(*request, "edit [input file | URL]", "Edit a signature request",
                           "Allows to change e-mail and/or filename for given signature request for given document. If "
                           "the input parameter is omitted, then the command will take its input from stdin.",
                           shell::MaximumNArgs(1), Check::Yes);
  edit.Flags().String("email", "", &o.email, "", "Current email address of signer.").SetRequired();
  edit.Flags().String("new-email", "", &o.newEmail, "", "New email address of signer.");
  edit.Flags().String("new-name", "", &o.newName, "", "New name of signer.");

  // Placed under `edit`, not directly under `request`, so its run step must be installed as
  // "request edit add-file". Under "request add-file" it would match no command, and
  // CheckInstalledRuns would stop the program at start-up.
  Command& addFile = runnable(edit, "add-file [request URL] [new file | URL]", "Add a file to a signature request",
                              "Adds \"new file\" to an open signature request for \"request file\" and signer "
                              "(identified by the --email flag). If the input parameter is omitted, then the command "
                              "will take its input from stdin.",
                              shell::ExactArgs(2), Check::Yes);
  AddPrepareFlags(addFile);
  // Has its own variable, unlike the `no-prepare` of `request` and `request create`, which share
  // one. Its run step must read addFileNoPrepare.
  addFile.Flags().Bool("no-prepare", "", &o.addFileNoPrepare, false, kNoPrepareHelp);

  runnable(*request, "list [input file | URL]", "List signature requests for a document",
           "List all sent signature requests for given document.", shell::ExactArgs(1), Check::Yes);

  Command& remind = runnable(*request, "remind [signature request URL]", "Send a reminder for a signature request",
                             "Send a reminder email to the signer for a given signature request URL. Optionally "
                             "include a custom message with the --message flag.",
                             shell::ExactArgs(1), Check::Yes);
  // Shares its variable with the `message` of `request create`; both defaults are empty. The short
  // letter `m` exists on this command only.
  remind.Flags().String("message", "m", &o.message, "",
                        "Optional custom message to include in the reminder (max 1000 characters)");

  // AddCommands of `request`.
  auto& f = request->Flags();
  f.String("name", "", &o.name, "", "Full name of signer.");
  f.String("email", "", &o.email, "", kEmailHelp).SetRequired();
  f.String("legal-weight", "", &o.legalWeight, "", kLegalWeightRequestHelp);
  f.String("webhook-url", "", &o.webhookURL, "", kWebhookHelp);
  f.Bool("no-prepare", "", &o.noPrepare, false, kNoPrepareHelp);
  // Persistent, so the subcommands of `request` take it as well, while the flags around it belong
  // to `request` alone.
  request->PersistentFlags().String("password", "", &o.password, "", "Password for the encrypted document");
  f.Bool("send-email", "", &o.sendEmail, false, kSendEmailHelp);
  root.Add(std::move(request));
}

void addIdentityCommands(Command& root) {
  auto& o = Opts().identity;
  // A plain group with neither run step nor pre-run check; the work is done under "identity
  // create" and "identity status".
  Command& group = root.Add("identity");
  Command& create = runnable(group, "create", "Request identification", "Starts identification process.",
                             shell::NoArgs(), Check::Yes);
  auto& f = create.Flags();
  f.String("first-name", "", &o.firstName, "", "Signer's first name.").SetRequired();
  f.String("last-name", "", &o.lastName, "", "Signer's last name.").SetRequired();
  f.String("mobile-phone", "", &o.mobilePhone, "", "Signer's mobile phone number").SetRequired();
  f.String("email", "", &o.email, "", "Email address of signer.").SetRequired();
  f.String("document-type", "", &o.documentType, "", "User's document type i.e. passport, id, etc.");
  f.String("jurisdiction", "", &o.jurisdiction, "",
           "Jurisdiction where identity should be valid. Either eIDAS or ZertES.")
      .SetRequired();
  // The path uses just the first word of the usage text, so the run step is installed as "identity
  // status", without the `[uid]` part.
  runnable(group, "status [uid]", "Identification status", "Get status of identification process.",
           shell::ExactArgs(1), Check::Yes);
}

void addSigningProcessCommands(Command& root) {
  auto& o = Opts().signingProcess;
  Command& group = root.Add("signing-process", "Manage signing processes");
  Command& cancel = runnable(group, "cancel [id]", "Cancel a signing process",
                             "Cancels a signing process by its ID.\n"
                             "\n"
                             "An optional note can be provided to inform signers of the reason for cancellation.\n"
                             "\n"
                             "Example:\n"
                             "  tessellarium signing-process cancel sp_abc123\n"
                             "  tessellarium signing-process cancel sp_abc123 --note \"Process cancelled due to "
                             "changes\"",
                             shell::ExactArgs(1), Check::Yes);
  // Bound to no variable, so nothing in Opts() holds the note. The run step has to read it from
  // the command, in the way WritesDocumentToStdout does with FlagString.
  cancel.Flags().String("note", "", nullptr, "", "Cancellation note sent to signers");

  Command& create = runnable(group, "create", "Create a new signing process",
                             "Creates an empty signing process.\n"
                             "\n"
                             "Use 'signature-request create --signing-process-id <id>' to add signature requests to "
                             "it.\n"
                             "\n"
                             "Example:\n"
                             "  tessellarium signing-process create --name \"My Process\"\n"
                             "  tessellarium signing-process create --name \"Individual\" --is-individual",
                             shell::NoArgs(), Check::Yes);
  // Has a variable of its own in the signing-process options, so the `name` of the `request`
  // commands is not touched.
  create.Flags().String("name", "", &o.name, "", "Name of the signing process (required)").SetRequired();
  create.Flags().Bool("is-individual", "", &o.isIndividual, false, "Mark the signing process as individual");

  runnable(group, "get [id]", "Get a signing process by ID", "Retrieves details of a specific signing process by its ID.",
           shell::ExactArgs(1), Check::Yes);

  Command& list = runnable(group, "list", "List signing processes",
                           "Lists all signing processes for the authenticated user.", shell::NoArgs(), Check::Yes);
  // Pages are counted from 1, so the default 0 names no page. The size of 10 in the help text is
  // not set here either: without the flag the variable holds 0.
  list.Flags().Int("page", "", &o.page, 0, "Page number (1-indexed)");
  list.Flags().Int("size", "", &o.size, 0, "Number of items per page (default: 10)");
  list.Flags().String("sort", "", &o.sort, "", "Sort field (e.g. name, created_at, status)");
  list.Flags().String("order", "", &o.order, "", "Sort direction (asc or desc)");
}

}  // namespace

// Reads the two switches in turn and stops at the first bad value, so one run reports one error at
// most. With ENABLE_EPRESCRIPTION unset and ENABLE_COVID_CERTIFICATE set to "true", the result has
// ePrescription false and covidCertificate true.
Result<Switches> ReadSwitches(const config::EnvLookup& env) {
  Switches s;
  auto erx = readSwitch(env, "ENABLE_EPRESCRIPTION");
  if (!erx) return fail(erx.error());
  s.ePrescription = *erx;
  auto covid = readSwitch(env, "ENABLE_COVID_CERTIFICATE");
  if (!covid) return fail(covid.error());
  s.covidCertificate = *covid;
  return s;
}

const Switches& EnabledSwitches() { return switchesStore(); }
// Replaces both switches at once. It does not change a tree that is already built, because
// NewRootCommand works from the switches passed to it.
void SetEnabledSwitches(Switches s) { switchesStore() = s; }

// Used for the root and, when that group is enabled, for `eprescription` as well, so an edit here
// shows up in both help pages. The brand name is filled in at each call.
std::string RootLongHelp() {
  return fmt::format(
      "The {0} CLI can be used in two modes:\n"
      " * Interactive to execute commands on the shell, as part of a script or from a third party application.\n"
      " * Server mode that exposes HTTP endpoints.\n"
      "\n"
      "In both cases, the CLI sits between the third party application and the server API and will handle document "
      "signing, verification and revocation without leaking the document content outside the controlled IT "
      "infrastructure of the client.\n"
      "\n"
      "The two main functions of the CLI are document signature and verification.\n"
      "\n"
      "Log verbosity can be configured with the LOG_LEVEL environment variable.\n"
      "Accepted values: DEBUG, INFO, WARN (or WARNING), ERROR (default).\n"
      "The -v flag takes precedence over LOG_LEVEL when present.\n",
      config::GetBrandName());
}

// Built without runnable(), so the server has neither an argument rule nor a pre-run check from
// this code. The name matters: dispatch compares the path with "server" to stop watching for
// signals, and a renamed command would keep the watch.
void AddServerCommand(Command& root, const Switches& switches) {
  auto& o = Opts().server;
  Command& server =
      root.Add("server", "Start in server mode", "Starts the cli in server mode, which will expose a HTTP rest api.");
  server.run = dispatch;
  // Without the covid switch the flag does not exist and the variable keeps its initial empty
  // value, so the run step can read it either way.
  if (switches.covidCertificate) server.Flags().String("integrator-key", "", &o.integratorKey, "", "Integrator API key");
  server.Flags().String("port", "p", &o.port, "8082", "Port that will be used when starting the serve");
}

// Building a tree writes flag defaults into the process-wide variables, so it must happen before
// the command line is parsed; a tree built later would reset the parsed values. Execute builds
// two: one with both switches on, to check the installed paths, and then the one that runs. Both
// bind the same variables.
std::unique_ptr<Command> NewRootCommand(const Switches& switches) {
  const std::string name = config::GetBrandName();
  // The brand name becomes the root's name. PathOf leaves the root out, so a different brand does
  // not change the paths under which run steps are installed.
  auto root = std::make_unique<Command>(name, fmt::format("The {} CLI", name), RootLongHelp());
  root->version = config::GetVersion();

  // The command packages' own set-up: the top-level commands and groups.
  if (switches.covidCertificate) addCovidCommand(*root);
  if (switches.ePrescription) addEPrescriptionCommands(*root);
  addPrepareCommand(*root);
  // Must come after addPrepareCommand. Both register `scope` on one variable, with "" there and
  // "register" here, and the later default stays; swapping the two calls would leave it empty for
  // the commands that read it.
  addRegistrationCommands(*root);
  addDownloadCommands(*root);
  addLocalDocumentCommands(*root);
  addVerifyCommand(*root);
  addAccountCommands(*root);

  // The root set-up: hooks, persistent flags, then the request, identity, signing-process and server commands.
  InstallRootHooks(*root);
  // These flags are bound to config::Process().Flags, not to Opts(). Their short letters `v` and
  // `t` are not used by the commands of this tree, and a new flag should leave them free.
  AddPersistentFlags(*root);
  addRequestCommands(*root);
  addIdentityCommands(*root);
  addSigningProcessCommands(*root);
  // Gets the switches as well, because one of its flags depends on them; the command itself is
  // added in every case.
  AddServerCommand(*root, switches);
  return root;
}

}  // namespace tess::cli::commands

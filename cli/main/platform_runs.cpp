// The run steps, pre-run check and remote log handler of the commands,
// installed into the command tree of the real program (test builds of the tree install their own).
#include "cli/runs/account.hpp"
#include "cli/runs/documents.hpp"
#include "cli/runs/download.hpp"
#include "cli/runs/identity.hpp"
#include "cli/runs/requests.hpp"
#include "cli/runs/medical.hpp"
#include "cli/runs/signing_process.hpp"
#include "cli/commands/registry.hpp"
#include "cli/commands/root.hpp"
#include "cli/remotelog/remote.hpp"
#include "cli/server/server.hpp"
#include "cli/service/service.hpp"

#include <cstdio>
#include <cstdlib>

namespace tess::cli {

// main calls this after the built-in intermediate has loaded and before commands::Main gets the
// arguments, so the runs are in place before any argument is handled. It may end the process
// instead of returning.
void InstallPlatformRuns() {
  // Done first, so that an unreadable switch ends the program before anything is registered. The
  // function has no result to hand back to main, hence the message on standard error and the exit
  // status of 1.
  if (auto r = service::LoadEvidenceMockSwitch(); !r) {
    std::fprintf(stderr, "Parsing ENABLE_EVIDENCE_DOWNLOAD_MOCK .env variable: %s\n", r.error().text().c_str());
    std::exit(1);
  }
  // Each key is the path of a command with its words split by single spaces, so "request edit
  // add-file" names the command add-file under "request edit". The functions are only stored here,
  // not called.
  commands::SetRun("health", runs::RunHealth);
  commands::SetRun("ping", runs::RunPing);
  commands::SetRun("user", runs::RunUser);
  commands::SetRun("qes check", runs::RunQESCheck);
  commands::SetRun("signing-process cancel", runs::RunSigningProcessCancel);
  commands::SetRun("signing-process create", runs::RunSigningProcessCreate);
  commands::SetRun("signing-process get", runs::RunSigningProcessGet);
  commands::SetRun("signing-process list", runs::RunSigningProcessList);
  commands::SetRun("register", runs::RunRegister);
  commands::SetRun("certify", runs::RunCertify);
  commands::SetRun("sign", runs::RunSign);
  commands::SetRun("retract", runs::RunRetract);
  commands::SetRun("seal", runs::RunSeal);
  commands::SetRun("revoke", runs::RunRevoke);
  commands::SetRun("delete-access", runs::RunDeleteAccess);
  commands::SetRun("download", runs::RunDownload);
  commands::SetRun("identity create", runs::RunIdentityCreate);
  commands::SetRun("identity status", runs::RunIdentityStatus);
  commands::SetRun("prepare", runs::RunPrepare);
  commands::SetRun("hash", runs::RunHash);
  commands::SetRun("info", runs::RunInfo);
  commands::SetRun("has-pades-signatures", runs::RunHasPadesSignatures);
  commands::SetRun("generate-keys", runs::RunGenerateKeys);
  commands::SetRun("export", runs::RunExport);
  // A parent command can have a run of its own: "request" and "request edit" are registered beside
  // the commands below them.
  commands::SetRun("request", runs::RunRequest);
  commands::SetRun("request create", runs::RunRequestCreate);
  commands::SetRun("request list", runs::RunRequestList);
  commands::SetRun("request remind", runs::RunRequestRemind);
  commands::SetRun("request download-evidence", runs::RunRequestDownloadEvidence);
  commands::SetRun("request edit", runs::RunRequestEdit);
  commands::SetRun("request edit add-file", runs::RunRequestAddFile);
  commands::SetRun("request cancel", runs::RunRequestCancel);
  commands::SetRun("request cancel-all", runs::RunRequestCancelAll);
  commands::SetRun("server", server::RunServer);
  commands::SetRun("eprescription create", runs::RunERxCreate);
  commands::SetRun("eprescription verify", runs::RunERxVerify);
  commands::SetRun("eprescription revoke", runs::RunERxRevoke);
  commands::SetRun("eprescription cancel", runs::RunERxCancel);
  commands::SetRun("eprescription dispense", runs::RunERxDispense);
  commands::SetRun("eprescription lock", runs::RunERxLock);
  commands::SetRun("eprescription unlock", runs::RunERxUnlock);
  commands::SetRun("covid-cert", runs::RunCovidCert);
  commands::SetRun("verify", runs::RunVerify);
  commands::SetBesidePreRunCheck([](shell::Command& cmd, const shell::Args& args) -> Result<std::function<void()>> {
    // Flag errors are returned before PreRunCheckBeside starts, so a wrong remote-logging option
    // stops the command ahead of that check.
    if (auto r = remotelog::FlagError(); !r) return fail(r.error());  // e.g. a remote-logging batch size below 1
    // The function this yields on success is handed on unchanged.
    return runs::PreRunCheckBeside(cmd, args);
  });
  // Factory() is called now, before the arguments have reached commands::Main, so nothing it reads
  // at this moment can depend on parsed flags.
  commands::SetRemoteHandlerFactory(remotelog::Factory());
}

}  // namespace tess::cli

#pragma once
// The platform's remote signing, for tests: sign requests answered by a scripted state machine,
// existing signatures of files, and a signer that answers each document's digest with a real
// CMS made by a test CA (test_pki.hpp), so that the signed documents verify with pdfsig.
//
// Routes (BASE = platform URL):
//   POST /file/sign                  a JSON list of file sign requests; the answer carries
//                                    "request_id" and the script's initial status (with every
//                                    signature when that status is "success"), "sign_url" and
//                                    "consent_url"
//   GET  /file/sign/<request id>     the script's next state (the last one repeats); 404 unknown
//   GET  /signature?file_ids=a,b     the existing signatures of those files
//   GET  /sign/<request id>          a sign URL: 302 to the consent URL
//   POST <session>/signature         a workflow session's sign request ({"sha512", "filename",
//                                    "url"} list): {"step": {"state": {status, request_id}}}
//   GET  <session>/signature         the session's next state with {"response": {"signatures":
//                                    [{"sha512", "value"}]}}; with "file_ids" in the query, the
//                                    session's signature lookup (400 by default: no signatures)
//
// Script states: "pending"; "success" (a value for every document); "incomplete" (status
// "success" with the last document's value still empty); any other text is answered as that
// status without values.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/test_pki.hpp"

namespace tess::fakeplatform {

class SignPlatform {
 public:
  struct Script {
    std::string initial = "pending";
    std::vector<std::string> polls = {"pending", "pending", "success"};
    bool omitRequestID = false;
    // The digest the signer signs and answers by: "SHA-256" or "SHA-512" (sessions: SHA-512).
    std::string algorithm = "SHA-256";
    bool withSignURL = false;  // the reply carries "sign_url" (BASE/sign/<id>) and "consent_url"
    std::vector<std::string> ocsps{};
    std::vector<std::string> crls{};
    // A completed request's signatures become existing signatures of its files.
    bool remember = true;
  };

  explicit SignPlatform(std::shared_ptr<const TestPKI> pki) : pki_(std::move(pki)) {}

  // Installs the routes; the object must outlive the platform's server.
  void Install(FakePlatform& platform);
  // The routes of a workflow session at `sessionPath` (e.g. "/api/session/s-1").
  void InstallSession(FakePlatform& platform, const std::string& sessionPath);

  void SetScript(Script s);
  // The answer of a session's signature lookup (default 400).
  void SetSessionLookup(Answer a);
  // An existing signature (a SignatureRepresentation) of a file.
  void AddExisting(const std::string& fileID, Json signature);
  void ClearExisting();

  // The bodies of the sign requests received (file and session requests), in order.
  std::vector<Json> SignRequests() const;
  int StatusCalls() const;
  const TestPKI& PKI() const { return *pki_; }

 private:
  struct Request {
    Json files;   // the request's list
    bool session = false;
    std::size_t next = 0;
    Json signedAt;
  };
  Json signatures(const Request& r, bool lastEmpty, std::string_view algorithm) const;
  Json fileState(const std::string& id, Request& r, const std::string& state);
  // Keeps the signatures answered for a completed request as its files' existing signatures.
  void remember(const Request& r, const Json& sigs);

  std::shared_ptr<const TestPKI> pki_;
  mutable std::mutex mu_;
  FakePlatform* platform_ = nullptr;
  Script script_;
  std::map<std::string, Request> requests_;
  std::vector<Json> received_;
  std::map<std::string, std::vector<Json>> existing_;
  Answer sessionLookup_ = Answer::JSON({{"message", "no signatures"}}, 400);
  int counter_ = 0;
  int statusCalls_ = 0;
};

}  // namespace tess::fakeplatform

// Signing evidence: the evidence archives of the verified signers of a signature request,
// packed into a new zip, and the evidence archive of a one-shot identification process. A switch
// read at start answers every request with a built-in sample archive of invented data.
#include <atomic>
#include <cstdlib>

#include "cli/service/internal.hpp"
#include "cli/urlschemas/multidoc.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;

namespace {

// Atomic because LoadEvidenceMockSwitch and SetEvidenceMock may change it while another thread
// runs DownloadEvidences, which reads it once at its start. DownloadOneShotEvidences does not
// consult it.
std::atomic<bool> evidenceMock{false};

constexpr std::string_view kInvalidRequestURL = "invalid_request_url";

// The sample evidence archive: one folder with an invented identification response (the
// record, its detached signature, a report and the pictures of the check) and the metadata
// files a desktop system leaves in archives it makes.
Result<std::string> sampleEvidence() {
  MemoryZip zip;
  const std::string dir = "sample-identification/";
  const std::string record =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<identification id=\"00000000-0000-4000-8000-000000000001\" result=\"SUCCESS\">\n"
      "  <person><givenName>Erika</givenName><familyName>Example</familyName>"
      "<birthday>1970-01-01</birthday></person>\n"
      "  <document type=\"IDCARD\" number=\"X0000000\" country=\"XX\"/>\n"
      "  <method>VIDEO</method>\n"
      "</identification>\n";
  const std::string report =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n";
  // The picture and signature entries hold short plain texts, so a reader that tries to decode
  // them finds no image or signature. The two desktop metadata entries are eight zero bytes each.
  const std::pair<std::string, std::string> entries[] = {
      {dir + "identification.xml", record},
      {dir + "identification.xml.sig", "sample detached signature (invented data)\n"},
      {dir + "report.pdf", report},
      {dir + "document-front.jpg", "sample picture: front of the identity document (invented data)\n"},
      {dir + "document-back.jpg", "sample picture: back of the identity document (invented data)\n"},
      {dir + "face.jpg", "sample picture: face (invented data)\n"},
      {dir + ".DS_Store", std::string(8, '\0')},
      {"__MACOSX/" + dir + "._identification.xml", std::string(8, '\0')},
  };
  for (const auto& [name, data] : entries) {
    if (auto r = zip.Add(name, data, true); !r) return fail(r.error());
  }
  return zip.Finish();
}

// The file ids a link names: a multi-document link's files, a signature-request link's
// resolved files (its key unlocked with `password` when it is password-protected), or the
// link's last path segment.
Result<std::vector<std::string>> getFileIDs(const Context& ctx, const Service& s, const std::string& link,
                                            std::string_view password) {
  // The multi-document form is tried first. Only ErrNotAMultidocURL falls through to the other
  // forms; a different error ends the lookup, so a broken multi-document link is not taken for a
  // plain one.
  auto multi = urlschemas::ParseMultidocURL(removeURLFragment(link));
  if (multi) return multi->GetFileIDs();
  if (!Is(multi.error(), urlschemas::ErrNotAMultidocURL)) return fail(multi.error());
  // The error may carry the URL the parser already read; the link is parsed a second time only
  // when it does not.
  const net::URL* parsed = urlschemas::ParsedURLOf(multi.error());
  std::string path;
  if (parsed != nullptr) {
    path = parsed->Path;
  } else if (auto u = net::URL::Parse(removeURLFragment(link))) {
    path = u->Path;
  }
  // For the path "/documents/abc" the last slash is at index 10, so the segment starts at 11 and
  // is "abc". A path without a slash is taken whole.
  const std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (last == "sign") {
    // The link goes in with its fragment, unlike in the steps above, because the fragment is where
    // the key is carried. That is why DownloadEvidences hands over the request's original URL and
    // not its shortened copy.
    auto resolved = s.tslmV2Client->ResolveSignatureRequestURL(ctx, link, password);
    if (!resolved) return fail(resolved.error());
    std::vector<std::string> ids;
    for (const auto& f : resolved->Files) ids.push_back(f.ID);
    return ids;
  }
  return std::vector<std::string>{last};
}

// Fetches one identity's archive and nests it unopened as "<uid>.zip". A download or read failure
// returns before Add, so the zip keeps what earlier identities put there and the caller can go on
// with the next one.
Result<void> addEvidence(const Context& ctx, const api::Client& client, MemoryZip& zip, const api::Identity& id) {
  auto stream = client.DownloadEvidence(ctx, id.UID);
  if (!stream) {
    if (errors::GetStatusCodeFromError(stream.error()) == 404)
      return fail(errors::NewError(ctx, "missing_signing_evidence", "Error signing evidence was not found",
                                   stream.error()));
    return fail(errors::HandleAPIError(ctx, stream.error()));
  }
  log::Debug(ctx, "Fetched evidence for identity", log::String("identity_id", id.UID));
  // The stream is closed before the read result is checked, so it is closed on the failure path
  // too.
  auto body = (*stream)->ReadAll();
  (void)(*stream)->Close();
  if (!body) return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to write evidence file", body.error()));
  if (auto r = zip.Add(id.UID + ".zip", std::move(*body), true); !r)
    return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to create evidence file", r.error()));
  return {};
}

}  // namespace

// An unset and an empty variable both switch the mock off. A text in neither list is an error and
// leaves the switch at its previous value.
Result<void> LoadEvidenceMockSwitch() {
  const char* v = std::getenv("ENABLE_EVIDENCE_DOWNLOAD_MOCK");
  const std::string text = v == nullptr ? "" : v;
  if (text.empty()) {
    evidenceMock = false;
    return {};
  }
  // These are the spellings Go's strconv.ParseBool accepts, and the error below is worded like its
  // own. The match is exact: "True" is accepted, "tRUE" and "yes" are not.
  static const std::set<std::string> yes = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> no = {"0", "f", "F", "FALSE", "false", "False"};
  if (yes.contains(text)) {
    evidenceMock = true;
    return {};
  }
  if (no.contains(text)) {
    evidenceMock = false;
    return {};
  }
  return fail(fmt::format("strconv.ParseBool: parsing \"{}\": invalid syntax", text));
}

void SetEvidenceMock(bool on) { evidenceMock = on; }

// Goes from the link to file ids, from those to signer identities, and from the verified ones to
// their archives. With AllIdentities unset the result holds the first archive that can be fetched,
// otherwise every one that can.
Result<DocumentPtr> Service::DownloadEvidences(const Context& ctx, const api::DownloadEvidenceRequest& request,
                                               std::string_view password) const {
  // Tested before the link is looked at, so in mock mode even a malformed link gets the sample and
  // the platform is not contacted.
  if (evidenceMock) {
    log::Info(ctx, "Returning mock evidence");
    log::Warn(ctx, "evidence download is mocked: the answer is the built-in sample archive, not a real evidence");
    auto sample = sampleEvidence();
    if (!sample) return fail(sample.error());
    return DocumentPtr(std::make_shared<cli::pdf::MemoryDocument>(std::move(*sample)));
  }
  const std::string link = removeURLFragment(request.SignatureRequestURL);
  if (!isValidURL(link)) return fail(errors::NewError(ctx, kInvalidRequestURL, "Unable to parse request URL"));
  auto token = getSignerToken(link);
  if (!token)
    return fail(errors::NewError(ctx, kInvalidRequestURL, "Unable to extract signer token from request URL",
                                 token.error()));
  // Only this local pointer is switched to the signer's token; the service's own apiClient stays
  // in place for other calls. A link with an empty token keeps the service's client.
  api::ClientPtr client = apiClient;
  if (!token->empty()) client = apiClient->WithAuthToken("Bearer " + *token);

  log::Info(ctx, "fetching document");
  auto fileIDs = getFileIDs(ctx, *this, request.SignatureRequestURL, password);
  if (!fileIDs)
    return fail(errors::NewError(ctx, kInvalidRequestURL, "Unable to find the documents of the request URL",
                                 fileIDs.error()));
  log::Info(ctx, "fetching user identities");
  auto identities = getIdentitiesByFileIDs(ctx, *fileIDs, *client);
  if (!identities)
    return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to fetch identities", identities.error()));
  // Identities with a status other than "verified" are dropped here. The kept ones are moved out,
  // so `identities` must not be read after this loop.
  std::vector<api::Identity> verified;
  for (auto& id : *identities) {
    if (id.Status == "verified") verified.push_back(std::move(id));
  }
  if (verified.empty()) return fail("no evidence found");
  log::Info(ctx, "got verified user identities",
            log::Int("identities_count", static_cast<std::int64_t>(verified.size())));

  MemoryZip zip;
  // One failed identity does not end the export; it is logged and remembered. With three verified
  // identities of which the first fails, the zip holds the second alone, or the second and third
  // when AllIdentities is set.
  std::optional<Err> lastFailure;
  bool added = false;
  for (const auto& id : verified) {
    log::Info(ctx, "Fetching evidence for identity", log::String("identity_id", id.UID));
    auto r = addEvidence(ctx, *client, zip, id);
    if (!r) {
      log::Error(ctx, "could not add evidence for identity", log::ErrorAttr(r.error()));
      lastFailure = r.error();
      continue;
    }
    added = true;
    if (!request.AllIdentities) break;
  }
  // The list is not empty here and each pass either adds an archive or records a failure, so
  // nothing added means a failure is present. The last one is reported; after a partial success
  // the failures appear only in the log.
  if (!added && lastFailure) return fail(*lastFailure);
  auto bytes = zip.Finish();
  if (!bytes) return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to finalize zip file", bytes.error()));
  return DocumentPtr(std::make_shared<cli::pdf::MemoryDocument>(std::move(*bytes)));
}

// Reads the process id from the link, asks for the process and opens the evidence URL in its
// output. The archive is handed on as a stream, not collected in memory as in DownloadEvidences.
Result<api::ByteStreamPtr> Service::DownloadOneShotEvidences(const Context& ctx, const std::string& link) const {
  const std::string plain = removeURLFragment(link);
  if (!isValidURL(plain)) return fail(errors::NewError(ctx, kInvalidRequestURL, "Unable to parse request URL"));
  auto id = getProcessID(plain);
  if (!id)
    return fail(errors::NewError(ctx, kInvalidRequestURL, "Unable to extract process id from request URL", id.error()));
  // Checked after the link, so a bad link is reported as such even when no one-shot client is
  // configured.
  if (!oneshotClient) return fail(NotImplemented(ctx));
  auto process = oneshotClient->GetProcess(ctx, *id);
  if (!process) return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to get Process", process.error()));
  const std::string& evidences = process->Process.Output.EvidencesURL;
  // A process may be found and still have no evidence URL; that is reported here instead of
  // requesting an empty address.
  if (evidences.empty()) return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to get EvidencesURL"));
  return oneshotClient->DownloadEvidences(ctx, evidences);
}

}  // namespace tess::cli::service

// Registration: prepare when needed, register the whole-document hashes, poll the outcome.
#include <chrono>

#include "cli/service/internal.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
namespace model = tess::pdf::model;

namespace {

// With instant answers, questions go out at 0, 1, 2 and so on up to 29 seconds, which makes 30. At
// 29 seconds one period is left: it is slept through and the call ends without another question.
constexpr auto kSolicitationDeadline = std::chrono::seconds(30);
constexpr auto kSolicitationPeriod = std::chrono::seconds(1);

Err getUnprocessedFileError(const Context& ctx) {
  return errors::NewError(ctx, "unprocessed_file", "Please provide processed file");
}

// The document with its id and link, whether it arrived processed or was prepared here. When the
// hashes were asked for later, Metadata comes without them and must not be used for a plain
// registration.
struct Processed {
  std::string ID, Link;
  DocumentPtr Document;
  model::PdfMetadata Metadata;
};

}  // namespace

// `hashLater`: the caller needs the whole-document hashes only later; they are computed meanwhile
// and the metadata comes without them.
Result<Processed> processForRegister(
    const Context& ctx, const Service& s, const api::User& user, const FileReference& file, bool noPrepare,
    const PrepareParams& params, bool hashLater, const OnPreparedBytes& onPrepared) {
  // Has to come first: inMemory lets a null document through as success, and the document is
  // dereferenced below.
  if (!file.HaveDocument()) return fail(missingFileContent(ctx));
  // Read once: the check, the metadata (with its hashes) and the signing share the bytes.
  auto document = inMemory(file.Document);
  if (!document) return fail(document.error());
  // A copy, so the caller's reference keeps its own stream while this one gets the in-memory
  // document and retains the id and URL.
  FileReference input = file;
  input.Document = std::move(*document);
  auto was = s.pdfProcessor->WasProcessed(*input.Document);
  if (!was) return fail(was.error());
  Processed p;
  // A processed document keeps the id and link that came with the reference. It is not prepared
  // again, and noPrepare makes no difference to it.
  if (*was) {
    p.ID = input.ID;
    p.Link = input.URL;
    p.Document = input.Document;
  } else if (noPrepare) {
    return fail(getUnprocessedFileError(ctx));
  } else {
    // The prepared document replaces the input, whose memory goes once it is read.
    auto prepared = prepareOwning(ctx, s, std::move(input), params, onPrepared, &user);
    if (!prepared) return fail(prepared.error());
    // `input` has been moved away at this point, so id, link and document must all come from the
    // preparation's result.
    p.ID = std::move(prepared->ID);
    p.Link = std::move(prepared->Link);
    p.Document = std::move(prepared->Document);
  }
  // The check for processing or the preparation's readers may have left the stream elsewhere, and
  // the metadata has to be read from the start.
  p.Document->clear();
  p.Document->seekg(0, std::ios::beg);
  auto md = hashLater ? s.pdfProcessor->GetMetadataHashingAhead(*p.Document) : s.pdfProcessor->GetMetadata(*p.Document);
  if (!md) return fail(md.error());
  p.Metadata = std::move(*md);
  return p;
}

// Asks until the status is no longer "pending". "success" returns the answer, and a different
// status fails at once without waiting for the deadline.
Result<model::SolicitationResponse> solicitateRequest(const Context& ctx, const Service& s,
                                                      const std::string& requestID) {
  // The deadline and the sleeps use the same clock; mixing in another time source would make the
  // remaining time meaningless.
  const Clock& clock = *s.clock;
  const auto deadline = clock.Now() + kSolicitationDeadline;
  for (;;) {
    log::Debug(ctx, "Solicitation of request", log::String("request", requestID));
    auto answer = s.apiClient->Solicitation(ctx, requestID);
    if (!answer) return fail(answer.error());
    log::Info(ctx, "Solicitation of request", log::String("request", requestID), log::String("status", answer->Status));
    if (answer->Status == "success") return *answer;
    if (answer->Status != "pending") return fail(fmt::format("unsucessfull solicitation with status {}", answer->Status));
    // The next question comes after a full second, unless the deadline comes first.
    const auto now = clock.Now();
    const auto left = deadline - now;
    // With 0.4 seconds left it sleeps those 0.4 seconds and reports the timeout; with 1.5 seconds
    // left it sleeps one second and asks once more. If the deadline has already passed it does not
    // sleep.
    if (left <= kSolicitationPeriod) {
      if (left > Clock::Time::duration::zero()) {
        // A sleep that fails ends the wait with its own error, not with the timeout message.
        if (auto r = clock.Sleep(ctx, left); !r) return fail(r.error());
      }
      log::Warn(ctx, "timeout when soliciting request", log::String("request_id", requestID));
      return fail("unable to solicitate request due to timeout");
    }
    if (auto r = clock.Sleep(ctx, kSolicitationPeriod); !r) return fail(r.error());
  }
}

// Registers either a hash given by the caller or a document, which is prepared first if needed.
// The PAdES path branches off before the plain request is built. The returned document is the
// processed one; with a given hash it is whatever the reference held, possibly null.
Result<DocumentPtr> Service::Register(const Context& ctx, const FileReference& file,
                                      const RegisterParams& params) const {
  auto user = apiClient->User(ctx);
  if (!user) return fail(user.error());
  const PrepareParams& pp = params.PrepareParams;
  const bool pades = isPadesSign(ctx, pp.Scope, *user);
  // PAdES puts the signature into the document itself, so a hash alone is not enough and the
  // combination is refused before any preparation.
  if (pades && !params.Hash.empty())
    return fail(errors::NewError(ctx, "unable_to_process_input_file", "hash signing is unavailable with pades signature"));

  model::PdfMetadata metadata;
  DocumentPtr document;
  if (!params.Hash.empty()) {
    // The caller's value is taken as the Keccak-256 hash of the whole document and passed on as it
    // stands. No other hash or claim key is known on this path, so those parts of the request stay
    // empty.
    metadata.Hashes = {model::Hash{.Source = model::HashSourceWholeDocument,
                                   .Algorithm = model::HashAlgorithmKeccak256,
                                   .Value = params.Hash}};
    document = file.Document;
  } else {
    if (!file.HaveDocument()) return fail(missingFileContent(ctx));
    // The signing needs the hashes only after the archive's check: they are taken meanwhile.
    // A signed document is not the prepared one: it is known only at the end.
    auto processed = processForRegister(ctx, *this, *user, file, params.NoPrepare, pp, /*hashLater*/ pades,
                                        pades ? nullptr : params.OnPrepared);
    if (!processed) {
      log::Error(ctx, "[processForRegister] failed with error", log::ErrorAttr(processed.error()));
      return fail(processed.error());
    }
    metadata = std::move(processed->Metadata);
    document = std::move(processed->Document);
  }

  // On this path the metadata has come without its hashes, so it must not reach the plain request
  // below.
  if (pades) return registerPades(ctx, *this, *user, file, params, document, metadata);

  api::RegisterRequest req;
  // Keccak-256 travels in its own field. The loop below leaves that algorithm out, so the main
  // hash is not sent twice, and passes on the others with their source and algorithm.
  req.File.Hash = metadata.Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  for (const auto& h : metadata.Hashes) {
    if (h.Algorithm == model::HashAlgorithmKeccak256) continue;
    req.File.Hashes.push_back(model::AdditionalFileHash{.Source = h.Source, .Algorithm = h.Algorithm, .Value = h.Value});
  }
  req.File.PublicClaimEncKey = metadata.ClaimEncryptionPublicKey;
  req.File.Name = params.Metadata.Filename;
  req.File.DigitalTwin = pp.DigitalArchive;
  req.Scope = pp.Scope;
  req.Note = params.Metadata.Note;
  req.LegalWeight = params.Metadata.LegalWeight;
  req.Jurisdiction = params.Metadata.Jurisdiction;
  req.DigitalArchive = pp.DigitalArchive;
  req.Retrospective = params.Retrospective;

  auto answer = apiClient->Register(ctx, req);
  if (!answer) {
    auto apiErr = errors::GetApiError(answer.error());
    // An error that did not come from the API is returned unchanged. API errors get a code of this
    // program and keep the original as their cause.
    if (!apiErr) return fail(answer.error());
    if (apiErr->Code == errors::ApiCodeInvalidJurisdiction)
      return fail(errors::NewError(ctx, "invalid_jurisdiction", "Unknown jurisdiction please use correct one",
                                   answer.error()));
    return fail(errors::NewError(ctx, "unknown_error", "Unknown error", answer.error()));
  }
  // Without a request id there is nothing to wait for. With one, the registration counts only once
  // polling reports success; the content of that answer is not used.
  if (!answer->RequestID.empty()) {
    log::Info(ctx, "Trying to solicitate request", log::String("request_id", answer->RequestID));
    auto outcome = solicitateRequest(ctx, *this, answer->RequestID);
    if (!outcome) return fail(outcome.error());
  }
  // The document can be null when only a hash was given. Otherwise it is rewound, since hashing
  // has read it.
  if (document) {
    document->clear();
    document->seekg(0, std::ios::beg);
  }
  return document;
}

}  // namespace tess::cli::service

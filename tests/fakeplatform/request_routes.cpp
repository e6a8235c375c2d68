/*
 * Answers the signature-request calls from maps kept in memory and guarded by one mutex. A
 * creation batch turns each signer into a stored request and lists its id under the files of its
 * envelope items. Lookup and cancellation by file go through that list to the stored requests, so
 * an id must be in both maps to be reached by file. The Put methods fill the same maps directly,
 * and the readers return copies taken under the lock.
 */
#include "tests/fakeplatform/request_routes.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tess::fakeplatform {

namespace {

Answer message(int status, std::string_view text) { return Answer::JSON({{"message", text}}, status); }

// Takes no lock itself, so callers must hold mu_. An id already in the list is not added again, so
// two envelope items of one file list their request once, and the order stays that of first
// listing.
void listUnder(std::map<std::string, std::vector<std::string>>& byFile, const std::string& fileID,
               const std::string& requestID) {
  auto& ids = byFile[fileID];
  if (std::find(ids.begin(), ids.end(), requestID) == ids.end()) ids.push_back(requestID);
}

}  // namespace

std::vector<Json> RequestRoutes::Batches() const {
  std::lock_guard lk(mu_);
  return batches_;
}

std::map<std::string, Json> RequestRoutes::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

// Replaces a request stored under the same id but keeps its earlier file listings. Seeding doesn't
// advance created_, so a seeded "sr-1" is overwritten by the first request created from a batch.
void RequestRoutes::PutRequest(const Json& request, const std::vector<std::string>& fileIDs) {
  std::lock_guard lk(mu_);
  // A record without "id" throws here, before anything is stored.
  const std::string id = request.at("id").get<std::string>();
  requests_[id] = request;
  for (const auto& f : fileIDs) listUnder(byFile_, f, id);
}

void RequestRoutes::PutComments(const std::string& requestID, const Json& comments) {
  std::lock_guard lk(mu_);
  comments_[requestID] = comments;
}

void RequestRoutes::PutProcessComments(const std::string& processID, const Json& comments) {
  std::lock_guard lk(mu_);
  processComments_[processID] = comments;
}

void RequestRoutes::Install(FakePlatform& p) {
  p.On("POST", "/signature/no-id/request", [this](const Recorded& r, const std::smatch&) {
    auto body = r.BodyJSON();
    // The object check must come first, because indexing any other JSON type but null by key
    // throws. A missing "signers" reads as null and ends in the 400, before the batch is recorded.
    if (!body || !body->is_object() || !(*body)["signers"].is_array()) return message(400, "bad request batch");
    std::lock_guard lk(mu_);
    batches_.push_back(*body);
    Json reply = {{"send_email", body->value("send_email", false)}, {"signers", Json::array()}};
    for (const auto& signer : (*body)["signers"]) {
      // The counter runs on across batches: after a batch of two signers has made sr-1 and sr-2,
      // the next batch starts at sr-3 with uid-3 and tok-3.
      const int n = ++created_;
      const std::string id = fmt::format("sr-{}", n);
      Json items = signer.contains("envelope_items") ? signer["envelope_items"] : Json::array();
      for (auto& item : items)
        if (!item.contains("status") || item["status"] == "") item["status"] = "pending";
      // Without a "signing_process_id" in the batch, each signer gets a process id of its own;
      // with one, all the batch's requests share it.
      requests_[id] = Json{{"id", id},
                           {"signing_process_id", body->value("signing_process_id", fmt::format("sp-{}", n))},
                           {"legal_weight", ""},
                           {"jurisdiction", ""},
                           {"cancelled", false},
                           {"signed", false},
                           {"signer", {{"uid", fmt::format("uid-{}", n)}, {"email", signer.value("email", "")}}},
                           {"requester", {{"uid", "8c1f3a52-6c0e-4d5e-9a51-0e7b5d2a9f10"}}},
                           {"envelope_items", items},
                           {"created_at", "2024-05-01T10:00:00Z"}};
      for (const auto& item : items)
        if (item.contains("file_id")) listUnder(byFile_, item["file_id"].get<std::string>(), id);
      // The reply starts from the signer as posted, so the "pending" filled in above shows in the
      // stored request but not in the envelope items returned here.
      Json out = signer;
      out["id"] = id;
      out["signer_token"] = fmt::format("tok-{}", n);
      if (reservedIDs) out["signer_reserved_id"] = fmt::format("res-{}", n);
      out["app_domain"] = appDomain;
      reply["signers"].push_back(out);
    }
    return Answer::JSON(reply);
  });
  p.On("GET", "/signature/request/([^/]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = requests_.find(m[1].str());
    if (it == requests_.end()) return message(404, "signature request not found");
    return Answer::JSON(it->second);
  });
  p.On("GET", "/signature/([^/]+)/request", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = byFile_.find(m[1].str());
    if (it == byFile_.end()) return message(404, "file not found");
    Json list = Json::array();
    // Ids are listed in the same locked step that stores their request, so this lookup finds an
    // existing entry. Cancelled requests stay in the list with "cancelled" set.
    for (const auto& id : it->second) list.push_back(requests_[id]);
    return Answer::JSON(list);
  });
  p.On("GET", "/signature/request/([^/]+)/comment", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = comments_.find(m[1].str());
    return Answer::JSON(it == comments_.end() ? Json::array() : it->second);
  });
  p.On("GET", "/signing-processes/([^/]+)/comment", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    // Tested before the lookup, so a hidden process answers 404 even when comments were stored for
    // it.
    if (hiddenProcesses.contains(m[1].str())) return message(404, "no access");
    auto it = processComments_.find(m[1].str());
    return Answer::JSON(it == processComments_.end() ? Json::array() : it->second);
  });
  // A fixed answer: the edit doesn't touch the stored request, and later reads return it
  // unchanged.
  p.On("POST", "/signature/request", Answer::JSON(Json::object()));
  p.On("POST", "/signature/request/([^/]+)/envelopeitems", [this](const Recorded& r, const std::smatch& m) {
    auto body = r.BodyJSON();
    if (!body || !body->is_object() || !(*body)["new_envelope_items"].is_array())
      return message(400, "bad envelope items");
    std::lock_guard lk(mu_);
    auto it = requests_.find(m[1].str());
    if (it == requests_.end()) return message(404, "signature request not found");
    for (const auto& f : (*body)["new_envelope_items"]) {
      Json item = {{"link", f.value("file_url", "")},
                   {"filename", f.value("filename", "")},
                   {"file_id", f.value("file_id", "")},
                   {"status", "pending"}};
      it->second["envelope_items"].push_back(item);
      // The test with a default comes first because f is const, and indexing a const object by a
      // missing key is undefined. Listing the file makes this request reachable by the new file id
      // too.
      if (!f.value("file_id", "").empty()) listUnder(byFile_, f["file_id"].get<std::string>(), m[1].str());
    }
    return Answer::JSON(Json::object());
  });
  p.On("POST", "/signing-processes/send-invitation", Answer::JSON(Json::object()));
  p.On("DELETE", "/signature/([^/]+)/([^/]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = byFile_.find(m[1].str());
    if (it != byFile_.end()) {
      for (const auto& id : it->second) {
        // A reference, so that setting "cancelled" changes the stored request. The search stops at
        // the first request in listing order whose signer has the uid.
        auto& req = requests_[id];
        if (req["signer"].value("uid", "") == m[2].str()) {
          req["cancelled"] = true;
          return Answer::Status(204);
        }
      }
    }
    return message(404, "signature request not found");
  });
  p.On("DELETE", "/file/([^/]+)/signature/request", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = byFile_.find(m[1].str());
    if (it == byFile_.end()) return message(404, "file not found");
    for (const auto& id : it->second) requests_[id]["cancelled"] = true;
    return Answer::Status(204);
  });
}

}  // namespace tess::fakeplatform

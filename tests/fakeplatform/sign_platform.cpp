/*
 * Plays a remote signing service whose progress follows a script instead of a real user. A sign
 * request is stored with its documents and answered with the script's initial state; each later
 * status call moves one step along the script's polls. When the state calls for values,
 * signatures() has the test PKI sign each document's digest, and remember() may keep the results
 * for the existing-signature lookup. Session routes use the same script and signer but keep their
 * request under one fixed key. One mutex guards the state, and the private helpers expect it to be
 * held.
 */
#include "tests/fakeplatform/sign_platform.hpp"

#include <openssl/evp.h>

#include <sstream>

namespace tess::fakeplatform {

namespace {

std::string base64(std::string_view bytes) {
  // Base64 takes four characters per started group of three bytes, and EVP_EncodeBlock also writes
  // a closing NUL. Five bytes need 8 + 1 = 9 characters; the call returns 8, and the resize drops
  // the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

std::string strip0x(const std::string& v) { return v.rfind("0x", 0) == 0 ? v.substr(2) : v; }

Answer message(int status, const std::string& text) { return Answer::JSON({{"message", text}}, status); }

}  // namespace

void SignPlatform::SetScript(Script s) {
  std::lock_guard lk(mu_);
  script_ = std::move(s);
}

void SignPlatform::SetSessionLookup(Answer a) {
  std::lock_guard lk(mu_);
  sessionLookup_ = std::move(a);
}

void SignPlatform::AddExisting(const std::string& fileID, Json signature) {
  std::lock_guard lk(mu_);
  existing_[fileID].push_back(std::move(signature));
}

void SignPlatform::ClearExisting() {
  std::lock_guard lk(mu_);
  existing_.clear();
}

std::vector<Json> SignPlatform::SignRequests() const {
  std::lock_guard lk(mu_);
  return received_;
}

int SignPlatform::StatusCalls() const {
  std::lock_guard lk(mu_);
  return statusCalls_;
}

// One {"file_hash", "signature_value"} per document (sessions: {"sha512", "value"}).
Json SignPlatform::signatures(const Request& r, bool lastEmpty, std::string_view algorithm) const {
  Json out = Json::array();
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    const Json& f = r.files[i];
    std::string hash;
    if (r.session) {
      hash = f.value("sha512", "");
    } else if (f.contains("hashes") && f["hashes"].is_array()) {
      // The last entry with the wanted algorithm wins. When none matches, the hash stays empty and
      // is answered as such.
      for (const auto& h : f["hashes"])
        if (h.value("algorithm", "") == algorithm) hash = h.value("value", "");
    }
    std::string value;
    // With three documents and lastEmpty set, only index 2 is left without a value; a single
    // document is left without its only one.
    if (!(lastEmpty && i + 1 == r.files.size())) {
      // The signer gets the digest without its prefix, while the reply repeats the hash just as it
      // was sent, so the client can match it to its document.
      auto cms = pki_->SignDigest(strip0x(hash));
      value = cms ? base64(*cms) : "";
    }
    if (r.session) {
      out.push_back({{"sha512", hash}, {"value", value}});
    } else {
      out.push_back({{"file_hash", hash}, {"signature_value", value}});
    }
  }
  return out;
}

// Relies on sigs holding one entry per file in the same order, as signatures() builds it.
// Signature ids draw on the same counter as request ids: after req-1 with one file comes sig-2,
// and the next request is req-3.
void SignPlatform::remember(const Request& r, const Json& sigs) {
  if (!script_.remember || r.session) return;
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    const std::string fileID = r.files[i].value("id", "");
    existing_[fileID].push_back({{"id", "sig-" + std::to_string(++counter_)},
                                 {"signed_at", r.signedAt},
                                 {"signer_uid", "user-1"},
                                 {"file_hash", sigs[i]["file_hash"]},
                                 {"file_id", fileID},
                                 {"signature_value", sigs[i]["signature_value"]},
                                 {"crls", script_.crls},
                                 {"ocsps", script_.ocsps}});
  }
}

// Builds the answer for both the first reply and the polls, so an initial state of "success" signs
// and remembers at once.
Json SignPlatform::fileState(const std::string& id, Request& r, const std::string& state) {
  Json out{{"request_id", script_.omitRequestID ? "" : id}, {"status", state}, {"signatures", Json::array()}};
  if (state == "success") {
    out["signatures"] = signatures(r, false, script_.algorithm);
    remember(r, out["signatures"]);
  } else if (state == "incomplete") {
    // "incomplete" is a script word only: the client sees "success" with the last value empty, and
    // nothing is remembered.
    out["status"] = "success";
    out["signatures"] = signatures(r, true, script_.algorithm);
  }
  if (script_.withSignURL && platform_ != nullptr) {
    out["sign_url"] = platform_->URL() + "/sign/" + id;
    out["consent_url"] = "https://consent.example/c/" + id;
  }
  out["crls"] = script_.crls;
  out["ocsps"] = script_.ocsps;
  return out;
}

void SignPlatform::Install(FakePlatform& p) {
  platform_ = &p;
  p.On("POST", "/file/sign", [this](const Recorded& req, const std::smatch&) {
    auto body = req.BodyJSON();
    if (!body || !body->is_array()) return message(400, "a list of file sign requests expected");
    std::lock_guard lk(mu_);
    received_.push_back(*body);
    std::string id = "req-" + std::to_string(++counter_);
    Request r;
    r.files = *body;
    // The first file's "signed_at" stands for the whole request. The empty check is needed because
    // indexing an empty non-const array would add a null element to it.
    r.signedAt = body->empty() ? Json() : (*body)[0].value("signed_at", Json());
    auto& stored = requests_[id] = std::move(r);
    return Answer::JSON(fileState(id, stored, script_.initial));
  });
  p.On("GET", "/file/sign/([^/]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    ++statusCalls_;
    auto it = requests_.find(m[1].str());
    if (it == requests_.end()) return message(404, "sign request not found");
    auto& r = it->second;
    const auto& polls = script_.polls;
    // The index stops at the last entry: three polls are read as 0, 1, 2, 2 and so on. The empty
    // case is handled first, since size() - 1 would wrap around there.
    std::string state = polls.empty() ? "pending" : polls[std::min(r.next, polls.size() - 1)];
    ++r.next;
    return Answer::JSON(fileState(it->first, r, state));
  });
  p.On("GET", "/signature", [this](const Recorded& req, const std::smatch&) {
    std::lock_guard lk(mu_);
    Json sigs = Json::array();
    std::stringstream ids(req.Param("file_ids"));
    for (std::string id; std::getline(ids, id, ',');) {
      // Files without existing signatures add nothing, so unknown ids give an empty list rather
      // than an error.
      if (auto it = existing_.find(id); it != existing_.end())
        for (const auto& s : it->second) sigs.push_back(s);
    }
    return Answer::JSON({{"signatures", sigs}});
  });
  p.On("GET", "/sign/([^/]+)", [](const Recorded&, const std::smatch& m) {
    return Answer::Redirect("https://consent.example/c/" + m[1].str());
  });
}

void SignPlatform::InstallSession(FakePlatform& p, const std::string& sessionPath) {
  platform_ = &p;
  const std::string route = sessionPath + "/signature";
  p.On("POST", route, [this](const Recorded& req, const std::smatch&) {
    auto body = req.BodyJSON();
    if (!body || !body->is_array()) return message(400, "a list of signature requests expected");
    std::lock_guard lk(mu_);
    received_.push_back(*body);
    std::string id = "sreq-" + std::to_string(++counter_);
    Request r;
    r.files = *body;
    r.session = true;
    // A new sign request replaces the previous one and, with next back at 0, restarts the polls.
    // Sessions installed at several paths share this entry.
    requests_["session"] = std::move(r);
    // The signature list is empty here whatever the initial state is; a session's values come from
    // the GET route.
    return Answer::JSON({{"step", {{"name", "sign"}, {"state", {{"status", script_.initial}, {"request_id", id},
                                                                   {"consent_url", "https://consent.example/s"}}}}},
                         {"response", {{"status", ""}, {"signatures", Json::array()}}}});
  });
  p.On("GET", route, [this](const Recorded& req, const std::smatch&) {
    std::lock_guard lk(mu_);
    // Answered before the counter and the script are touched, so a lookup neither counts as a
    // status call nor uses up a poll.
    if (!req.Param("file_ids").empty()) return sessionLookup_;
    ++statusCalls_;
    auto it = requests_.find("session");
    if (it == requests_.end()) return message(404, "no signing in this session");
    auto& r = it->second;
    const auto& polls = script_.polls;
    std::string state = polls.empty() ? "pending" : polls[std::min(r.next, polls.size() - 1)];
    ++r.next;
    Json sigs = Json::array();
    std::string status = state;
    if (state == "success") sigs = signatures(r, false, "SHA-512");
    if (state == "incomplete") {
      status = "success";
      sigs = signatures(r, true, "SHA-512");
    }
    return Answer::JSON({{"step", {{"name", "sign"}, {"state", {{"status", status}, {"request_id", "sreq-1"}}}}},
                         {"response", {{"status", status}, {"signatures", sigs}}}});
  });
}

}  // namespace tess::fakeplatform

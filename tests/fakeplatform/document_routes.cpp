/*
 * Answers the document calls of the fake platform from settings that a test changes between
 * requests. Install registers handlers that read those settings when a request arrives, so later
 * changes take effect without installing again. Registration hands out numbered request ids, and
 * the status call keeps a separate count for each id to step through the configured statuses.
 */
#include "tests/fakeplatform/document_routes.hpp"

#include <fmt/format.h>

namespace tess::fakeplatform {

void DocumentRoutes::Install(FakePlatform& platform) {
  platform.On("GET", "/user", [this](const Recorded& r, const std::smatch&) {
    Json user = FakePlatform::DefaultUser();
    std::lock_guard lock(mu_);
    user["features"]["digital_archive"]["shortener_url"] = fmt::format("http://{}{}", r.Header("Host"), shortenerPath);
    user["features"]["digital_archive"]["template_urls"] = {{"default", ""}};
    user["features"]["esigning"]["pades_sign"] = padesSign;
    return Answer::JSON(user);
  });
  platform.On("POST", "/file/register", [this](const Recorded& r, const std::smatch&) {
    // The callback runs before the lock is taken because the mutex is not recursive: a callback
    // that asks StatusQuestions would otherwise block forever.
    if (onRegister) onRegister(r);
    std::lock_guard lock(mu_);
    if (!requestIDs) return Answer::JSON(Json::object());
    return Answer::JSON({{"request_id", fmt::format("req-{}", ++registrations_)}});
  });
  platform.On("GET", "/file/register/status", [this](const Recorded& r, const std::smatch&) {
    std::lock_guard lock(mu_);
    const int n = asked_[r.Param("request_id")]++;
    // The count before this question picks the entry, capped at the last one: with {"pending",
    // "success"} the questions get pending, success, success. An id that was never handed out is
    // counted and answered the same way.
    const std::string status =
        statuses.empty() ? "success" : statuses[std::min<std::size_t>(n, statuses.size() - 1)];
    return Answer::JSON({{"status", status}, {"signatures", Json::array()}});
  });
  platform.On("POST", "/file", Answer::Status(201));
  platform.On("PUT", "/file/revoke", [this](const Recorded& r, const std::smatch&) {
    if (onRevoke) onRevoke(r);
    return Answer::Status(200);
  });
  platform.On("DELETE", "/file/([^/]+)/access", Answer::Status(204));
  platform.On("POST", "/user/identity/verify", [](const Recorded& r, const std::smatch&) {
    auto body = r.BodyJSON();
    Json out = body && body->is_object() ? *body : Json::object();
    out["uid"] = "ident-1";
    out["verification_url"] = "https://ident.example/start/ident-1";
    out["status"] = "pending";
    return Answer::JSON(out);
  });
  platform.On("GET", "/user/identity/([^/?]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lock(mu_);
    // The extra members are copied first, so the id from the path and identityStatus win over
    // equal names among them.
    Json out = identity;
    out["uid"] = m[1].str();
    out["status"] = identityStatus;
    return Answer::JSON(out);
  });
  platform.On("GET", "/claim", [this](const Recorded&, const std::smatch&) {
    std::lock_guard lock(mu_);
    Json list = Json::array();
    // Hashes in missingClaims are listed here too, which lets a test offer a claim in the list
    // whose own request then answers 404. A claim without "file_hash" is listed with an empty one.
    for (const auto& [hash, claim] : claims)
      list.push_back({{"user_uid", "8c1f3a52-6c0e-4d5e-9a51-0e7b5d2a9f10"},
                      {"claim_hash", hash},
                      {"file_hash", claim.value("file_hash", "")},
                      {"scope", "register"}});
    return Answer::JSON(list);
  });
  platform.On("GET", "/claim/([^/?]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lock(mu_);
    const std::string hash = m[1].str();
    if (missingClaims.contains(hash)) return Answer::JSON({{"message", "claim not found"}}, 404);
    for (const auto& [h, claim] : claims)
      if (h == hash) return Answer::JSON(claim);
    return Answer::JSON({{"message", "claim not found"}}, 404);
  });
}

std::map<std::string, int> DocumentRoutes::StatusQuestions() const {
  std::lock_guard lock(mu_);
  return asked_;
}

}  // namespace tess::fakeplatform

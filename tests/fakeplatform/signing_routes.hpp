/*
 * The handlers share one JSON array in the platform's state and touch it only inside WithState
 * callbacks; each answer is then built from a copied record, a copied list or a flag. Installing
 * replaces the array with an empty one, so a repeated call forgets earlier processes. No route
 * here removes a record: cancelling only rewrites its status, which keeps ids derived from the
 * array's length unique. The handlers hold the platform by reference, so it must outlive them.
 */
#pragma once
// Default answers of the fake platform for the signing-process and QES calls: a small store of
// signing processes (create, list, read, cancel) kept in the platform's shared state, and a QES
// readiness answer. Tests call InstallSigningRoutes after InstallDefaults and override as needed.

#include <string>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

inline Json SigningProcessRecord(const std::string& id, const std::string& name, bool individual) {
  return Json{{"process_id", id},
              {"name", name},
              {"owner_uid", "user-1"},
              {"created_at", "2026-01-02T03:04:05Z"},
              {"status", "open"},
              {"is_individual", individual},
              {"total", 0},
              {"signed", 0},
              {"cancelled", 0}};
}

inline Json DefaultQESStatus() {
  return Json{{"StatusForSigningResponse",
               Json::array({Json{{"jurisdiction", "zertes"}, {"signatureLevel", "qes"},
                                 {"status", "USER_SIGNING_STATUS_OK"}}})}};
}

inline void InstallSigningRoutes(FakePlatform& fake) {
  fake.WithState([](Json& state) { state["signing_processes"] = Json::array(); });
  fake.On("POST", "/signing-processes", [&fake](const Recorded& r, const std::smatch&) {
    auto body = r.BodyJSON();
    // The lookups with defaults below need an object, so a missing body, an array or a scalar is
    // turned away first.
    if (!body || !body->is_object()) return Answer::JSON({{"message", "bad request"}}, 400);
    Json rec;
    fake.WithState([&](Json& state) {
      auto& list = state["signing_processes"];
      // Ids count from 1: an empty list yields "sp_1", and with two records stored the next is
      // "sp_3".
      rec = SigningProcessRecord("sp_" + std::to_string(list.size() + 1), body->value("name", ""),
                                 body->value("is_individual", false));
      list.push_back(rec);
    });
    return Answer::JSON(rec, 201);
  });
  fake.On("GET", "/signing-processes", [&fake](const Recorded&, const std::smatch&) {
    Json content = Json::array();
    fake.WithState([&](Json& state) { content = state["signing_processes"]; });
    return Answer::JSON({{"content", content}, {"total_pages", 1}, {"total_elements", content.size()}, {"page", 1}});
  });
  fake.On("GET", "/signing-processes/([^/]+)", [&fake](const Recorded&, const std::smatch& m) {
    Json found;
    fake.WithState([&](Json& state) {
      for (const auto& p : state["signing_processes"])
        if (p["process_id"] == m[1].str()) found = p;
    });
    // A null record means no id matched, because stored records are objects.
    if (found.is_null()) return Answer::JSON({{"message", "signing process not found"}}, 404);
    return Answer::JSON(found);
  });
  fake.On("POST", "/signing-processes/([^/]+)/cancel", [&fake](const Recorded&, const std::smatch& m) {
    bool ok = false;
    fake.WithState([&](Json& state) {
      // Iterating by reference changes the stored record; a copy would leave it open. Cancelling
      // twice answers 204 both times.
      for (auto& p : state["signing_processes"])
        if (p["process_id"] == m[1].str()) {
          p["status"] = "cancelled";
          ok = true;
        }
    });
    return ok ? Answer::Status(204) : Answer::JSON({{"message", "signing process not found"}}, 404);
  });
  fake.On("POST", "/user/identity/signing-status", Answer::JSON(DefaultQESStatus()));
}

}  // namespace tess::fakeplatform

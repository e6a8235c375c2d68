#pragma once
// The user calls of the platform API client: the user record and its identities, read through a
// client of their own (the features' accessors are defined beside it).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/user_records.hpp"

namespace tess::cli::api {

class UserClient {
 public:
  virtual ~UserClient() = default;
  virtual Result<std::vector<Identity>> GetIdentities(const Context& ctx) const = 0;
  virtual Result<api::User> User(const Context& ctx) const = 0;
};

std::shared_ptr<const UserClient> NewAPIUserClient(std::string baseURL, std::string zuvBaseURL, std::string authValue,
                                                   std::chrono::nanoseconds timeout);

}  // namespace tess::cli::api

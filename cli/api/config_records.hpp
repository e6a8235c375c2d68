/*
 * Each struct pairs plain data members with a jsonFields() table of JSON keys and member pointers,
 * and the json library converts between text and struct from that table. Config holds
 * ClientVersionsConfig as a member with its own table, so decoding the outer object fills both. A
 * member left out of its table would be neither read nor written.
 */
#pragma once
// Records of the client configuration call (with the version policy) and of the health call.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace tess::cli::api {

using json::Json;

struct ClientVersionsConfig {
  // Both maps sort their keys as text, so "1.10.0" comes before "1.9.0"; iteration order is not
  // version order.
  std::map<std::string, Time> Deprecated;
  std::map<std::string, std::string> Minimum;
  // The members count nanoseconds, so a bare 5 would mean five nanoseconds, not seconds.
  std::chrono::nanoseconds LeadTimeWarning{0};
  std::chrono::nanoseconds LeadTimeError{0};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = ClientVersionsConfig;
    return std::tuple{field("deprecated", &T::Deprecated), field("minimum", &T::Minimum),
                      field("lead_time_warning", &T::LeadTimeWarning), field("lead_time_error", &T::LeadTimeError)};
  }
};

// The platform's client configuration (not the environment record of cli/config).
struct Config {
  std::string ShortenerBase;
  std::string RootCAKey;
  std::string EPrescriptionStorage;
  ClientVersionsConfig ClientVersions;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Config;
    return std::tuple{field("shortener_base", &T::ShortenerBase), field("root_ca_key", &T::RootCAKey),
                      field("eprescription_storage", &T::EPrescriptionStorage),
                      field("client_versions", &T::ClientVersions)};
  }
};

struct HealthStatus {
  std::string Description, ServiceName, Status;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("description", &HealthStatus::Description), field("service_name", &HealthStatus::ServiceName),
                      field("status", &HealthStatus::Status)};
  }
};

}  // namespace tess::cli::api

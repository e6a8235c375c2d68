/*
 * Maps the bodies of the signing-process and QES calls to and from JSON. A record that travels as
 * a body lists its members in jsonFields(), a tuple pairing each wire name with a member pointer;
 * the same tuple serves encoding a request and decoding a reply. The paging and listing options
 * have no such tuple, since SigningProcessQuery reads them by hand. Nothing here checks a value:
 * the records are plain data, and a key absent from a reply leaves its member at the initial
 * value.
 */
#pragma once
// Records of the signing-process and QES calls: process creation, listing with its page and
// sort options, cancellation, and the QES readiness per jurisdiction.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "cli/api/signature_request_records.hpp"
#include "cli/api/user_records.hpp"

namespace tess::cli::api {

using json::Json;

struct CreateSigningProcessRequest {
  // The one field without OmitEmpty, so the name is written even when it is empty.
  std::string Name;
  bool IsIndividual = false, SendEmail = false;
  std::vector<SignatureRequest> Signers;
  std::string SignatureCardTemplate, Reason;
  // The type is written api::EncryptionParams because the member takes the same name, which would
  // otherwise change meaning inside the class.
  std::optional<api::EncryptionParams> EncryptionParams;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = CreateSigningProcessRequest;
    return std::tuple{field("name", &T::Name),
                      field("is_individual", &T::IsIndividual, OmitEmpty),
                      field("send_email", &T::SendEmail, OmitEmpty),
                      field("signers", &T::Signers, OmitEmpty),
                      field("signature_card_template", &T::SignatureCardTemplate, OmitEmpty),
                      field("reason", &T::Reason, OmitEmpty),
                      field("encryption_params", &T::EncryptionParams, OmitEmpty)};
  }
};

struct SigningProcessResponse {
  std::string ID, Name, OwnerUID;
  Time CreatedAt;
  std::string Status;
  std::vector<std::string> TagIDs;
  bool IsIndividual = false;
  std::int64_t Total = 0, Signed = 0, Cancelled = 0;
  // ListSigningProcesses empties this for each process it returns; GetSigningProcess keeps what
  // the platform sent.
  std::vector<SignatureRequestResponse> SignatureRequests;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SigningProcessResponse;
    return std::tuple{field("process_id", &T::ID),
                      field("name", &T::Name),
                      field("owner_uid", &T::OwnerUID),
                      field("created_at", &T::CreatedAt),
                      field("status", &T::Status),
                      field("tag_ids", &T::TagIDs, OmitEmpty),
                      field("is_individual", &T::IsIndividual),
                      field("total", &T::Total),
                      field("signed", &T::Signed),
                      field("cancelled", &T::Cancelled),
                      field("signature_requests", &T::SignatureRequests, OmitEmpty)};
  }
};

// One page of processes.
struct SigningProcessListResponse {
  std::vector<SigningProcessResponse> Content;
  std::int64_t TotalPages = 0, TotalElements = 0, Page = 0;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SigningProcessListResponse;
    return std::tuple{field("content", &T::Content), field("total_pages", &T::TotalPages),
                      field("total_elements", &T::TotalElements), field("page", &T::Page)};
  }
};

struct PageParams {
  // Zero means "not set": only a positive number reaches the query, so page 0 cannot be asked for
  // explicitly.
  std::int64_t Page = 0, Size = 0;
};
// The listing options; they travel as query values.
struct ListSigningProcessParams : PageParams {
  bool IncludeEmpty = false;
  // Mind the crossing names: Sort is sent under the key "by", and Direction under the key "sort".
  std::string Sort, Direction;
};

struct CancelSigningProcessRequest {
  std::string Note;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("note", &CancelSigningProcessRequest::Note, json::OmitEmpty)};
  }
};

struct CheckQESRequest {
  std::string PhoneNumber;
  static constexpr auto jsonFields() { return std::tuple{json::field("phone_number", &CheckQESRequest::PhoneNumber)}; }
};

// The QES readiness for one jurisdiction.
struct StatusForSigningResponse {
  pdf::model::Jurisdiction Jurisdiction;
  pdf::model::LegalWeight SignatureLevel;
  std::string Status;
  // Stays nullopt when the reply gives no date, which keeps "no expiry reported" apart from a real
  // time.
  std::optional<Time> ExpirationDate;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = StatusForSigningResponse;
    // Two keys here are camelCase, unlike the snake_case of the process records. They name what is
    // on the wire, so they cannot be restyled with the members.
    return std::tuple{field("jurisdiction", &T::Jurisdiction), field("signatureLevel", &T::SignatureLevel),
                      field("status", &T::Status), field("expirationDate", &T::ExpirationDate, OmitEmpty)};
  }
};

struct StatusForSigningResponses {
  // Member, element type and JSON key share one name, hence the api:: qualifier on the type.
  std::vector<api::StatusForSigningResponse> StatusForSigningResponse;
  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("StatusForSigningResponse", &StatusForSigningResponses::StatusForSigningResponse)};
  }
};

}  // namespace tess::cli::api

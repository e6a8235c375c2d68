#pragma once
// The ePrescription and COVID signing calls of the platform API client, as functions over its
// HTTP clients (the client's operations forward
// to them). `base` is the base URL the call goes to; identifiers become single path segments
// and empty ones are refused before anything is sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/client_impl.hpp"
#include "cli/api/erx_records.hpp"

namespace tess::cli::api::detail {

struct ERxBases {
  std::string_view main, partner, destination;
};
Result<PrescriptionSignature> SignERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                      const std::string& hash, const std::string& prescriptionID);
Result<std::vector<PublicKey>> FetchERxKeys(const PlatformHTTP& h, const ERxBases& b, const Context& ctx);
Result<std::vector<std::string>> FetchERxRootSigningCertificate(const PlatformHTTP& h, const ERxBases& b,
                                                                const Context& ctx);
Result<PrescriptionDetail> FetchPrescriptionDetail(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                                   const std::string& prescriptionID);
Result<void> RevokeERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx, const std::string& prescriptionID,
                       const std::string& prescriptionVersion, bool mainAPI);
Result<void> CancelERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                       const std::string& prescriptionVersion, const std::string& prescriptionID,
                       const std::string& eventID, bool mainAPI);
Result<void> DispenseERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                         const std::string& prescriptionID, const std::string& prescriptionVersion,
                         const std::optional<Dispenses>& dispenses, bool force);
Result<void> LockERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx, const std::string& prescriptionID,
                     const std::string& prescriptionVersion, const std::string& reason, bool unlock);
Result<CovidSignature> SignCovid(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                 const std::string& apiKey, const std::string& hash,
                                 const std::string& certificateType, const std::string& certificateID);

}  // namespace tess::cli::api::detail

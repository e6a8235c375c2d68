#pragma once
// The platform client of the document service seen as the ERxPlatform of the ePrescription
// operations.

#include <memory>

#include "cli/api/client.hpp"
#include "erx/platform.hpp"

namespace tess::cli::service {

std::unique_ptr<erx::ERxPlatform> NewERxPlatform(api::ClientPtr client);

}  // namespace tess::cli::service

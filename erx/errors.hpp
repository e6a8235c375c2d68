#pragma once
// The platform error records as the ePrescription code uses them (one include to re-point when
// the records move).

#include "platform/errors/errors.hpp"

namespace tess::erx {
namespace perrors = tess::platform::errors;

inline constexpr std::string_view CodeUnableToProcessInputFile = "unable_to_process_input_file";
inline constexpr std::string_view CodePrescriptionAlreadyExists = "prescription_already_exists";
}  // namespace tess::erx

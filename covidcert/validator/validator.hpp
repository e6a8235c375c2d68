#pragma once
// The check of COVID certificate data against the built-in EU DGC schema.

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tess::covidcert::validator {

// ok when `data` conforms. Otherwise the error's text lists every finding in the validator's
// order as "- <field path>: <description> " (so it ends with a blank); the path is the
// dotted member path ("v.0.dt"), "(root)" for the whole object.
Result<void> ValidateDGC(const nlohmann::json& data);

}  // namespace tess::covidcert::validator

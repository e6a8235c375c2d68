#pragma once
// Every record of the platform API client, area by area (the client interface uses them all).

#include "cli/api/config_records.hpp"
#include "cli/api/erx_records.hpp"
#include "cli/api/file_records.hpp"
#include "cli/api/signature_request_records.hpp"
#include "cli/api/signing_process_records.hpp"
#include "cli/api/user_records.hpp"

#pragma once
// The engine's warning record and the one the API hands out, each turned
// into the other in this one place: every entry point of kelvara/api/ gives
// the API's, and a program that reads through the API but keeps the
// engine's records (the studio's problem lists) turns them back. The API's
// record names no engine type, so this sits beside the facade rather than
// among the API's narrow headers.
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/api/warning.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::api {

KELVARA_API Warning to_api_warning(const core::Warning& warning);
KELVARA_API std::vector<Warning> to_api_warnings(const std::vector<core::Warning>& warnings);

// Every field kept; a level the engine never writes ("info", "warn" and
// "error" are its own) reads as "warn", the record's default.
KELVARA_API core::Warning to_engine_warning(Warning warning);

}  // namespace kelvara::api

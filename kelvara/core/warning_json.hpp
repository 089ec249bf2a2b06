#pragma once
// The JSON forms of warnings, their anchors and a collector's list. Apart
// from warning.hpp so that code which only reports warnings, and the facade,
// carry no JSON type; only the code that writes warnings out includes it.
#include "kelvara/core/json.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::core {

// The entries as an object, in the anchor's order.
Json anchor_to_json(const Anchor& anchor);
// {"code", "level", "message", then surface/span/candidates/source/anchor when present}.
Json warning_to_dict(const Warning& warning);
// Each warning's object, in the order collected.
Json warnings_to_list(const WarningCollector& collector);

}  // namespace kelvara::core

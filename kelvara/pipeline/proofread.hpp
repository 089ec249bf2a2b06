#pragma once
// The proofreading form of a translation result: the whole result as one
// JSON object. Apart from results.hpp so that the result types, and the
// facade that names them, carry no JSON type; only the code that writes
// this form includes it.
#include "kelvara/api/export.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::pipeline {

struct TranslationResult;

// {"text", "ir", "braille_ir", "warnings"} in this order; "ir" is null when
// the result holds no document.
KELVARA_API core::Json proofread_json(const TranslationResult& result);

}  // namespace kelvara::pipeline

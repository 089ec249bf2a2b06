#pragma once
// A translation result held whole, rendered as the stream translator renders
// it. The result is the pipeline's own record, handed out by the facade
// (kelvara/api.hpp), so this sits beside the facade rather than among the
// API's narrow headers, which name no pipeline type.
#include "kelvara/api/export.hpp"
#include "kelvara/api/stream.hpp"
#include "kelvara/pipeline/results.hpp"

namespace kelvara::api {

// The braille document of `result` rendered as `render` asks: the bytes
// StreamTranslator writes for the same translation. A renderer that gives
// cells is a type error.
KELVARA_API Rendered render_result(const pipeline::TranslationResult& result,
                                   const RenderOptions& render);

}  // namespace kelvara::api

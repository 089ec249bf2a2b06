#pragma once
// The registry of language backends and the traceability check at the
// boundary where their results (and every inline translator's) come back.
//
// A prose word and a date marker go to the backend registered under the
// profile's language name; "zh" and "ja" are registered on first use of the
// registry, and another language is added by registering an adapter under its
// language subtag, without touching the dispatcher or the date translator.
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::core::config {
class BrailleProfile;
}
namespace kelvara::ir {
class InlineNode;
struct DateComponent;
}  // namespace kelvara::ir

namespace kelvara::backend {

using LanguageBackendRegistry = core::Registry<core::LanguageBackend>;

// The process-wide registry "language_backend", checked against the
// LanguageBackend protocol, holding "zh" and then "ja".
LanguageBackendRegistry& language_backend_registry();

// The profile's `language` up to its first hyphen, the whole value without
// one; no case folding, no trimming (zh-CN gives "zh", zh_CN stays whole).
std::string language_name(const core::config::BrailleProfile& profile);

// Returns `cells` unchanged when every cell carries a source span or when the
// node has none; otherwise raises BackendContractError naming `origin`, the
// first offending cell, and the node. A date component is tested by its own
// span (the merge of its digits and marker spans).
const std::vector<ir::BrailleCell>& enforce_source_spans(const std::vector<ir::BrailleCell>& cells,
                                                         const ir::InlineNode& node,
                                                         std::string_view origin);
const std::vector<ir::BrailleCell>& enforce_source_spans(const std::vector<ir::BrailleCell>& cells,
                                                         const ir::DateComponent& component,
                                                         std::string_view origin);

}  // namespace kelvara::backend

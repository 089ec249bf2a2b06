// The warnings several handler families share.
#include <nlohmann/json.hpp>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music::handlers {

namespace {

// Warning surfaces and placeholder texts stay short whatever the element holds.
constexpr std::size_t SHORT_LIMIT = 120;

}  // namespace

void warn_and_fallback(MusicBrailleContext& mctx, CellList& cells, std::string code,
                       std::string message, std::optional<std::string> source_text) {
    mctx.warn(std::move(code), std::move(message), {.surface = source_text});
    cells.push_back(unknown_cell(mctx, "music_unknown", std::move(source_text)));
}

void warn_feature_unimplemented(MusicBrailleContext& mctx, std::string_view feature,
                                const core::Json& value, std::string_view supported) {
    mctx.warn("MUSIC_UNSUPPORTED_NOTATION", std::string(feature) + "=" + core::repr(value) +
                                                " is not supported (" + std::string(supported) +
                                                "); falling back");
}

std::string serialise_short(const Element& elem) {
    std::string text;
    try {
        text = core::tostring(elem);
    } catch (const core::ValueError&) {
        // A tree built in code may hold what XML text cannot carry; the
        // tag alone still names the element in a warning.
        text = "<" + elem.tag + " />";
    }
    if (core::cp_length(text, core::OnInvalidUtf8::replace) < SHORT_LIMIT) return text;
    return core::cp_substr(text, 0, SHORT_LIMIT - 3, core::OnInvalidUtf8::replace) + "...";
}

}  // namespace kelvara::backend::music::handlers

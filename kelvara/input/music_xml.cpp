#include "kelvara/input/music_xml.hpp"

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/frontend/music/registry.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::input {

namespace {

const std::map<std::string, std::string, std::less<>> BINARY_SCORE_SOURCES = {{".mid", "midi"},
                                                                              {".midi", "midi"}};
const std::map<std::string, std::string, std::less<>> DEFERRED_SCORE_SOURCES = {{".abc", "abc"}};

std::vector<std::string> keys_of(const std::map<std::string, std::string, std::less<>>& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    return keys;
}

ir::DocumentIR one_score(std::string text, std::string source, std::string_view language,
                         std::string_view profile) {
    core::Json metadata = core::Json::object();
    metadata["language"] = std::string(language);
    metadata["profile"] = std::string(profile);
    std::vector<ir::BlockPtr> blocks;
    blocks.push_back(std::make_shared<ir::ScoreBlock>(
        ir::BlockFields{.text = std::move(text)}, ir::EmbeddedFields{.source = std::move(source)}));
    return ir::DocumentIR(
        ir::DocumentFields{.metadata = std::move(metadata), .blocks = std::move(blocks)});
}

}  // namespace

std::string file_suffix(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string suffix = name.substr(dot);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

namespace score_detail {

ir::DocumentIR score_document(std::string text, std::string_view language,
                              std::string_view profile) {
    return one_score(std::move(text), "musicxml", language, profile);
}

std::string unzip_mxl(std::string_view data, std::string_view profile) {
    const auto adapter = frontend::music::music_source_registry().get("mxl");
    const core::MusicContext ctx(std::string(profile), {.source = "mxl"});
    return adapter->to_musicxml(data, &ctx);
}

}  // namespace score_detail

ir::DocumentIR parse_musicxml(const std::filesystem::path& path, const ScoreReadOptions& options) {
    const std::string suffix = file_suffix(path);
    std::string text;
    if (MXL_SUFFIXES.contains(suffix)) {
        text = score_detail::unzip_mxl(options.limits.read_bounded(path), options.profile);
    } else if (MUSICXML_TEXT_SUFFIXES.contains(suffix)) {
        text = options.limits.read_bounded_xml(path);
    } else {
        throw core::ValueError("unsupported music file extension " + core::repr(suffix) +
                               " (expected .musicxml / .xml / .mxl)");
    }
    options.limits.check_text_length(text);
    return score_detail::score_document(std::move(text), options.language, options.profile);
}

ir::DocumentIR parse_score_file(const std::filesystem::path& path,
                                const ScoreReadOptions& options) {
    const std::string suffix = file_suffix(path);
    const auto found = BINARY_SCORE_SOURCES.find(suffix);
    if (found == BINARY_SCORE_SOURCES.end()) {
        throw core::ValueError("unsupported binary score extension " + core::repr(suffix) +
                               " (expected " + core::repr_list(keys_of(BINARY_SCORE_SOURCES)) +
                               "; use parse_deferred_score for " +
                               core::repr_list(keys_of(DEFERRED_SCORE_SOURCES)) +
                               ", parse_musicxml for .musicxml / .xml / .mxl)");
    }
    // Looked up before the file is read: a missing converter is reported first.
    const auto adapter = frontend::music::music_source_registry().get(found->second);
    const std::string bytes = options.limits.read_bounded(path);
    // The caller's collector, not owned here.
    std::shared_ptr<core::WarningCollector> warnings(std::shared_ptr<void>(), options.warnings);
    const core::MusicContext ctx(options.profile,
                                 {.source = found->second, .warnings = std::move(warnings)});
    std::string text = adapter->to_musicxml(bytes, &ctx);
    options.limits.check_text_length(text);
    return score_detail::score_document(std::move(text), options.language, options.profile);
}

ir::DocumentIR parse_deferred_score(const std::filesystem::path& path,
                                    const ScoreReadOptions& options) {
    const std::string suffix = file_suffix(path);
    const auto found = DEFERRED_SCORE_SOURCES.find(suffix);
    if (found == DEFERRED_SCORE_SOURCES.end()) {
        throw core::ValueError("unsupported deferred score extension " + core::repr(suffix) +
                               " (expected " + core::repr_list(keys_of(DEFERRED_SCORE_SOURCES)) +
                               "; use parse_score_file for .mid / .midi, parse_musicxml for "
                               ".musicxml / .xml / .mxl)");
    }
    std::string text = options.limits.read_bounded_text(path, {.normalize_newlines = true});
    options.limits.check_text_length(text);
    return one_score(std::move(text), found->second, options.language, options.profile);
}

}  // namespace kelvara::input

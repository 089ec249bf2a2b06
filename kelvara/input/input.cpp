#include "kelvara/input/input.hpp"

#include <functional>
#include <map>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx.hpp"

namespace kelvara::input {

namespace {

// Everything one parse_file call hands its route; the decoded text is read
// once, on first use.
class FileCtx {
  public:
    FileCtx(std::filesystem::path path, const ParseFileOptions& options)
        : path_(std::move(path)), options_(options) {}

    const std::filesystem::path& path() const noexcept { return path_; }
    const ParseFileOptions& options() const noexcept { return options_; }
    ScoreReadOptions score_options() const {
        return {.language = options_.language,
                .profile = options_.profile,
                .limits = options_.limits,
                .warnings = options_.warnings};
    }

    const std::string& text() {
        if (!text_) {
            std::string text = options_.limits.read_bounded_text(path_);
            options_.limits.check_text_length(text);
            text_ = std::move(text);
        }
        return *text_;
    }

  private:
    std::filesystem::path path_;
    const ParseFileOptions& options_;
    std::optional<std::string> text_;
};

using Handler = std::function<ir::DocumentIR(FileCtx&)>;

ir::DocumentIR route_docx(FileCtx& ctx) {
    const auto& options = ctx.options();
    return parse_docx(ctx.path(), {.language = options.language,
                                   .profile = options.profile,
                                   .mathtype_fallback = options.mathtype_fallback,
                                   .chem_detection = options.chem_detection,
                                   .limits = options.limits,
                                   .warnings = options.warnings});
}
ir::DocumentIR route_doc(FileCtx& ctx) {
    const auto& options = ctx.options();
    return parse_doc(ctx.path(), {.language = options.language,
                                  .profile = options.profile,
                                  .chem_detection = options.chem_detection,
                                  .limits = options.limits,
                                  .warnings = options.warnings});
}

ir::DocumentIR route_musicxml(FileCtx& ctx) {
    return parse_musicxml(ctx.path(), ctx.score_options());
}

ir::DocumentIR route_binary_score(FileCtx& ctx) {
    return parse_score_file(ctx.path(), ctx.score_options());
}

ir::DocumentIR route_deferred_score(FileCtx& ctx) {
    return parse_deferred_score(ctx.path(), ctx.score_options());
}

ir::DocumentIR route_xml(FileCtx& ctx) {
    const auto& options = ctx.options();
    std::string text = options.limits.read_bounded_xml(ctx.path());
    options.limits.check_text_length(text);
    if (looks_like_musicxml(text)) {
        return score_detail::score_document(std::move(text), options.language, options.profile);
    }
    return parse_plain(text, options.language, options.profile);
}

ir::DocumentIR route_markdown(FileCtx& ctx) {
    const auto& options = ctx.options();
    return parse_markdown(ctx.text(), options.language, options.profile, options.warnings,
                          {.link_addresses = options.link_addresses});
}

ir::DocumentIR route_plain(FileCtx& ctx) {
    return parse_plain(ctx.text(), ctx.options().language, ctx.options().profile);
}

const SuffixSet SNIFFED_XML_SUFFIXES = {".xml"};

struct Route {
    const SuffixSet* suffixes;
    Handler handler;
};

const std::map<std::string, Handler, std::less<>>& suffix_routes() {
    static const std::map<std::string, Handler, std::less<>> routes = [] {
        static const SuffixSet music_suffixes = [] {
            SuffixSet out;
            for (const auto& suffix : MUSIC_SUFFIXES) {
                if (!SNIFFED_XML_SUFFIXES.contains(suffix)) out.insert(suffix);
            }
            return out;
        }();
        const std::vector<Route> table = {
            {&DOCX_SUFFIXES, route_docx},
            {&DOC_SUFFIXES, route_doc},
            {&music_suffixes, route_musicxml},
            {&BINARY_SCORE_SUFFIXES, route_binary_score},
            {&DEFERRED_SCORE_SUFFIXES, route_deferred_score},
            {&SNIFFED_XML_SUFFIXES, route_xml},
            {&MARKDOWN_SUFFIXES, route_markdown},
        };
        std::map<std::string, Handler, std::less<>> out;
        for (const auto& route : table) {
            for (const auto& suffix : *route.suffixes) out[suffix] = route.handler;
        }
        return out;
    }();
    return routes;
}

}  // namespace

const SuffixSet& routed_suffixes() {
    static const SuffixSet suffixes = [] {
        SuffixSet out;
        for (const auto& [suffix, handler] : suffix_routes()) out.insert(suffix);
        return out;
    }();
    return suffixes;
}

bool looks_like_musicxml(std::string_view text) {
    const std::string root = core::xml_root_element(text);
    return root == "score-partwise" || root == "score-timewise";
}

ir::DocumentIR parse_file(const std::filesystem::path& path, const ParseFileOptions& options) {
    options.limits.check_file_size(path);
    FileCtx ctx(path, options);
    const auto& routes = suffix_routes();
    const auto found = routes.find(file_suffix(path));
    return found == routes.end() ? route_plain(ctx) : found->second(ctx);
}

}  // namespace kelvara::input

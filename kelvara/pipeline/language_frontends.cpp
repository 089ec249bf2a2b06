#include "kelvara/pipeline/language_frontends.hpp"

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/frontend/ja/segmentation.hpp"
#include "kelvara/frontend/segmentation.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"
#include "kelvara/frontend/zh/word_joining.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/reading_sharing.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::pipeline {

namespace {

using core::LanguageFrontend;
using core::Segment;
using core::SegmentKind;

// The code points of the run being read, kept per thread from run to run.
[[gnu::noinline]] frontend::zh::DecodedRun& decoded_run() {
    KELVARA_THREAD_CACHE frontend::zh::DecodedRun held;
    return held;
}

// The shipped lists the Chinese frontend joins words with.
const frontend::zh::JoiningLists& joining_lists() {
    static const frontend::zh::JoiningLists lists(
        frontend::zh::shipped_word_frequency(), frontend::zh::shipped_phrase_list(),
        frontend::zh::shipped_word_total(), frontend::zh::shipped_word_prefixes());
    return lists;
}

// Chinese: the language-neutral segmentation gives hanzi runs as
// "hanzi_text"; a run becomes words through division, span lifting, reading,
// the joining rules of braille word division and the word-to-node step, in
// that order, so the resolver already sees spans in the caller's coordinates
// and reads the analyzer's words, not the joined ones.
class ZhFrontend final : public LanguageFrontend {
  public:
    std::vector<SegmentKind> prose_types() const override { return {SegmentKind::hanzi_text}; }

    std::vector<Segment> segment(const ir::Block& block,
                                 const core::FrontendContext* ctx) const override {
        auto segments = frontend::segment(block, ctx);
        // A line of verse is read as two runs, cut at its pause.
        if (const auto& pauses = frontend::zh::WordJoiningRules::shipped()->verse_pauses()) {
            static const frontend::zh::WordFrequency frequency =
                frontend::zh::shipped_word_frequency();
            frontend::zh::divide_verse_lines(segments, *pauses, frequency);
        }
        return segments;
    }

    std::vector<std::shared_ptr<const ir::InlineNode>> process(
        std::string_view surface, std::int64_t base,
        const core::FrontendContext& ctx) const override {
        // The run decoded once: the analyzer's cut leaves its code points
        // here for the reading, which would decode the words again.
        frontend::zh::DecodedRun& decoded = decoded_run();
        // Forgotten however the run ends, so that a long one gives its room
        // back and no later step reads it.
        struct Forget {
            frontend::zh::DecodedRun& run;
            ~Forget() { run.clear(); }
        } const forget{decoded};
        auto tokens = frontend::zh::tokenize(surface, &ctx, decoded);
        tokens = frontend::zh::shift_token_spans(std::move(tokens), base);
        tokens = frontend::zh::annotate_owned(std::move(tokens), &ctx, decoded);
        // The reading changed no word: joining reads the words' facts from
        // the same code points.
        tokens =
            frontend::zh::join_words(std::move(tokens), *frontend::zh::WordJoiningRules::shipped(),
                                     decoded, joining_lists());
        return frontend::zh::tokens_to_inline(std::move(tokens));
    }

    std::optional<std::map<std::string, AdapterLister>> adapters() const override {
        return std::map<std::string, AdapterLister>{
            {"analyzer", [] { return frontend::zh::list_analyzers(); }},
            {"resolver", [] { return frontend::zh::list_resolvers(); }},
        };
    }

    std::optional<std::string> display_name() const override { return "Chinese"; }
};

// Japanese: kana and kanji stay in one ja_text run; a run becomes morphemes
// through the analyzer named by ja_analyzer, then words with their readings,
// spaced by bunsetsu, at the run's offset in the leaf.
class JaFrontend final : public LanguageFrontend {
  public:
    std::vector<SegmentKind> prose_types() const override { return {SegmentKind::ja_text}; }

    std::vector<Segment> segment(const ir::Block& block,
                                 const core::FrontendContext* ctx) const override {
        return frontend::ja::ja_segment(block, ctx);
    }

    std::vector<std::shared_ptr<const ir::InlineNode>> process(
        std::string_view surface, std::int64_t base,
        const core::FrontendContext& ctx) const override {
        const auto tokens = frontend::ja::analyze(surface, &ctx);
        return frontend::ja::run_to_inline(tokens, base);
    }

    std::optional<std::map<std::string, AdapterLister>> adapters() const override {
        return std::map<std::string, AdapterLister>{
            {"analyzer", [] { return frontend::ja::list_analyzers(); }},
        };
    }

    std::optional<std::string> display_name() const override { return "Japanese"; }
};

}  // namespace

core::Registry<core::LanguageFrontend>& language_frontend_registry() {
    static core::Registry<LanguageFrontend>& registry = []() -> core::Registry<LanguageFrontend>& {
        static core::Registry<LanguageFrontend> table("language_frontend",
                                                      core::protocol_of<LanguageFrontend>());
        table.register_adapter("zh", [] { return std::make_shared<ZhFrontend>(); });
        table.register_adapter("ja", [] { return std::make_shared<JaFrontend>(); });
        return table;
    }();
    return registry;
}

std::vector<std::function<void()>> language_warm_ups(const std::string& language) {
    const std::string primary = language.substr(0, language.find('-'));
    if (primary != "zh") return {};
    // The lists hold the word list and the phrases of the pinyin dictionary:
    // both are loaded first on tasks of their own, and the lists then only
    // take them.
    return {
        [] { (void)frontend::zh::WordJoiningRules::shipped(); },
        [] { (void)frontend::zh::shipped_phrase_list(); },
        [] { (void)frontend::zh::shipped_word_frequency(); },
        [] { (void)joining_lists(); },
    };
}

std::vector<std::string> list_language_adapters(const std::string& language,
                                                const std::string& family) {
    auto& registry = language_frontend_registry();
    if (!registry.has(language)) return {};
    const auto frontend = registry.get(language);
    const auto listers = frontend->adapters();
    if (!listers) return {};
    const auto found = listers->find(family);
    if (found == listers->end() || !found->second) return {};
    return std::vector<std::string>(found->second());
}

std::string language_display_name(const std::string& language) {
    auto& registry = language_frontend_registry();
    if (!registry.has(language)) return language;
    std::shared_ptr<LanguageFrontend> frontend;
    try {
        frontend = registry.get(language);
    } catch (const core::MissingExtraError&) {
        return language;
    }
    auto name = frontend->display_name();
    return name ? *name : language;
}

void share_common_word_nodes(bool enabled) {
    frontend::zh::set_word_pool_enabled(enabled);
    ir::set_reading_sharing(enabled);
}

}  // namespace kelvara::pipeline

#include "kelvara/frontend/music/entry.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/normalizer.hpp"
#include "kelvara/frontend/music/registry.hpp"

namespace kelvara::frontend::music {

namespace {

constexpr std::string_view WARNING_SOURCE = "frontend.music";

struct Fragment {
    std::string_view data;
    bool is_bytes;

    std::optional<std::string> warning_surface() const {
        if (is_bytes) return std::nullopt;
        return std::string(data);
    }
    std::string failure_surface() const {
        const std::string whole = is_bytes ? printable_bytes(data) : std::string(data);
        return core::cp_substr(whole, 0, ADAPTER_FAILURE_SURFACE_LIMIT,
                               core::OnInvalidUtf8::replace);
    }
};

// The strict run's stop, a defect of our code, and running out of memory
// (as the pipeline treats it) are never turned into a soft failure.
bool passes_through(const std::exception& failure) {
    return dynamic_cast<const core::StrictModeError*>(&failure) != nullptr ||
           dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ||
           core::is_programming_error(failure);
}

std::shared_ptr<core::MusicSourceAdapter> find_adapter(const Fragment& fragment,
                                                       const core::MusicContext& ctx) {
    auto& registry = music_source_registry();
    try {
        return registry.get(ctx.source);
    } catch (const core::MissingExtraError& error) {
        ctx.warnings->warn("MUSIC_ADAPTER_MISSING", error.what(),
                           {.source = std::string(WARNING_SOURCE)});
    } catch (const core::UnknownAdapterError& error) {
        ctx.warnings->warn("MUSIC_ADAPTER_MISSING", error.what(),
                           {.surface = fragment.warning_surface(),
                            .candidates = registry.names(),
                            .source = std::string(WARNING_SOURCE)});
    }
    return nullptr;
}

core::ElementPtr parse(const Fragment& fragment, const core::MusicContext& ctx) {
    const auto adapter = find_adapter(fragment, ctx);
    if (!adapter) return nullptr;
    try {
        core::SourceTree answer = fragment.is_bytes
                                      ? adapter->to_musicxml_tree(fragment.data, &ctx)
                                      : adapter->to_musicxml_tree_text(fragment.data, &ctx);
        return normalize(std::move(answer), &ctx);
    } catch (const std::exception& failure) {
        if (passes_through(failure)) throw;
        const std::string printed = core::repr_error(failure);
        try {
            // No warning here: the backend reports the soft-failure score.
            return normalize(core::SourceTree(core::SourceFailure{fragment.failure_surface(),
                                                                  "adapter failure: " + printed}),
                             &ctx);
        } catch (const std::exception& second) {
            if (passes_through(second)) throw;
        }
        ctx.warnings->warn("MUSIC_PARSE_RECOVERY", "music adapter failure: " + printed,
                           {.source = std::string(WARNING_SOURCE)});
        return nullptr;
    }
}

}  // namespace

core::ElementPtr parse_music_tree(std::string_view src, const core::MusicContext& ctx) {
    return parse(Fragment{src, false}, ctx);
}

core::ElementPtr parse_music_tree(MusicBytes src, const core::MusicContext& ctx) {
    return parse(Fragment{src.data, true}, ctx);
}

}  // namespace kelvara::frontend::music

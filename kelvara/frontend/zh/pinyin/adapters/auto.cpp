#include "kelvara/frontend/zh/pinyin/adapters/auto.hpp"

#include <algorithm>
#include <exception>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/zh/pinyin/registry.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {

namespace {

std::string no_engine_message() {
    return "no pinyin engine is installed, so Chinese words have no reading and produce no "
           "braille cells; install one with `" +
           core::install_extra_command("pypinyin") +
           "` (or g2pm / g2pw), or select an installed resolver";
}

}  // namespace

AutoPinyinResolver::AutoPinyinResolver() : AutoPinyinResolver(Fields{}) {}

AutoPinyinResolver::AutoPinyinResolver(Fields fields) : fields_(std::move(fields)) {}

const AutoPinyinResolver::Chosen& AutoPinyinResolver::choose() const {
    if (const Chosen* held = delegate_.get()) return *held;
    core::Registry<PinyinResolver>& registry =
        fields_.registry != nullptr ? *fields_.registry : resolver_registry();
    std::exception_ptr last_failure;
    for (const auto& candidate : fields_.preferred) {
        if (candidate == fields_.name) continue;
        std::shared_ptr<PinyinResolver> instance;
        try {
            instance = registry.get(candidate);
        } catch (const std::exception& error) {
            // Only "not available here" moves on; anything else (a broken
            // engine, an operating-system error, a defect) stops the walk.
            if (!core::is_candidate_unavailable(error)) throw;
            last_failure = std::current_exception();
            continue;
        }
        // Two threads may both walk; the first choice published is kept and
        // both use it.
        return *delegate_.publish(
            std::make_shared<const Chosen>(Chosen{candidate, std::move(instance)}));
    }
    if (last_failure) std::rethrow_exception(last_failure);
    throw core::UnknownAdapterError("auto pinyin resolver has no candidates");
}

std::shared_ptr<PinyinResolver> AutoPinyinResolver::load_delegate() const {
    return choose().resolver;
}

std::optional<std::string> AutoPinyinResolver::delegate_name() const {
    if (const Chosen* held = delegate_.get()) return held->name;
    return std::nullopt;
}

bool AutoPinyinResolver::first_report_for(
    const std::shared_ptr<core::WarningCollector>& collector) const {
    std::lock_guard guard(warned_lock_);
    // Forget the collectors of finished compilations so the list stays as
    // short as the number of compilations alive at once.
    std::erase_if(warned_, [](const auto& seen) { return seen.expired(); });
    const bool seen = std::any_of(warned_.begin(), warned_.end(), [&](const auto& entry) {
        return !entry.owner_before(collector) && !collector.owner_before(entry);
    });
    if (seen) return false;
    warned_.emplace_back(collector);
    return true;
}

const AutoPinyinResolver::Chosen& AutoPinyinResolver::choose_and_report(
    const core::FrontendContext* ctx) const {
    const Chosen& chosen = choose();
    // The mark is set before the warning goes out, so a strict-mode failure
    // for it is raised once per collector, not on every hanzi run.
    if (chosen.name == NO_ENGINE && ctx != nullptr && ctx->warnings &&
        first_report_for(ctx->warnings)) {
        ctx->warnings->warn(std::string(NO_PINYIN_ENGINE), no_engine_message(),
                            {.source = "frontend.zh.pinyin"});
    }
    return chosen;
}

std::vector<ChineseToken> AutoPinyinResolver::resolve(std::span<const ChineseToken> tokens,
                                                      const core::FrontendContext* ctx) const {
    return choose_and_report(ctx).resolver->resolve(tokens, ctx);
}

// A delegate that cannot write in place is asked again through resolve,
// which reports nothing twice: the collector is marked by then.
bool AutoPinyinResolver::resolve_in_place(std::span<ChineseToken> tokens,
                                          const core::FrontendContext* ctx) const {
    return choose_and_report(ctx).resolver->resolve_in_place(tokens, ctx);
}

bool AutoPinyinResolver::resolve_decoded_in_place(std::span<ChineseToken> tokens,
                                                  const DecodedRun& decoded,
                                                  const core::FrontendContext* ctx) const {
    return choose_and_report(ctx).resolver->resolve_decoded_in_place(tokens, decoded, ctx);
}

std::shared_ptr<PinyinResolver> load_auto_resolver() {
    return std::make_shared<AutoPinyinResolver>();
}

}  // namespace kelvara::frontend::zh

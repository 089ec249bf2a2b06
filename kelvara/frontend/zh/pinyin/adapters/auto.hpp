#pragma once
// The resolver behind the name `auto`: on first use it walks its preference
// list through the resolver registry and keeps the first candidate that
// loads (g2pM, g2pW, the dictionary resolver, then `null`). Landing on `null`
// means no pinyin engine is installed, which it reports as NO_PINYIN_ENGINE
// once per warning collector, that is once per compilation (see resolve).
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/core/set_once.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"

namespace kelvara::core {
class WarningCollector;
}

namespace kelvara::frontend::zh {

inline constexpr std::string_view NO_PINYIN_ENGINE = "NO_PINYIN_ENGINE";
// The name of the last resort, whose choice means "no engine installed".
inline constexpr std::string_view NO_ENGINE = "null";

class AutoPinyinResolver final : public PinyinResolver {
  public:
    struct Fields {
        // A candidate equal to it is skipped.
        std::string name = "auto";
        // Candidate names, most preferred first.
        std::vector<std::string> preferred = {"g2pm", "g2pw", "pypinyin", std::string(NO_ENGINE)};
        // Where candidates are looked up; null: the process-wide resolver
        // registry. Must outlive the resolver.
        core::Registry<PinyinResolver>* registry = nullptr;
    };

    AutoPinyinResolver();
    explicit AutoPinyinResolver(Fields fields);

    const std::string& name() const noexcept { return fields_.name; }
    const std::vector<std::string>& preferred() const noexcept { return fields_.preferred; }

    // Chooses the delegate on first need, reports NO_PINYIN_ENGINE when it is
    // `null` (at most once per collector; a call without a context reports
    // nothing and marks nothing), then returns the delegate's result as is.
    std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                      const core::FrontendContext* ctx) const override;
    // The same report, then the delegate's own answer.
    bool resolve_in_place(std::span<ChineseToken> tokens,
                          const core::FrontendContext* ctx) const override;
    bool resolve_decoded_in_place(std::span<ChineseToken> tokens, const DecodedRun& decoded,
                                  const core::FrontendContext* ctx) const override;

    // The chosen candidate, choosing it now if none is held yet. A failed
    // walk keeps nothing, so the next call walks again.
    std::shared_ptr<PinyinResolver> load_delegate() const;
    // The registry name of the candidate chosen so far, if any.
    std::optional<std::string> delegate_name() const;

  private:
    struct Chosen {
        std::string name;
        std::shared_ptr<PinyinResolver> resolver;
    };

    // The choice, walking the candidates if none is held yet.
    const Chosen& choose() const;
    // The choice, with NO_PINYIN_ENGINE reported when it is `null`.
    const Chosen& choose_and_report(const core::FrontendContext* ctx) const;
    // True exactly once per live collector: the caller then emits.
    bool first_report_for(const std::shared_ptr<core::WarningCollector>& collector) const;

    Fields fields_;
    mutable core::SetOnce<const Chosen> delegate_;
    mutable std::mutex warned_lock_;
    mutable std::vector<std::weak_ptr<const core::WarningCollector>> warned_;
};

std::shared_ptr<PinyinResolver> load_auto_resolver();

}  // namespace kelvara::frontend::zh

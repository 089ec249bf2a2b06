#include "kelvara/backend/zh/tone.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kelvara/backend/zh/tone/basic.hpp"
#include "kelvara/backend/zh/tone/ncb_omission.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::backend::zh {
namespace {

// The strategies by name. One recursive lock guards the map and the
// built-in registration: a thread that looks up while another registers the
// built-ins waits for it, and the registration itself may call back into
// register_tone_strategy on the same thread.
struct ToneRegistry {
    std::recursive_mutex lock;
    std::map<std::string, TonePolicyBuilder> builders;  // ordered by byte = code point order
    bool builtins_loaded = false;
};

ToneRegistry& registry() {
    static ToneRegistry instance;
    return instance;
}

void ensure_builtins_registered(ToneRegistry& reg) {
    // Caller holds the lock.
    if (reg.builtins_loaded) return;
    reg.builtins_loaded = true;
    register_tone_strategy("basic", [](const core::config::BrailleProfile& profile) {
        return std::unique_ptr<const TonePolicy>(std::make_unique<BasicTonePolicy>(profile));
    });
    register_tone_strategy("ncb_omission", build_ncb_omission);
}

std::vector<std::string> names_locked(const ToneRegistry& reg) {
    std::vector<std::string> names;
    names.reserve(reg.builders.size());
    for (const auto& [name, builder] : reg.builders) names.push_back(name);
    return names;
}

}  // namespace

void register_tone_strategy(const std::string& name, TonePolicyBuilder builder) {
    ToneRegistry& reg = registry();
    std::lock_guard guard(reg.lock);
    reg.builders.try_emplace(name, std::move(builder));
}

std::vector<std::string> registered_names() {
    ToneRegistry& reg = registry();
    std::lock_guard guard(reg.lock);
    ensure_builtins_registered(reg);
    return names_locked(reg);
}

std::unique_ptr<const TonePolicy> tone_policy_for(const core::config::BrailleProfile& profile) {
    ToneRegistry& reg = registry();
    TonePolicyBuilder builder;
    {
        std::lock_guard guard(reg.lock);
        ensure_builtins_registered(reg);
        const core::config::ZhFeatures& zh = profile.typed_features().zh;
        const bool named = zh.tone_strategy_not_text.empty();
        const auto found = named ? reg.builders.find(zh.tone_strategy) : reg.builders.end();
        if (found == reg.builders.end()) {
            const std::string printed =
                named ? core::repr(zh.tone_strategy) : zh.tone_strategy_not_text;
            throw core::ConfigurationError("profile " + core::repr(profile.name) +
                                           ": unknown tone_strategy " + printed +
                                           "; registered: " + core::repr_list(names_locked(reg)));
        }
        builder = found->second;
    }
    return builder(profile);
}

}  // namespace kelvara::backend::zh

#include "kelvara/frontend/zh/pinyin/registry.hpp"

#include <optional>
#include <string>

#include "kelvara/frontend/zh/pinyin/adapters/auto.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/g2pm.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/g2pw.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/null.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/pypinyin.hpp"

namespace kelvara::frontend::zh {

namespace {

using LoadFn = std::shared_ptr<PinyinResolver> (*)();

struct BuiltinResolver {
    std::string_view name;
    LoadFn load;
    std::optional<std::string_view> extra;
    core::Probe (*probe)();
};

// Registration order is the order of this table.
const BuiltinResolver BUILTIN_RESOLVERS[] = {
    {"auto", load_auto_resolver, std::nullopt, nullptr},
    {"null", load_null_resolver, std::nullopt, nullptr},
    {"g2pm", static_cast<LoadFn>(load_g2pm_resolver), G2PM_EXTRA, g2pm_probe},
    {"g2pw", static_cast<LoadFn>(load_g2pw_resolver), G2PW_EXTRA, g2pw_probe},
    {"pypinyin", load_pypinyin_resolver, PYPINYIN_EXTRA, pypinyin_probe},
};

void register_builtin(core::Registry<PinyinResolver>& registry) {
    for (const auto& builtin : BUILTIN_RESOLVERS) {
        registry.register_adapter(
            std::string(builtin.name), builtin.load,
            {.extra = builtin.extra ? std::optional<std::string>(*builtin.extra) : std::nullopt,
             .probe = builtin.probe != nullptr ? builtin.probe() : nullptr});
    }
}

}  // namespace

core::Registry<PinyinResolver>& resolver_registry() {
    static core::Registry<PinyinResolver> instance(std::string(RESOLVER_SUBSYSTEM),
                                                   core::protocol_of<PinyinResolver>());
    static const bool registered = (register_builtin(instance), true);
    (void)registered;
    return instance;
}

}  // namespace kelvara::frontend::zh

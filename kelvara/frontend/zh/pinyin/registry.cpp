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

// Registration order is the order of this table.
void register_builtin(core::Registry<PinyinResolver>& registry) {
    registry.register_builtins({
        {"auto", load_auto_resolver},
        {"null", load_null_resolver},
        {"g2pm",
         static_cast<LoadFn>(load_g2pm_resolver),
         {.extra = std::string(G2PM_EXTRA), .probe = g2pm_probe()}},
        {"g2pw",
         static_cast<LoadFn>(load_g2pw_resolver),
         {.extra = std::string(G2PW_EXTRA), .probe = g2pw_probe()}},
        {"pypinyin",
         load_pypinyin_resolver,
         {.extra = std::string(PYPINYIN_EXTRA), .probe = pypinyin_probe()}},
    });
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

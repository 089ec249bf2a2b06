#include "kelvara/frontend/zh/analyzer/registry.hpp"

#include <optional>
#include <string>

#include "kelvara/frontend/zh/analyzer/adapters/auto.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/char.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/hanlp.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/jieba.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/thulac.hpp"

namespace kelvara::frontend::zh {

namespace {

using AnalyzerRegistry = core::Registry<ChineseAnalyzer>;

struct Builtin {
    const char* name;
    AnalyzerRegistry::Loader loader;
    std::optional<std::string> extra;
    core::Probe probe;
};

void register_builtin(AnalyzerRegistry& registry) {
    const Builtin table[] = {
        {"auto", [] { return load_auto_analyzer(); }, std::nullopt, nullptr},
        {"char", [] { return load_char_analyzer(); }, std::nullopt, nullptr},
        {"thulac", [] { return load_thulac_analyzer(); }, std::string(THULAC_EXTRA),
         thulac_probe()},
        {"jieba", [] { return load_jieba_analyzer(); }, std::string("jieba"), jieba_probe()},
        {"hanlp", [] { return load_hanlp_analyzer(); }, std::string(HANLP_EXTRA), hanlp_probe()},
    };
    for (const auto& entry : table) {
        registry.register_adapter(entry.name, entry.loader,
                                  {.extra = entry.extra, .probe = entry.probe});
    }
    // The model manager finds the HanLP model through the asset table as soon
    // as the analyzers are registered; registering it creates no folder.
    register_hanlp_model_asset();
}

}  // namespace

AnalyzerRegistry& analyzer_registry() {
    // One instance for the process, filled once (thread-safe static init).
    static AnalyzerRegistry& registry = []() -> AnalyzerRegistry& {
        static AnalyzerRegistry instance("zh_analyzer", core::protocol_of<ChineseAnalyzer>());
        register_builtin(instance);
        return instance;
    }();
    return registry;
}

}  // namespace kelvara::frontend::zh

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

void register_builtin(AnalyzerRegistry& registry) {
    registry.register_builtins({
        {"auto", [] { return load_auto_analyzer(); }},
        {"char", [] { return load_char_analyzer(); }},
        {"thulac",
         [] { return load_thulac_analyzer(); },
         {.extra = std::string(THULAC_EXTRA), .probe = thulac_probe()}},
        {"jieba", [] { return load_jieba_analyzer(); }, {.extra = "jieba", .probe = jieba_probe()}},
        {"hanlp",
         [] { return load_hanlp_analyzer(); },
         {.extra = std::string(HANLP_EXTRA), .probe = hanlp_probe()}},
    });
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

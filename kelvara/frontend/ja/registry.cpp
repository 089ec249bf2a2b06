#include "kelvara/frontend/ja/registry.hpp"

#include <optional>
#include <string>

#include "kelvara/frontend/ja/adapters/auto.hpp"
#include "kelvara/frontend/ja/adapters/kana.hpp"
#include "kelvara/frontend/ja/adapters/mecab.hpp"

namespace kelvara::frontend::ja {

namespace {

using AnalyzerRegistry = core::Registry<JapaneseAnalyzer>;

void register_builtin(AnalyzerRegistry& registry) {
    registry.register_builtins({
        {"auto", [] { return load_auto_analyzer(); }},
        {"kana", [] { return load_kana_analyzer(); }},
        {"janome",
         [] { return load_janome_analyzer(); },
         {.extra = "janome", .probe = janome_probe()}},
        {"sudachi",
         [] { return load_sudachi_analyzer(); },
         {.extra = "sudachi", .probe = sudachi_probe()}},
        {"fugashi",
         [] { return load_fugashi_analyzer(); },
         {.extra = "fugashi", .probe = fugashi_probe()}},
    });
}

}  // namespace

AnalyzerRegistry& analyzer_registry() {
    // One instance for the process, filled once before any lookup
    // (thread-safe static initialization).
    static AnalyzerRegistry& registry = []() -> AnalyzerRegistry& {
        static AnalyzerRegistry instance("ja_analyzer", core::protocol_of<JapaneseAnalyzer>());
        register_builtin(instance);
        return instance;
    }();
    return registry;
}

}  // namespace kelvara::frontend::ja

#include "kelvara/frontend/ja/registry.hpp"

#include <optional>
#include <string>

#include "kelvara/frontend/ja/adapters/auto.hpp"
#include "kelvara/frontend/ja/adapters/kana.hpp"
#include "kelvara/frontend/ja/adapters/mecab.hpp"

namespace kelvara::frontend::ja {

namespace {

using AnalyzerRegistry = core::Registry<JapaneseAnalyzer>;

struct Builtin {
    const char* name;
    AnalyzerRegistry::Loader loader;
    std::optional<std::string> extra;
    core::Probe probe;
};

void register_builtin(AnalyzerRegistry& registry) {
    const Builtin table[] = {
        {"auto", [] { return load_auto_analyzer(); }, std::nullopt, nullptr},
        {"kana", [] { return load_kana_analyzer(); }, std::nullopt, nullptr},
        {"janome", [] { return load_janome_analyzer(); }, std::string("janome"), janome_probe()},
        {"sudachi", [] { return load_sudachi_analyzer(); }, std::string("sudachi"),
         sudachi_probe()},
        {"fugashi", [] { return load_fugashi_analyzer(); }, std::string("fugashi"),
         fugashi_probe()},
    };
    for (const auto& entry : table) {
        registry.register_adapter(entry.name, entry.loader,
                                  {.extra = entry.extra, .probe = entry.probe});
    }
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

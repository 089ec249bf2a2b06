#pragma once
// The process-wide Japanese analyzer registry ("ja_analyzer"). Built on first
// use with the built-in analyzers, in this order:
//   auto     no extra, no probe
//   kana     no extra, no probe
//   janome   extra "janome",  probe "janome"
//   sudachi  extra "sudachi", probe "sudachipy"
//   fugashi  extra "fugashi", probe "fugashi"
// so a fresh registry reads generation 5. Loaders run only when a name is
// first requested. Anyone may register more.
#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/ja/tokens.hpp"

namespace kelvara::frontend::ja {

core::Registry<JapaneseAnalyzer>& analyzer_registry();

}  // namespace kelvara::frontend::ja

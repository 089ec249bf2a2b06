#pragma once
// The process-wide analyzer registry ("zh_analyzer"). Built on first use with
// the built-in analyzers, from one table, in this order:
//   auto    no extra, no probe
//   char    no extra, no probe
//   thulac  extra "thulac", probe: THULAC can be found
//   jieba   extra "jieba",  probe: the jieba dictionary resource is present
//   hanlp   extra "hanlp",  probe: HanLP can be found
// Loaders run only when a name is first requested. Anyone may register more.
#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"

namespace kelvara::frontend::zh {

core::Registry<ChineseAnalyzer>& analyzer_registry();

}  // namespace kelvara::frontend::zh

#pragma once
// The Chinese frontend's analyzer side, as the pipeline chains it per
// Chinese segment: tokenize, shift_token_spans, (the pinyin annotation,
// reached through the pinyin side), tokens_to_inline; and, once over a whole
// text's nodes, insert_cross_kind_boundary_spaces. list_analyzers serves
// pickers. ChineseAnalyzer and available_analyzers are reached through
// analyzer.hpp.
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/boundary.hpp"

namespace kelvara::frontend::zh::facade {

using zh::insert_cross_kind_boundary_spaces;
using zh::list_analyzers;
using zh::shift_token_spans;
using zh::tokenize;
using zh::tokens_to_inline;

}  // namespace kelvara::frontend::zh::facade

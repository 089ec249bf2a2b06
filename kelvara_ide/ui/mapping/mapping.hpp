#pragma once
// The mapping layer's public surface: code outside kelvara_ide/ui/mapping/
// includes this header rather than the modules one by one. The row labels
// and the tactile pages are used as modules of their own and are not listed.
#include "kelvara_ide/ui/mapping/anchors.hpp"
#include "kelvara_ide/ui/mapping/braille_layout.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"

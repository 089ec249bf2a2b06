#pragma once
// The braille side of the mapping layer: compiled braille kept in compact
// columnar form (compact_braille.hpp), and that braille laid out as the
// braille pane's display text with a display offset for every cell. Callers
// include this header (or the package header mapping.hpp), not the parts.
#include "kelvara_ide/ui/mapping/compact_braille.hpp"

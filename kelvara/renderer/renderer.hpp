#pragma once
// The renderer package: what it publishes to its callers. The registry and
// its filter, the layout's record and renderer, and the per-cell Unicode
// encoder; the other renderers are reached through their own headers.
#include "kelvara/renderer/layout.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara/renderer/registry.hpp"
#include "kelvara/renderer/unicode_braille.hpp"

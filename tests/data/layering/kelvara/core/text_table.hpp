#pragma once
// Not the stem "text.": a core file, which may use the support layer.
#include "kelvara/core/text.hpp"

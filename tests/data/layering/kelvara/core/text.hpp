#pragma once
// A file of the support layer, named by its stem in the layer map.
#include "kelvara/core/json.hpp"
#include "kelvara/core/a.hpp"

#include "kelvara/core/config/c.hpp"
#include "kelvara/pipeline/p.hpp"

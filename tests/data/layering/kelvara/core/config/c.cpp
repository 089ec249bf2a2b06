#include "kelvara/ir/x.hpp"
#include "kelvara/frontend/f.hpp"

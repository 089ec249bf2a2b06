#include "kelvara/input/r.hpp"
#include "kelvara/backend/b.hpp"
#include "kelvara/cli/main.hpp"

// The plug-in interfaces may name the IR and profiles, never a stage that
// implements them.
#include "kelvara/ir/x.hpp"
#include "kelvara/frontend/f.hpp"

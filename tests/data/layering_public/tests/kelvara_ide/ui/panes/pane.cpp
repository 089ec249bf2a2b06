// A test of another module that reaches the internals.
#include "kelvara_ide/ui/compile/road.hpp"
#include "kelvara_ide/ui/compile/internal/stage.hpp"

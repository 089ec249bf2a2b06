// The face reaches its own internals.
#include "kelvara_ide/ui/compile/internal/stage.hpp"

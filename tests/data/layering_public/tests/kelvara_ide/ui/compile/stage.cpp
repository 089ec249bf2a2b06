// The module's own test may read its internals.
#include "kelvara_ide/ui/compile/internal/stage.hpp"

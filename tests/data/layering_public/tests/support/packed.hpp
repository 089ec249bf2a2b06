// A shared test header that packs with a module's internals.
#include "kelvara_ide/ui/compile/internal/stage.hpp"

// A folder the module map does not know.
#include "kelvara_ide/core/ok.hpp"

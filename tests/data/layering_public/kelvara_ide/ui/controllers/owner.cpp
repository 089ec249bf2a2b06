// A controller that goes through the face, then around it.
#include "kelvara_ide/ui/compile/road.hpp"
#include "kelvara_ide/ui/compile/internal/stage.hpp"

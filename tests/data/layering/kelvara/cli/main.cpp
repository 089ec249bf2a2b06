#include "kelvara/pipeline/p.hpp"
#include "kelvara/renderer/r.hpp"
#include "kelvara_ide/window.hpp"

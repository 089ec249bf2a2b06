// MathBrailleContext is a plain record; its one operation is defined in the
// header. This unit keeps the header compiled on its own.
#include "kelvara/backend/math/context.hpp"

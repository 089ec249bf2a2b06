#include "support/packed.hpp"
// The module's own test may use the shared header that packs its internals.

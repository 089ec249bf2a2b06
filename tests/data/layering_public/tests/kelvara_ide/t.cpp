// A fixture: a studio test that reaches an internal engine header.
#include "kelvara/b.hpp"

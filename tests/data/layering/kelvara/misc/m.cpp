#include "kelvara/core/b.hpp"

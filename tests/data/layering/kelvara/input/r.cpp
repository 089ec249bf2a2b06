#include "kelvara/frontend/f.hpp"
#include "kelvara/backend/b.hpp"

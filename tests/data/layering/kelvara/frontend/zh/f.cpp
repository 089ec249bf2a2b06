#include <kelvara/core/config/c.hpp>
#include "kelvara/frontend/f.hpp"
#include "kelvara/backend/b.hpp"

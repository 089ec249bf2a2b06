#include "kelvara/frontend/c.hpp"

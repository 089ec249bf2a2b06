#include "kelvara/frontend/f.hpp"

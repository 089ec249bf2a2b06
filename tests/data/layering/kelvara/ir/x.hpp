#pragma once
#include "kelvara/core/a.hpp"
#include "kelvara/core/config/c.hpp"

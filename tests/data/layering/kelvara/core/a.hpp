#pragma once
#include "kelvara/core/b.hpp"
#include "kelvara/ir/x.hpp"

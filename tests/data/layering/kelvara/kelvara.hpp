#pragma once
#include "kelvara/pipeline/p.hpp"
#include "kelvara/tools/t.hpp"

#pragma once
#include "kelvara/api/ok.hpp"
#include "kelvara/core/j.hpp"

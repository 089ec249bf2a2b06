#pragma once
#include "kelvara/api/ok.hpp"

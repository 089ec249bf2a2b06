#pragma once
#include "kelvara/api/ok.hpp"
#include "kelvara/b.hpp"

namespace kelvara {
}  // namespace kelvara

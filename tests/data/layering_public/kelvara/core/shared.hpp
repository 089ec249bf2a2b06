#pragma once

namespace kelvara::core {
struct Shared {
    int left = 0;
};
}  // namespace kelvara::core

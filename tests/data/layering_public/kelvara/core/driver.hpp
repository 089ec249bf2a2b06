#pragma once

namespace kelvara::core {
struct Driver {
    int state = 0;
};
class Base {};
class Stage final : public Base {
  public:
    int step = 0;
};
struct Shared {
    int left = 0;
};
}  // namespace kelvara::core

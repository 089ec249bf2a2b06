#pragma once

namespace kelvara::core {
struct Driver;
class Stage;
struct Shared;
struct Opaque;
}  // namespace kelvara::core

namespace kelvara::other {
// Defined nowhere: another namespace's Driver is not the internal one.
struct Driver;
}  // namespace kelvara::other

namespace kelvara {

struct Session {
    // Driver stays internal (a comment names it freely).
    const core::Driver& driver() const;
    const core::Shared& shared() const;
    const core::Opaque* opaque() const;
    friend void run(const core::Driver& driver);

  protected:
    core::Driver* base_driver() const;

  private:
    core::Driver* hidden_ = nullptr;
    struct Impl {
        core::Stage* stage = nullptr;
    };
};

class Holder {
    core::Stage* stage_ = nullptr;

  public:
    core::Stage* stage() const;
    void set(const char* text = "Driver");
};

struct Wrapped : core::Stage {};

}  // namespace kelvara

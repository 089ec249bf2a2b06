#pragma once
// The profile type, declared only, for headers that take a profile by
// reference without pulling in the profile and table loader. The class-key
// matches the definition (tests/kelvara/ir/fwd_test.cpp checks it).

namespace kelvara::core::config {
class BrailleProfile;
}  // namespace kelvara::core::config

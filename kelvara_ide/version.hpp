#pragma once
// The studio's product version, set here and nowhere else: the launcher's
// version block, the release channel and the running update check all read
// it. The engine library carries a version of its own.
#include <string_view>

namespace kelvara_ide {

inline constexpr std::string_view VERSION = "0.1.35";

}  // namespace kelvara_ide

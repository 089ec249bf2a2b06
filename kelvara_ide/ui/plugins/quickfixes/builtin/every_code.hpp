#pragma once
// The code set that serves every warning.
#include <functional>
#include <set>
#include <string>

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

inline const std::set<std::string, std::less<>>& every_code() {
    static const std::set<std::string, std::less<>> codes = {"*"};
    return codes;
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin

#include "kelvara/core/mathml_space.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvara::core {

bool has_wide_em_width(const Element& elem) {
    const std::string* width = elem.get("width");
    if (width == nullptr || !width->ends_with("em")) return false;
    const std::string_view number = std::string_view(*width).substr(0, width->size() - 2);
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    return result.ec == std::errc() && result.ptr == number.data() + number.size() && value >= 1.0;
}

}  // namespace kelvara::core

#include "kelvara/renderer/dot_encoding.hpp"

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::renderer::detail {

void refuse_dot(const std::vector<std::string>& printed, std::size_t offending) {
    throw core::ValueError("invalid dot " + printed.at(offending) + " in " +
                           core::join_tuple(printed) + "; dot positions must be integers 1..8");
}

}  // namespace kelvara::renderer::detail

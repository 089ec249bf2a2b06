#include "kelvara/api/errors.hpp"

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/limits.hpp"

namespace kelvara::api {
namespace {

template <class Kind>
bool holds(const std::exception& error) noexcept {
    return dynamic_cast<const Kind*>(&error) != nullptr;
}

}  // namespace

bool is_engine_error(const std::exception& error) noexcept {
    return holds<core::KelvaraError>(error);
}

bool is_os_error(const std::exception& error) noexcept { return holds<core::OSError>(error); }

bool is_text_decode_error(const std::exception& error) noexcept {
    return holds<core::Utf8DecodeError>(error) || holds<input::TextDecodeError>(error);
}

bool is_value_error(const std::exception& error) noexcept { return holds<core::ValueError>(error); }

bool is_error(const std::exception& error) noexcept { return holds<core::Error>(error); }

bool is_program_defect(const std::exception& error) noexcept {
    return core::is_program_defect(error);
}

std::string repr(std::string_view text) { return core::repr(text); }

}  // namespace kelvara::api

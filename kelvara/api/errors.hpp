#pragma once
// The engine's failures as a program built on it tells them apart, without
// the headers of the layers that raise them: the general error kinds
// (error_kinds.hpp), and one question per family that lives deeper in the
// engine. A caller catches std::exception (or Error) and asks what it holds.
#include <exception>
#include <string>
#include <string_view>

#include "kelvara/api/error_kinds.hpp"
#include "kelvara/api/export.hpp"

namespace kelvara::api {

// The root of every error kind of the engine's own, and the operating-system
// error a program reports its own failed writes with.
using core::Error;
using core::OSError;

// An error of the engine's own family (KelvaraError: parse, configuration,
// strict-mode, input-too-large errors and the rest), whose message is the
// whole report.
KELVARA_API bool is_engine_error(const std::exception& error) noexcept;
// An operating-system error (OSError, FileNotFoundError, PermissionError).
KELVARA_API bool is_os_error(const std::exception& error) noexcept;
// Input that is not text in its encoding (UTF-8, or a file's declared codec).
KELVARA_API bool is_text_decode_error(const std::exception& error) noexcept;
// An invalid value (ValueError and the kinds that are also one).
KELVARA_API bool is_value_error(const std::exception& error) noexcept;
// Any of the engine's own error kinds (Error).
KELVARA_API bool is_error(const std::exception& error) noexcept;
// A defect of the program rather than a failure of its input or
// surroundings (core::is_program_defect).
KELVARA_API bool is_program_defect(const std::exception& error) noexcept;

// `text` in the quoted form every engine message uses ('a', "it's").
KELVARA_API std::string repr(std::string_view text);

}  // namespace kelvara::api

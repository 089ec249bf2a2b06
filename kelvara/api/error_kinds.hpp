#pragma once
// The engine's general error kinds (invalid value, type error, missing key,
// file not found, ...), which engine messages name by role and a program
// built on the engine catches, throws (OSError for its own failed writes) or
// derives from (its own usage error). They belong to the API, so that its
// headers need nothing of the support library; the support library and the
// engine throw them, which is why this header sits in the lowest layer of
// kelvara/layers.txt. They keep the namespace the engine has always thrown
// them under: their type information is exported under that name and
// messages that print an error's type show it.
//
// Every kind derives virtually from Error, so that an error of two kinds
// (ConfigurationError is also a ValueError) is caught by a handler of either
// kind. The cause an error carries and the test for the programming-error
// group (these kinds and std::logic_error) are in core/builtin_errors.hpp.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

class KELVARA_API Error : public std::exception {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    // Copy assignment only: every error kind reaches Error through a virtual
    // base, and a moving assignment could empty it before the last copy.
    Error(const Error&) = default;
    Error(Error&&) noexcept = default;
    Error& operator=(const Error&) = default;
    ~Error() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

  private:
    std::string message_;
};

#define KELVARA_ERROR_KIND(Name, Base)                                    \
    class KELVARA_API Name : public virtual Base {                        \
      public:                                                             \
        explicit Name(std::string message) : Error(std::move(message)) {} \
                                                                          \
      protected:                                                          \
        Name() : Error(std::string()) {}                                  \
    }

// A value of the right kind that is not acceptable (the invalid-value error).
KELVARA_ERROR_KIND(ValueError, Error);
// A value of the wrong kind.
KELVARA_ERROR_KIND(TypeError, Error);
// Missing key or unknown name in a table.
KELVARA_ERROR_KIND(KeyError, Error);
// Index out of range.
KELVARA_ERROR_KIND(IndexError, Error);
// A failure with no better kind.
KELVARA_ERROR_KIND(RuntimeError, Error);
// Something this build does not do.
KELVARA_ERROR_KIND(NotImplementedError, Error);
// Data ended early.
KELVARA_ERROR_KIND(EndOfDataError, Error);
// Operating-system failure, and its file-not-found and permission kinds.
KELVARA_ERROR_KIND(OSError, Error);
KELVARA_ERROR_KIND(FileNotFoundError, OSError);
KELVARA_ERROR_KIND(PermissionError, OSError);
// Compressed data that does not inflate (zlib's error).
KELVARA_ERROR_KIND(DataCorruptError, Error);
// The programming-error group: defects, never downgraded to warnings.
KELVARA_ERROR_KIND(ProgrammingError, Error);
KELVARA_ERROR_KIND(AttributeError, ProgrammingError);
KELVARA_ERROR_KIND(NameError, ProgrammingError);
KELVARA_ERROR_KIND(AssertionFailure, ProgrammingError);

// A component that could not be loaded: present but broken, or
// (ModuleNotFoundError below) not there at all.
KELVARA_ERROR_KIND(ImportError, Error);

// An import that is not there; `name` is the dotted module name, when known.
class KELVARA_API ModuleNotFoundError : public virtual ImportError {
  public:
    ModuleNotFoundError(std::string message, std::optional<std::string> name = std::nullopt)
        : Error(std::move(message)), name_(std::move(name)) {}
    const std::optional<std::string>& name() const noexcept { return name_; }

  private:
    std::optional<std::string> name_;
};

#undef KELVARA_ERROR_KIND

}  // namespace kelvara::core

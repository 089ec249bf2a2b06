#pragma once
// The general error kinds that engine messages name by role (invalid value,
// type error, missing key, ...). Every kind derives virtually from Error so
// that an error of two kinds (ConfigurationError is also an InvalidValueError)
// is caught by a handler of either kind.
//
// The programming-error group is ProgrammingError and its subclasses, plus
// std::logic_error (std::out_of_range from .at() and the like): those mark a
// defect in the code and are never turned into a warning. Engine code must not
// throw std::invalid_argument for bad input; it throws ValueError instead.
//
// An error raised in answer to another failure carries that failure as a
// std::nested_exception: thrown with throw_with_cause from inside the
// handler, reached with std::rethrow_if_nested (or cause_of). Error keeps no
// cause field of its own.
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "kelvara/core/export.hpp"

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

// The error E, carrying the exception being handled as its nested cause.
// std::throw_with_nested cannot build this for our kinds: Error is a virtual
// base without a default constructor, so only the most derived class can
// initialize it, and this one does so with a copy of `error`'s own.
template <class E>
class WithCause final : public E, public std::nested_exception {
  public:
    explicit WithCause(E error) : Error(static_cast<const Error&>(error)), E(std::move(error)) {}
};

// Throws `error` with the exception currently being handled as its cause
// (none when called outside a handler). Handlers of E catch it.
template <class E>
[[noreturn]] void throw_with_cause(E error) {
    static_assert(std::is_base_of_v<Error, E>, "only the engine's error kinds carry a cause");
    throw WithCause<E>(std::move(error));
}

// The cause `error` was thrown with, or null.
inline std::exception_ptr cause_of(const std::exception& error) noexcept {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    return nested != nullptr ? nested->nested_ptr() : nullptr;
}

// True for the programming-error group (see the note at the top).
KELVARA_API bool is_programming_error(const std::exception& error) noexcept;

// True for a defect of the program rather than a failure of its input or
// surroundings: the programming-error group, and every exception that is
// not one of the engine's own kinds (std::bad_alloc, a library's exception),
// since a reader is bound to answer bad input with an engine error. The
// command line calls only these an internal error, and the fuzz harnesses
// let only these through as crashes.
KELVARA_API bool is_program_defect(const std::exception& error) noexcept;

}  // namespace kelvara::core

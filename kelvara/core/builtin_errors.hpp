#pragma once
// What the engine adds to the general error kinds (kelvara/api/error_kinds.hpp,
// which this header brings with it): the cause an error carries and the
// programming-error group.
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
#include <type_traits>
#include <utility>

#include "kelvara/api/error_kinds.hpp"
#include "kelvara/api/export.hpp"

namespace kelvara::core {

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

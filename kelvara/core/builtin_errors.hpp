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
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace kelvara::core {

class Error : public std::exception {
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

    // The failure this one was raised in answer to, when there is one (a
    // missing extra keeps the module-not-found failure it replaced).
    const std::exception_ptr& cause() const noexcept { return cause_; }
    void set_cause(std::exception_ptr cause) noexcept { cause_ = std::move(cause); }

private:
    std::string message_;
    std::exception_ptr cause_;
};

#define KELVARA_ERROR_KIND(Name, Base)                                    \
    class Name : public virtual Base {                                    \
    public:                                                               \
        explicit Name(std::string message) : Error(std::move(message)) {} \
                                                                          \
    protected:                                                            \
        Name() : Error(std::string()) {}                                  \
    }

// Invalid value (the original's ValueError).
KELVARA_ERROR_KIND(ValueError, Error);
// Wrong kind of value (TypeError).
KELVARA_ERROR_KIND(TypeError, Error);
// Missing key or unknown name in a table (KeyError).
KELVARA_ERROR_KIND(KeyError, Error);
// Index out of range (IndexError).
KELVARA_ERROR_KIND(IndexError, Error);
// A failure with no better kind (RuntimeError).
KELVARA_ERROR_KIND(RuntimeError, Error);
// Something this build does not do (NotImplementedError).
KELVARA_ERROR_KIND(NotImplementedError, Error);
// Data ended early (EOFError).
KELVARA_ERROR_KIND(EndOfDataError, Error);
// Operating-system failure (OSError) and its file-not-found kind.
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

// A component that could not be loaded (ImportError): present but broken,
// or (ModuleNotFoundError below) not there at all.
KELVARA_ERROR_KIND(ImportError, Error);

// An import that is not there; `name` is the dotted module name, when known.
class ModuleNotFoundError : public virtual ImportError {
public:
    ModuleNotFoundError(std::string message, std::optional<std::string> name = std::nullopt)
        : Error(std::move(message)), name_(std::move(name)) {}
    const std::optional<std::string>& name() const noexcept { return name_; }

private:
    std::optional<std::string> name_;
};

#undef KELVARA_ERROR_KIND

// True for the programming-error group (see the note at the top).
bool is_programming_error(const std::exception& error) noexcept;

}  // namespace kelvara::core

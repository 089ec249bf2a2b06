#pragma once
// What went wrong, in the words the person at the studio needs: the one
// place that sorts the engine's error kinds (and the studio's own) into the
// few kinds of failure a message can name, and picks each kind's texts.
//
// Every open and import failure is reported through here, so a damaged file
// is never called a defect of the program, and a file that could not be
// reached is never said to have failed to translate.
#include <exception>
#include <string>
#include <string_view>

namespace kelvara_ide::ui {

enum class FailureKind {
    // The file could not be reached or taken on: missing, a folder, no
    // permission, past a size ceiling, no reader for its kind, a load that
    // did not end.
    open,
    // The file was reached but its contents are damaged or malformed: a
    // parse error, compressed data that does not inflate, bad XML or JSON,
    // text in no known encoding.
    read,
    // The file was written by a newer version of the studio in a form this
    // one does not read (a newer schema): not damaged.
    newer_version,
    // The document was read but the braille could not be made from it: a
    // profile or table that does not load, a strict-mode stop.
    translate,
    // An optional component of the engine is not in this build.
    missing_component,
    // A defect of the program: a programming error, a std::logic_error, or
    // an exception that is not one of the engine's or the studio's kinds.
    internal,
};

// The kind of `error`; internal for a null pointer.
FailureKind classify_failure(const std::exception_ptr& error) noexcept;
FailureKind classify_failure(const std::exception& error) noexcept;

// The reason to show: the exception's own message, or "unknown error" for
// something that is not a std::exception.
std::string failure_reason(const std::exception_ptr& error);

// The extra name of a missing-component error; empty for any other error.
std::string missing_component_of(const std::exception_ptr& error);

// The interface-text keys of one failure of an open: the dialog's title,
// its body (fields {name} and {exc}; {name} and {extra} for a missing
// component) and the status line (fields {path} and {reason}; {path} and
// {extra} for a missing component).
struct FailureKeys {
    std::string_view title;
    std::string_view body;
    std::string_view status;
};

FailureKeys open_failure_keys(FailureKind kind) noexcept;

}  // namespace kelvara_ide::ui

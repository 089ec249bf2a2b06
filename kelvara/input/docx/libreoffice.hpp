#pragma once
// The LibreOffice routes of the Word reader. LibreOffice's command line
// ("soffice", else "libreoffice" on the search path) converts a document to
// .docx in a private temporary folder, and the result is read by parse_docx
// with the equation fallback "off". Three callers share the one conversion:
// parse_doc for legacy .doc files, and parse_docx with mathtype_fallback
// "libreoffice" (always) or "auto" (when the native pass lost its equation
// objects, as mtef_recovery_needed decides from count_equation_oles).
//
// The converter sees only a private copy of the input, read under the
// caller's size ceiling; it runs from an argument vector (no shell) with its
// own user profile folder, so that an soffice already running for the user
// cannot take the job over, and with TMPDIR pointing into the private folder,
// so that its scratch files go with it; it is killed with its children at
// the time-out.
//
// Nothing of a conversion outlives the process that ran it: the folder
// (named after the prefix and this process's id) and the converter's process
// group are enlisted with the signal cleanup, the converter dies with the
// thread that started it, and a folder left by a run killed outright is
// swept, with any converter still running in it, by the next conversion of
// either kind once its owner is gone (kelvara/core/process.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

inline constexpr std::string_view DOC_TEMP_PREFIX = "kelvara-doc-";
inline constexpr std::string_view MTEF_TEMP_PREFIX = "kelvara-mtef-";

// The converter executable: the lookup of `override_` alone when it is
// given, else of "soffice", then "libreoffice". Absent when none is found.
std::optional<std::filesystem::path> resolve_doc_converter(
    const std::optional<std::string>& override_);

// parse_docx's "libreoffice" route: ParseError "cannot apply LibreOffice
// mathtype_fallback for {name}: no converter found. ..." without a converter.
ir::DocumentIR parse_docx_via_libreoffice(const std::filesystem::path& path,
                                          const DocxOptions& options,
                                          const std::optional<std::string>& converter = {});

struct ConversionSettings {
    std::string_view prefix;
    std::string timeout_hint = {};
    std::string produce_hint = {};
    // Absent: conversion_time_limit_seconds of the file's size.
    std::optional<std::chrono::seconds> timeout = std::nullopt;
};

// Converts `path` with `exe` in a fresh temporary folder (removed on every
// way out) and reads the result with parse_docx and mathtype_fallback "off".
// ParseError when the converter fails, runs out of time ("LibreOffice took
// longer than N s converting ...") or leaves no result;
// InputTooLargeError when the input is over the caller's ceiling; a start
// failure of the converter propagates as it is.
ir::DocumentIR convert_via_libreoffice_and_parse(const std::filesystem::path& path,
                                                 const std::filesystem::path& exe,
                                                 const DocxOptions& options,
                                                 const ConversionSettings& settings);

// The equation objects anywhere under `body` (itself included), by the same
// rule the per-object reader uses.
std::int64_t count_equation_oles(const core::Element& body);

// Each block's text when not empty, then its children's, depth first.
std::vector<std::string> iter_block_texts(const std::vector<ir::BlockPtr>& blocks);

// Occurrences of "<merror" less occurrences of "data-bk-soft".
std::int64_t span_hard_merror_count(std::string_view island);

// Whether the native result lost equation objects: fewer eager MathML
// islands than objects, or islands that all failed hard.
bool mtef_recovery_needed(const ir::DocumentIR& result, std::int64_t equation_oles);

}  // namespace kelvara::input::docx

#pragma once
// The Word reader's entry: parse_docx reads a .docx or .docm file into a
// DocumentIR. The archive is read once under its own caps, checked against
// decompression bombs before anything is inflated for use, opened as an
// Office Open XML package from those same bytes, and its body walked in
// order as the main part is parsed, each piece dropped once read
// (kelvara/input/docx/stream.hpp). Inline equations stay in block text as
// inline-math islands for the math frontend.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/warning.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input {

inline constexpr std::int64_t MAX_DOCX_FILE_BYTES = 268435456;   // the archive file
inline constexpr std::int64_t MAX_DOCX_MEMBERS = 8192;           // directory records
inline constexpr std::int64_t MAX_DOCX_MEMBER_BYTES = 67108864;  // one member inflated
inline constexpr std::int64_t MAX_DOCX_TOTAL_BYTES = 536870912;  // all members inflated
inline constexpr std::int64_t DOCX_READ_CHUNK = 1048576;

struct DocxOptions {
    std::string language;
    std::string profile;
    // "off", "libreoffice" or "auto".
    std::string mathtype_fallback = "off";
    bool chem_detection = false;
    InputLimits limits = DEFAULT_INPUT_LIMITS;
    // Receives the reader's diagnostics (DOCX_FIELD_NO_RESULT, the
    // unreadable-member warnings); null drops them.
    core::WarningCollector* warnings = nullptr;
};

// ValueError for a bad mathtype_fallback, FileNotFoundError for a missing
// path, InputTooLargeError past the archive or caller's size cap or once the
// text read holds more than the caller's max_text_chars code points, and
// ParseError "not a valid .docx file: {path} (...)" for an archive or package
// the reader refuses. A damaged picture, embedded object or notes part is
// only a warning (DOCX_IMAGE_UNREADABLE, DOCX_OBJECT_UNREADABLE,
// DOCX_FOOTNOTES_UNREADABLE, DOCX_ENDNOTES_UNREADABLE) with a placeholder where it stood; damage to
// the main document part refuses the file.
ir::DocumentIR parse_docx(const std::filesystem::path& path, const DocxOptions& options);

// The options of parse_doc; `converter` names the converter executable
// instead of the default lookup ("soffice", then "libreoffice").
struct DocOptions {
    std::string language;
    std::string profile;
    std::optional<std::string> converter = std::nullopt;
    bool chem_detection = false;
    InputLimits limits = DEFAULT_INPUT_LIMITS;
    core::WarningCollector* warnings = nullptr;
};

// Reads a legacy .doc file by converting it to .docx with LibreOffice
// (kelvara/input/docx/libreoffice.hpp) and reading the result with the
// equation fallback "off". FileNotFoundError for a missing path; ParseError
// "cannot read legacy .doc file {name}: no converter found. ..." without a
// converter, and for a conversion that fails, times out or leaves no result.
ir::DocumentIR parse_doc(const std::filesystem::path& path, const DocOptions& options);

namespace docx_detail {
// The archive's bytes, refused by size before and after the bounded read.
std::string read_docx_bytes(const std::filesystem::path& path, const InputLimits& limits);
// ParseError for an archive with too many members, a member or a total that
// inflates past its cap, or a member that cannot be decoded (encrypted, an
// unknown method); silent for data the ZIP reader cannot read at all (the
// package open reports it). A member with damaged bytes (checksum, broken
// compressed data) is passed over: the package reports it where it is read.
void preflight_docx_archive(std::string_view data, const std::filesystem::path& path);
// The same with caps chosen by a test.
struct PreflightCaps {
    std::int64_t members = MAX_DOCX_MEMBERS;
    std::int64_t member_bytes = MAX_DOCX_MEMBER_BYTES;
    std::int64_t total_bytes = MAX_DOCX_TOTAL_BYTES;
};
void preflight_docx_archive(std::string_view data, const std::filesystem::path& path,
                            const PreflightCaps& caps);
// The whole reader over bytes already in memory (the fuzz harness's door);
// `path` serves only the messages.
ir::DocumentIR parse_docx_bytes(std::string_view data, const std::filesystem::path& path,
                                const DocxOptions& options);
}  // namespace docx_detail

}  // namespace kelvara::input

#pragma once
// Embedded equation-editor objects (w:object holding an o:OLEObject whose
// ProgID begins with "Equation"): recognising them and pulling their MTEF
// payload out of the embedded part, which is normally a compound file with an
// "Equation Native" stream, sometimes that stream's bytes without the wrapper.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

// The largest embedded-object part that is opened; one byte more is refused
// unread.
inline constexpr std::size_t MAX_MTEF_BYTES = 4194304;

// An element whose local name is "OLEObject" and whose unqualified ProgID
// begins with "Equation" (case-sensitive).
bool is_equation_ole(const core::Element& elem);

// The bytes unchanged when they are an "Equation Native" stream without its
// compound-file wrapper (at least 28 bytes beginning 28, 0) or bare MTEF
// (first byte 2 to 5); absent otherwise, so unrelated bytes are never read
// as math.
std::optional<std::string> try_raw_mtef(std::string_view blob);

// The MTEF payload of one embedded-object part: the whole "Equation Native"
// stream of the compound file's root storage, else the raw recognition of
// the part (also for a damaged compound file); absent for a part over
// MAX_MTEF_BYTES.
std::optional<std::string> extract_mtef_payload(std::string_view blob);

}  // namespace kelvara::input::docx

#include "kelvara/input/docx/ole.hpp"

#include "kelvara/input/docx/compound_file.hpp"

namespace kelvara::input::docx {

namespace {

constexpr std::size_t EQUATION_HEADER_BYTES = 28;

}  // namespace

bool is_equation_ole(const core::Element& elem) {
    if (!elem.is_element() || core::local_name(elem.tag) != "OLEObject") {
        return false;
    }
    const std::string* prog_id = elem.get("ProgID");
    return prog_id != nullptr && prog_id->starts_with("Equation");
}

std::optional<std::string> try_raw_mtef(std::string_view blob) {
    if (blob.empty()) {
        return std::nullopt;
    }
    if (blob.size() >= EQUATION_HEADER_BYTES && blob[0] == 28 && blob[1] == 0) {
        return std::string(blob);
    }
    const auto version = static_cast<unsigned char>(blob[0]);
    if (version >= 2 && version <= 5) {
        return std::string(blob);
    }
    return std::nullopt;
}

std::optional<std::string> extract_mtef_payload(std::string_view blob) {
    if (blob.size() > MAX_MTEF_BYTES) {
        return std::nullopt;
    }
    if (!is_compound_file(blob)) {
        return try_raw_mtef(blob);
    }
    try {
        const auto file = CompoundFile::open(blob);
        if (auto stream = file.read_root_stream("Equation Native")) {
            return stream;
        }
    } catch (const CompoundFileError&) {
        // A damaged container falls back to the bytes themselves, which a
        // compound file's signature never lets pass as math.
    }
    return try_raw_mtef(blob);
}

}  // namespace kelvara::input::docx

#pragma once
// Builds small Word packages in memory for the tests: a ZIP archive with
// stored (uncompressed) members, the package relationships, a main document
// part whose body is given, its relationships and any further parts.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::test {

inline std::uint32_t crc32_of(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char ch : data) {
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFFU] ^ (crc >> 8U);
    }
    return crc ^ 0xFFFFFFFFU;
}

inline std::string build_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    auto u16 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xFFU);
        out += static_cast<char>((v >> 8U) & 0xFFU);
    };
    auto u32 = [&](std::string& out, std::uint32_t v) {
        u16(out, v & 0xFFFFU);
        u16(out, v >> 16U);
    };
    std::string body;
    std::string directory;
    for (const auto& [name, data] : members) {
        const auto offset = static_cast<std::uint32_t>(body.size());
        const std::uint32_t crc = crc32_of(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        u32(body, 0x04034B50U);
        u16(body, 20);
        u16(body, 0);
        u16(body, 0);  // stored
        u16(body, 0);
        u16(body, 0x21);
        u32(body, crc);
        u32(body, size);
        u32(body, size);
        u16(body, static_cast<std::uint32_t>(name.size()));
        u16(body, 0);
        body += name;
        body += data;
        u32(directory, 0x02014B50U);
        u16(directory, 20);
        u16(directory, 20);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0x21);
        u32(directory, crc);
        u32(directory, size);
        u32(directory, size);
        u16(directory, static_cast<std::uint32_t>(name.size()));
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, 0);
        u32(directory, offset);
        directory += name;
    }
    std::string out = body + directory;
    u32(out, 0x06054B50U);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint32_t>(members.size()));
    u16(out, static_cast<std::uint32_t>(members.size()));
    u32(out, static_cast<std::uint32_t>(directory.size()));
    u32(out, static_cast<std::uint32_t>(body.size()));
    u16(out, 0);
    return out;
}

inline const std::string REL_BASE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// One relationship line of word/_rels/document.xml.rels; `type` is the last
// segment of the type ("image", "oleObject", "footnotes").
inline std::string rel(const std::string& id, const std::string& type, const std::string& target,
                       bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + REL_BASE + type + "\" Target=\"" + target +
           "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

inline std::string rels_xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

// The namespace declarations Word writes on its root elements.
inline const std::string WORD_NAMESPACES =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
    " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";

struct DocxParts {
    std::string body;                                        // inside w:body
    std::string relationships;                               // rel() lines
    std::vector<std::pair<std::string, std::string>> parts;  // further members
};

inline std::string build_docx(const DocxParts& parts) {
    std::vector<std::pair<std::string, std::string>> members = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", rels_xml(rel("rId1", "officeDocument", "word/document.xml"))},
        {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document" +
                                  WORD_NAMESPACES + "><w:body>" + parts.body +
                                  "</w:body></w:document>"},
        {"word/_rels/document.xml.rels", rels_xml(parts.relationships)},
    };
    members.insert(members.end(), parts.parts.begin(), parts.parts.end());
    return build_zip(members);
}

// The data of the stored or deflated member `name` in a ZIP archive.
inline std::pair<std::size_t, std::size_t> member_data(const std::string& zip,
                                                       const std::string& name) {
    for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
         at = zip.find("PK\x03\x04", at + 4)) {
        const auto u16 = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(zip[i])) |
                   static_cast<std::size_t>(static_cast<unsigned char>(zip[i + 1])) << 8U;
        };
        const std::size_t name_length = u16(at + 26);
        if (zip.compare(at + 30, name_length, name) != 0) continue;
        const std::size_t size = u16(at + 18) | u16(at + 20) << 16U;
        return {at + 30 + name_length + u16(at + 28), size};
    }
    throw std::runtime_error("no member " + name);
}

// A stored member with one byte changed: its checksum no longer matches.
inline std::string with_bad_crc(std::string zip, const std::string& name) {
    const auto [start, size] = member_data(zip, name);
    zip[start + size / 2] = static_cast<char>(zip[start + size / 2] ^ 0x55);
    return zip;
}

// A package with only a body.
inline std::string build_docx_body(const std::string& body) {
    DocxParts parts;
    parts.body = body;
    return build_docx(parts);
}

// An opened package together with the bytes it reads from.
struct OpenedDocx {
    std::unique_ptr<std::string> bytes;
    std::unique_ptr<input::docx::Package> package;
};

inline OpenedDocx open_docx(const DocxParts& parts) {
    OpenedDocx out;
    out.bytes = std::make_unique<std::string>(build_docx(parts));
    out.package = input::docx::Package::open(*out.bytes);
    return out;
}

// An element parsed from a fragment written with Word's prefixes.
inline core::ElementPtr word_xml(const std::string& fragment) {
    const auto root = core::safe_fromstring("<root" + WORD_NAMESPACES + ">" + fragment + "</root>");
    return root->children.at(0);
}

}  // namespace kelvara::test

#pragma once
// Word XML fragments and whole .docx packages built in memory for the reader's
// tests. Fragments get the usual Word namespace prefixes (w, m, r, mc, wp)
// declared for them; packages are written by libzip.
#include <zip.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/core/xml.hpp"

namespace kelvara_test::docx {

inline constexpr std::string_view NAMESPACES =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:x=\"urn:example:other\"";

// The single element `fragment` holds, parsed with the prefixes declared.
inline kelvara::core::ElementPtr xml(std::string_view fragment) {
    const std::string text =
        "<holder" + std::string(NAMESPACES) + ">" + std::string(fragment) + "</holder>";
    auto holder = kelvara::core::safe_fromstring(text);
    if (holder->children.size() != 1) throw std::runtime_error("expected one element");
    return holder->children.front();
}

// w:document text with `body_content` inside w:body.
inline std::string document_xml(std::string_view body_content) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document" +
           std::string(NAMESPACES) + "><w:body>" + std::string(body_content) +
           "</w:body></w:document>";
}

inline constexpr std::string_view CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
    "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override "
    "PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";

inline constexpr std::string_view PACKAGE_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
    "Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

// Writes a ZIP archive into memory, member by member.
class ZipWriter {
  public:
    ZipWriter() {
        zip_error_t error;
        zip_error_init(&error);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (source_ == nullptr) throw std::runtime_error("zip source");
        zip_source_keep(source_);
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
        zip_error_fini(&error);
        if (archive_ == nullptr) throw std::runtime_error("zip open");
    }
    ~ZipWriter() {
        if (archive_ != nullptr) zip_discard(archive_);
        zip_source_free(source_);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    ZipWriter& add(std::string name, std::string bytes, zip_int32_t method = ZIP_CM_DEFLATE) {
        const std::string& held = held_.emplace_back(std::move(bytes));
        zip_source_t* member = zip_source_buffer(archive_, held.data(), held.size(), 0);
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), member, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(member);
            throw std::runtime_error("zip add " + name);
        }
        zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), method, 0);
        return *this;
    }

    ZipWriter& add_folder(const std::string& name) {
        if (zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("zip folder " + name);
        }
        return *this;
    }

    // Encrypts the member added last (AES-256).
    ZipWriter& encrypt_last(const char* password = "secret") {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        if (zip_file_set_encryption(archive_, static_cast<zip_uint64_t>(count - 1), ZIP_EM_AES_256,
                                    password) != 0) {
            throw std::runtime_error("zip encryption");
        }
        return *this;
    }

    std::string bytes() {
        if (zip_close(archive_) != 0) throw std::runtime_error("zip close");
        archive_ = nullptr;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(source_, &stat) != 0 || zip_source_open(source_) != 0) {
            throw std::runtime_error("zip read back");
        }
        std::string out(static_cast<std::size_t>(stat.size), '\0');
        const zip_int64_t got = zip_source_read(source_, out.data(), out.size());
        zip_source_close(source_);
        if (got != static_cast<zip_int64_t>(out.size())) throw std::runtime_error("zip short read");
        return out;
    }

  private:
    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
    std::deque<std::string> held_;
};

// A minimal package whose main part's body holds `body_content`.
inline ZipWriter& minimal_package(ZipWriter& zip, std::string_view body_content) {
    return zip.add("[Content_Types].xml", std::string(CONTENT_TYPES))
        .add("_rels/.rels", std::string(PACKAGE_RELS))
        .add("word/document.xml", document_xml(body_content));
}

inline std::string docx_bytes(std::string_view body_content) {
    ZipWriter zip;
    minimal_package(zip, body_content);
    return zip.bytes();
}

}  // namespace kelvara_test::docx

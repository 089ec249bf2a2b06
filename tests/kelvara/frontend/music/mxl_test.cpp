#include "kelvara/frontend/music/adapters/mxl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/registry.hpp"
#include "kelvara/input/input.hpp"
#include "kelvara/ir/document.hpp"

namespace {

using kelvara::frontend::music::music_error_wrap;
using kelvara::frontend::music::MxlSourceAdapter;
namespace mxl_detail = kelvara::frontend::music::mxl_detail;

constexpr std::uint64_t MIB = 1024 * 1024;

const std::string SCORE = "<score-partwise version=\"4.0\"><part-list/></score-partwise>";
const std::string OTHER_SCORE = "<score-partwise version=\"3.1\"><part-list/></score-partwise>";

std::string container_naming(const std::string& path) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container><rootfiles><rootfile "
           "full-path=\"" +
           path +
           "\" media-type=\"application/vnd.recordare.musicxml+xml\"/></rootfiles>"
           "</container>";
}

// A member generated on the fly: `size` zero bytes, never held in memory.
struct ZeroSource {
    zip_uint64_t size;
    zip_uint64_t pos = 0;
    zip_error_t error{};
};

zip_int64_t zero_source_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* zeros = static_cast<ZeroSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            zeros->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const zip_uint64_t n = std::min(len, zeros->size - zeros->pos);
            std::memset(data, 0, n);
            zeros->pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = zeros->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&zeros->error, data, len);
        case ZIP_SOURCE_FREE:
            delete zeros;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&zeros->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Builds a ZIP archive in memory with libzip, members in the order added.
class ArchiveBuilder {
  public:
    ArchiveBuilder() {
        zip_error_t error;
        zip_error_init(&error);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (source_ == nullptr) throw std::runtime_error("zip_source_buffer_create failed");
        zip_source_keep(source_);
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
        if (archive_ == nullptr) throw std::runtime_error("zip_open_from_source failed");
        zip_error_fini(&error);
    }
    ArchiveBuilder(const ArchiveBuilder&) = delete;
    ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;
    ~ArchiveBuilder() {
        if (archive_ != nullptr) zip_discard(archive_);
        zip_source_free(source_);
    }

    ArchiveBuilder& add(const std::string& name, const std::string& data,
                        zip_int32_t method = ZIP_CM_DEFLATE) {
        kept_.push_back(data);
        const std::string& held = kept_.back();
        zip_source_t* member = zip_source_buffer(archive_, held.data(), held.size(), 0);
        return add_source(name, member, method);
    }

    ArchiveBuilder& add_zeros(const std::string& name, zip_uint64_t size) {
        zip_source_t* member =
            zip_source_function(archive_, zero_source_callback, new ZeroSource{size});
        return add_source(name, member, ZIP_CM_DEFLATE);
    }

    // Encrypts the member added last.
    ArchiveBuilder& encrypt_last(const char* password) {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        if (count < 1 || zip_file_set_encryption(archive_, static_cast<zip_uint64_t>(count - 1),
                                                 ZIP_EM_AES_256, password) != 0)
            throw std::runtime_error("cannot encrypt the member");
        return *this;
    }

    std::string bytes() {
        if (zip_close(archive_) != 0) throw std::runtime_error("zip_close failed");
        archive_ = nullptr;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_source_stat(source_, &st) != 0 || zip_source_open(source_) != 0)
            throw std::runtime_error("cannot read the built archive");
        std::string out(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t got = zip_source_read(source_, out.data(), out.size());
        zip_source_close(source_);
        if (got != static_cast<zip_int64_t>(out.size()))
            throw std::runtime_error("short read of the built archive");
        return out;
    }

  private:
    ArchiveBuilder& add_source(const std::string& name, zip_source_t* member, zip_int32_t method) {
        if (member == nullptr) throw std::runtime_error("cannot make member " + name);
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), member, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(member);
            throw std::runtime_error("cannot add member " + name);
        }
        zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), method, 1);
        return *this;
    }

    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
    // Member bytes stay where they are until zip_close (a deque never moves them).
    std::deque<std::string> kept_;
};

std::string convert(std::string_view bytes) { return MxlSourceAdapter().to_musicxml(bytes); }

// Overwrites the 2-byte compression method of every local and central
// header of the archive.
void set_method(std::string& archive, std::uint16_t method) {
    const auto patch = [&](std::string_view signature, std::size_t offset) {
        for (std::size_t at = archive.find(signature); at != std::string::npos;
             at = archive.find(signature, at + 1)) {
            archive[at + offset] = static_cast<char>(method & 0xFF);
            archive[at + offset + 1] = static_cast<char>(method >> 8);
        }
    };
    patch(std::string_view("PK\x03\x04", 4), 8);
    patch(std::string_view("PK\x01\x02", 4), 10);
}

TEST(MxlAdapterTest, ContainerNamesTheScoreMember) {
    // The container's first rootfile with a non-empty full-path wins, even
    // over an earlier top-level .musicxml member.
    const std::string container =
        "<container><rootfiles><rootfile media-type=\"x\"/><rootfile full-path=\"\"/>"
        "<rootfile full-path=\"scores/main.musicxml\"/><rootfile full-path=\"decoy.xml\"/>"
        "</rootfiles></container>";
    const std::string archive =
        ArchiveBuilder()
            .add("decoy.musicxml", OTHER_SCORE)
            .add("META-INF/container.xml", container)
            .add("scores/main.musicxml", "<?xml version=\"1.0\"?>\n" + SCORE)
            .add("decoy.xml", OTHER_SCORE)
            .bytes();
    EXPECT_EQ(convert(archive), SCORE);
    // The registered adapter is this one.
    EXPECT_EQ(kelvara::frontend::music::music_source_registry().get("mxl")->to_musicxml(archive),
              SCORE);
}

TEST(MxlAdapterTest, RootfileIsFoundUnderAnyNamespacePrefix) {
    const std::string container =
        "<c:container xmlns:c=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<c:rootfiles><c:rootfile full-path=\"s.xml\"/></c:rootfiles></c:container>";
    const std::string archive = ArchiveBuilder()
                                    .add("META-INF/container.xml", container)
                                    .add("s.xml", SCORE, ZIP_CM_STORE)
                                    .bytes();
    EXPECT_EQ(convert(archive), SCORE);
}

TEST(MxlAdapterTest, WithoutAUsableContainerTheFirstXmlEntryIsTaken) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
    };
    const std::vector<Case> cases = {
        {"no container",
         {{"META-INF/other.xml", OTHER_SCORE},
          {"notes.txt", "x"},
          {"dir/Score.MusicXML", SCORE},
          {"later.xml", OTHER_SCORE}}},
        {"malformed container", {{"META-INF/container.xml", "<container>"}, {"a.XML", SCORE}}},
        {"container declaring an entity",
         {{"META-INF/container.xml",
           "<!DOCTYPE c [<!ENTITY p \"x.xml\">]><c><rootfile full-path=\"&p;\"/></c>"},
          {"score.musicxml", SCORE}}},
        {"container naming nothing",
         {{"META-INF/container.xml", "<container><rootfile full-path=\"\"/></container>"},
          {"score.musicxml", SCORE}}},
    };
    for (const auto& c : cases) {
        ArchiveBuilder builder;
        for (const auto& [name, data] : c.members) builder.add(name, data);
        EXPECT_EQ(convert(builder.bytes()), SCORE) << c.what;
    }
}

TEST(MxlAdapterTest, BadArchivesGiveThePlaceholderWithAReason) {
    std::string too_many;
    {
        ArchiveBuilder builder;
        for (int i = 0; i <= 1024; ++i)
            builder.add('m' + std::to_string(i) + ".txt", "", ZIP_CM_STORE);
        too_many = builder.bytes();
    }
    std::string at_limit;
    {
        ArchiveBuilder builder;
        for (int i = 0; i < 1023; ++i)
            builder.add('m' + std::to_string(i) + ".txt", "", ZIP_CM_STORE);
        at_limit = builder.add("s.xml", SCORE).bytes();
    }
    struct Case {
        const char* what;
        std::string archive;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty payload", "", music_error_wrap("", "empty .mxl payload")},
        {"more than 1024 members", too_many,
         music_error_wrap("", ".mxl holds more than 1024 members (possible zip bomb)")},
        {"exactly 1024 members", at_limit, SCORE},
        {"no container and no xml entry", ArchiveBuilder().add("readme.txt", SCORE).bytes(),
         music_error_wrap("", "no META-INF/container.xml or rootfile path in .mxl archive")},
        {"rootfile missing",
         ArchiveBuilder()
             .add("META-INF/container.xml", container_naming("Missing.musicxml"))
             .add("missing.musicxml", SCORE)
             .bytes(),
         music_error_wrap("Missing.musicxml", "rootfile 'Missing.musicxml' missing from .mxl")},
        {"rootfile missing, name with an apostrophe",
         ArchiveBuilder().add("META-INF/container.xml", container_naming("it's.xml")).bytes(),
         music_error_wrap("it's.xml", "rootfile \"it's.xml\" missing from .mxl")},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.archive), c.expected) << c.what;
}

// Reason text of a placeholder score ("" when the text is not one).
std::string reason_of(const std::string& score) {
    const std::string head = "<score-partwise><music-error data-reason=\"";
    if (score.rfind(head, 0) != 0) return {};
    return score.substr(head.size(), score.find('"', head.size()) - head.size());
}

TEST(MxlAdapterTest, UnreadableArchivesAndMembersGiveThePlaceholder) {
    const std::string good = ArchiveBuilder()
                                 .add("META-INF/container.xml", container_naming("s.musicxml"))
                                 .add("s.musicxml", SCORE + std::string(4000, ' '))
                                 .bytes();
    // A compression method the reader does not implement.
    std::string imploded = good;
    set_method(imploded, 6);
    // A stored member whose bytes no longer match its checksum.
    std::string stored = ArchiveBuilder().add("s.musicxml", SCORE, ZIP_CM_STORE).bytes();
    stored[stored.find("part-list")] = 'P';
    // A deflated member whose compressed stream is garbage.
    std::string garbled =
        ArchiveBuilder().add("s.musicxml", SCORE + std::string(4000, 'a')).bytes();
    const std::size_t data_at = 30 + std::strlen("s.musicxml");
    for (std::size_t i = data_at; i < data_at + 8; ++i) garbled[i] = '\xFF';

    struct Case {
        const char* what;
        std::string archive;
        std::string reason_prefix;
    };
    const std::vector<Case> cases = {
        {"not a ZIP archive", "hello, not an archive", "not a valid ZIP: "},
        {"truncated directory", good.substr(0, good.size() - 10), "not a valid ZIP: "},
        {"checksum mismatch", stored, "not a valid ZIP: "},
        {"unsupported compression", imploded, "unreadable .mxl: NotImplementedError: "},
        {"corrupt compressed stream", garbled, "unreadable .mxl: DataCorruptError: "},
        {"encrypted member",
         ArchiveBuilder().add("s.musicxml", SCORE).encrypt_last("secret").bytes(),
         "unreadable .mxl: RuntimeError: "},
    };
    for (const auto& c : cases) {
        const std::string score = convert(c.archive);
        EXPECT_EQ(reason_of(score).rfind(c.reason_prefix, 0), 0U) << c.what << ": " << score;
        EXPECT_NE(score.find("\"></music-error>"), std::string::npos)
            << c.what << ": the surface is empty";
    }
}

TEST(MxlAdapterTest, OversizedMemberIsRefusedByTheCap) {
    const std::string archive = ArchiveBuilder()
                                    .add("META-INF/container.xml", container_naming("s.musicxml"))
                                    .add_zeros("s.musicxml", 65 * MIB)
                                    .bytes();
    ASSERT_LT(archive.size(), 1 * MIB);
    EXPECT_EQ(convert(archive),
              music_error_wrap("",
                               "rootfile 's.musicxml' exceeds the 64 MB decompression cap "
                               "(possible zip bomb)"));
}

TEST(MxlAdapterTest, ZipBombStopsInflatingAtTheCap) {
    // 256 MiB of zeros: the read must stop one chunk past 64 MiB.
    const std::string archive = ArchiveBuilder()
                                    .add("META-INF/container.xml", container_naming("s.musicxml"))
                                    .add_zeros("s.musicxml", 256 * MIB)
                                    .bytes();
    const std::uint64_t before = mxl_detail::inflated_bytes_this_thread();
    EXPECT_EQ(reason_of(convert(archive)),
              "rootfile 's.musicxml' exceeds the 64 MB decompression cap (possible zip bomb)");
    EXPECT_LE(mxl_detail::inflated_bytes_this_thread() - before, 65 * MIB + 4096);
}

TEST(MxlAdapterTest, MxlFileReadThroughTheInputRouterIsOneScore) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelvara-mxl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "Song.MXL";
    {
        const std::string archive =
            ArchiveBuilder()
                .add("META-INF/container.xml", container_naming("s.musicxml"))
                .add("s.musicxml", SCORE)
                .bytes();
        std::ofstream out(path, std::ios::binary);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    }
    const auto document =
        kelvara::input::parse_file(path, {.language = "zh-CN", .profile = "cn_current"});
    std::filesystem::remove_all(dir);
    ASSERT_EQ(document.blocks.size(), 1U);
    const auto& block = *document.blocks[0];
    EXPECT_EQ(block.kind(), kelvara::ir::BlockKind::score);
    EXPECT_EQ(block.text, SCORE);
}

}  // namespace

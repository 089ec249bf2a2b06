#include "kelvara_ide/ui/controllers/document_asset_resolver.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/pipeline/digest.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::ui::controllers::asset_identity_digest;
using kelvara_ide::ui::controllers::AssetMap;
using kelvara_ide::ui::controllers::DocumentAssetResolver;
using kelvara_ide::ui::controllers::read_document_asset;

// sha256("ide-graphic-assets-v1" "|path|"), worked out with sha256sum.
constexpr std::string_view UNTITLED_EMPTY_IDENTITY =
    "0b6fb6afbb8604c65bea28bf25c53247063cd0241903c5c51c414fa9a9a8a42e";

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string raw(std::string_view bytes) {
    const std::string hex = kelvara::pipeline::sha256_hex(bytes);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

class AssetResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvara-assets-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = fs::canonical(pattern);
        doc_ = root_ / "docs" / "doc.md";
        write(doc_, "# title\n");
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(root_, error);
    }

    fs::path root_;
    fs::path doc_;
};

TEST_F(AssetResolverTest, NamesLeadingOutOfTheDocumentFolderAreRefused) {
    write(root_ / "secret.png", "SECRET");
    write(root_ / "outside" / "a.png", "OUTSIDE");
    write(doc_.parent_path() / "media" / "a.png", "A");
    fs::create_symlink(root_ / "secret.png", doc_.parent_path() / "media" / "link_out.png");
    fs::create_symlink(root_ / "outside", doc_.parent_path() / "linked_out");

    const struct {
        std::string name;
        const char* why;
    } refused[] = {
        {"../secret.png", "parent folder"},
        {"/etc/passwd", "absolute path"},
        {(root_ / "secret.png").string(), "absolute path to an existing file"},
        {"media/../../secret.png", "climbs out through media"},
        {"media/../media/a.png", "any '..' component is refused"},
        {"media/link_out.png", "link whose target is outside"},
        {"linked_out/a.png", "linked folder leading outside"},
        {std::string("media/a.png\0../../secret.png", 29), "NUL byte"},
        {"", "empty name"},
    };
    DocumentAssetResolver resolver;
    resolver.set_document_path(doc_);
    for (const auto& row : refused) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(read_document_asset(doc_, row.name), std::nullopt);
        EXPECT_EQ(resolver(row.name), std::nullopt);
    }
    EXPECT_EQ(resolver("media/a.png"), std::optional<std::string>("A"));
}

TEST_F(AssetResolverTest, MediaFolderLinkedOutsideIsNeitherReadNorHashed) {
    write(root_ / "elsewhere" / "a.png", "ELSEWHERE");
    fs::create_symlink(root_ / "elsewhere", doc_.parent_path() / "media");
    EXPECT_EQ(read_document_asset(doc_, "media/a.png"), std::nullopt);
    // Hashed as a document without a media folder.
    const std::string expected =
        kelvara::pipeline::sha256_hex(std::string("ide-graphic-assets-v1|path|") + doc_.string());
    EXPECT_EQ(asset_identity_digest({}, doc_), expected);
}

TEST_F(AssetResolverTest, FilesInsideTheDocumentFolderResolve) {
    write(doc_.parent_path() / "media" / "a.png", "A");
    write(doc_.parent_path() / "media" / "sub" / "b.png", "B");
    write(doc_.parent_path() / "figures" / "c.png", "C");
    fs::create_symlink(doc_.parent_path() / "figures" / "c.png",
                       doc_.parent_path() / "media" / "link_in.png");
    fs::create_directories(doc_.parent_path() / "media" / "folder.png");

    DocumentAssetResolver resolver;
    resolver.set_document_path(doc_);
    EXPECT_EQ(resolver("media/a.png"), std::optional<std::string>("A"));
    EXPECT_EQ(resolver("media/sub/b.png"), std::optional<std::string>("B"));
    EXPECT_EQ(resolver("figures/c.png"), std::optional<std::string>("C"));
    EXPECT_EQ(resolver("./media/a.png"), std::optional<std::string>("A"));
    EXPECT_EQ(resolver("media/link_in.png"), std::optional<std::string>("C"));
    EXPECT_EQ(resolver("media/folder.png"), std::nullopt);
    EXPECT_EQ(resolver("media/missing.png"), std::nullopt);

    fs::remove(doc_.parent_path() / "media" / "a.png");
    EXPECT_EQ(resolver("media/a.png"), std::nullopt);
}

TEST_F(AssetResolverTest, MemoryComesFirstAndAbsoluteOrUntitledNamesAreAbsent) {
    write(doc_.parent_path() / "media" / "a.png", "ON DISK");
    DocumentAssetResolver resolver;
    resolver.set_assets({{"media/a.png", "IN MEMORY"}, {"/abs/pic.png", "ABS"}});
    // Untitled: memory only.
    EXPECT_EQ(resolver("media/a.png"), std::optional<std::string>("IN MEMORY"));
    EXPECT_EQ(resolver("media/b.png"), std::nullopt);
    EXPECT_EQ(resolver("/abs/pic.png"), std::optional<std::string>("ABS"));

    resolver.set_document_path(doc_);
    EXPECT_EQ(resolver("media/a.png"), std::optional<std::string>("IN MEMORY"));
    EXPECT_EQ(resolver((doc_.parent_path() / "media" / "a.png").string()), std::nullopt);
}

TEST_F(AssetResolverTest, IdentityFollowsTheHashedLayout) {
    EXPECT_EQ(asset_identity_digest({}, std::nullopt), UNTITLED_EMPTY_IDENTITY);
    DocumentAssetResolver untitled;
    EXPECT_EQ(untitled.cache_identity(), std::optional<std::string>(UNTITLED_EMPTY_IDENTITY));
    EXPECT_EQ(untitled.cache_identity(), std::optional<std::string>(UNTITLED_EMPTY_IDENTITY));

    // Names in code-point order ("Z" before "a" before "é"), each with the
    // raw digest of its bytes.
    const AssetMap assets{{"a.png", "1"}, {"\xc3\xa9.png", "2"}, {"Z.png", ""}};
    std::string expected_memory = "ide-graphic-assets-v1";
    expected_memory += "|n|Z.png|b|" + raw("");
    expected_memory += "|n|a.png|b|" + raw("1");
    expected_memory += "|n|\xc3\xa9.png|b|" + raw("2");
    EXPECT_EQ(asset_identity_digest(assets, std::nullopt),
              kelvara::pipeline::sha256_hex(expected_memory + "|path|"));

    // With a path: the path, then the regular files directly inside media/
    // in byte order; sub-folders and files elsewhere do not count.
    const fs::path media = doc_.parent_path() / "media";
    write(media / "b.png", "BB");
    write(media / "B.png", "b");
    write(media / "sub" / "deep.png", "D");
    write(doc_.parent_path() / "other.png", "O");
    const std::string expected = expected_memory + "|path|" + doc_.string() + "|m|B.png|b|" +
                                 raw("b") + "|m|b.png|b|" + raw("BB");
    EXPECT_EQ(asset_identity_digest(assets, doc_), kelvara::pipeline::sha256_hex(expected));
}

TEST_F(AssetResolverTest, MediaFileThatCannotBeReadCountsByPresenceAlone) {
    // Over the studio's per-asset cap (64 MiB): neither resolved nor hashed,
    // but its name still counts. Sparse, so the test writes almost nothing.
    const fs::path media = doc_.parent_path() / "media";
    write(media / "huge.png", "");
    fs::resize_file(media / "huge.png", 67108864 + 1);
    write(media / "small.png", "S");
    const std::string expected =
        "ide-graphic-assets-v1|path|" + doc_.string() + "|m|huge.png|b||m|small.png|b|" + raw("S");
    EXPECT_EQ(asset_identity_digest({}, doc_), kelvara::pipeline::sha256_hex(expected));
    EXPECT_EQ(read_document_asset(doc_, "media/huge.png"), std::nullopt);
}

TEST_F(AssetResolverTest, IdentityChangesOnlyWithPathOrGeneration) {
    const fs::path other_doc = root_ / "other" / "doc.md";
    write(other_doc, "");
    EXPECT_NE(asset_identity_digest({}, doc_), asset_identity_digest({}, other_doc));

    const fs::path picture = doc_.parent_path() / "media" / "a.png";
    write(picture, "v1");
    DocumentAssetResolver resolver;
    resolver.set_document_path(doc_);
    const auto first = resolver.cache_identity();

    // Changed on disk while open: remembered until the map is replaced;
    // resolution already sees the new bytes.
    write(picture, "v2");
    EXPECT_EQ(resolver.cache_identity(), first);
    EXPECT_EQ(resolver("media/a.png"), std::optional<std::string>("v2"));
    resolver.set_assets({});  // a reopen of the same path
    const auto reopened = resolver.cache_identity();
    EXPECT_NE(reopened, first);
    EXPECT_EQ(reopened, resolver.identity_digest(doc_));

    // Same content again: same value; other bytes under the same names: new.
    resolver.set_assets({{"x.png", "1"}});
    const auto with_x = resolver.cache_identity();
    resolver.set_assets({{"x.png", "1"}});
    EXPECT_EQ(resolver.cache_identity(), with_x);
    resolver.set_assets({{"x.png", "2"}});
    EXPECT_NE(resolver.cache_identity(), with_x);

    // A save under another name changes it at the next read.
    const auto before_save = resolver.cache_identity();
    resolver.set_document_path(other_doc);
    EXPECT_NE(resolver.cache_identity(), before_save);
    EXPECT_EQ(resolver.cache_identity(), resolver.identity_digest(other_doc));

    // note_store_mutated alone forces a recomputation from disk.
    write(other_doc.parent_path() / "media" / "n.png", "N");
    const auto stale = resolver.cache_identity();
    resolver.note_store_mutated();
    EXPECT_NE(resolver.cache_identity(), stale);
}

TEST_F(AssetResolverTest, LookupsAndIdentityRunBesideReplacements) {
    write(doc_.parent_path() / "media" / "a.png", "A");
    const fs::path other_doc = root_ / "other" / "doc.md";
    write(other_doc, "");
    DocumentAssetResolver resolver;
    resolver.set_document_path(doc_);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread compile_thread([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            const auto bytes = resolver("m.png");
            if (bytes && *bytes != "old" && *bytes != "new") ++bad;
            const auto identity = resolver.cache_identity();
            if (!identity || identity->size() != 64) ++bad;
        }
    });
    for (int i = 0; i < 300; ++i) {
        resolver.set_assets({{"m.png", i % 2 == 0 ? "old" : "new"}});
        resolver.set_document_path(i % 3 == 0 ? other_doc : doc_);
    }
    stop = true;
    compile_thread.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace

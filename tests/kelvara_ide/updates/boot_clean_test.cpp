// Leftovers of earlier versions: what the three passes remove, and above all
// what they never touch (files outside the owned folders without a digest
// match, anything reached through a link that leads out of the program
// folder, a queued update's material).
#include "kelvara_ide/updates/boot_clean.hpp"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <fstream>
#include <string>
#include <vector>

#include "kelvara_ide/updates/pending.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kelvara_ide::updates;
using kelvara_test::QtLogCapture;
using kelvara_test::ScratchDir;
using kelvara_test::write_bytes;
using Paths = std::vector<std::string>;

std::string sha(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

class BootClean : public ::testing::Test {
  protected:
    fs::path at(const std::string& rel) const { return dir_.path() / rel; }
    void put(const std::string& rel, const std::string& bytes = "x") const {
        fs::create_directories(at(rel).parent_path());
        write_bytes(at(rel), bytes);
    }
    void inventory(const std::string& json) const { put("kelvara_ide/shipped_files.json", json); }
    void tombstones(const std::string& json) const { put("kelvara_ide/obsolete_files.json", json); }
    static std::string shipped(const Paths& files,
                               const Paths& roots = {"kelvara", "kelvara_ide"}) {
        std::string out = R"({"schema_version": 1, "roots": [)";
        for (std::size_t i = 0; i < roots.size(); ++i) out += (i ? ", \"" : "\"") + roots[i] + "\"";
        out +=
            R"(], "files": ["kelvara_ide/shipped_files.json", "kelvara_ide/obsolete_files.json")";
        for (const auto& f : files) out += ", \"" + f + "\"";
        return out + "]}";
    }

    ScratchDir dir_{"kelvara_boot_clean"};
    fs::path outside_ = dir_.path().parent_path() / (dir_.path().filename().string() + "_outside");
};

TEST_F(BootClean, SweepRemovesUnlistedFilesInOwnedFoldersOnly) {
    inventory(shipped({"kelvara/lib.so", "kelvara_ide/Data/Keep.txt", "kelvara_ide/sub/keep.txt"}));
    put("kelvara/lib.so");
    put("kelvara/old.so");
    put("kelvara_ide/data/keep.txt");  // differs from the listed path only in case
    put("kelvara_ide/sub/keep.txt");
    put("kelvara_ide/gone/deeper/stale.txt");
    put("notes.txt");  // outside the owned folders: never swept
    put("preferences.json");

    const Paths removed = up::clean_shipped_orphans(dir_.path());
    EXPECT_EQ(removed, (Paths{"kelvara/old.so", "kelvara_ide/gone/deeper/stale.txt"}));
    EXPECT_TRUE(fs::exists(at("kelvara_ide/data/keep.txt")));
    EXPECT_TRUE(fs::exists(at("kelvara/lib.so")));
    EXPECT_TRUE(fs::exists(at("notes.txt")));
    EXPECT_TRUE(fs::exists(at("preferences.json")));
    EXPECT_FALSE(fs::exists(at("kelvara_ide/gone")));  // emptied folders pruned, deepest first
    EXPECT_TRUE(fs::exists(at("kelvara_ide/sub")));
}

TEST_F(BootClean, ATruncatedInventoryNeverEmptiesARoot) {
    inventory(shipped({}));
    put("kelvara/engine.so");
    QtLogCapture log("kelvara_ide.updates.boot_clean", true);
    EXPECT_EQ(up::clean_shipped_orphans(dir_.path()), Paths{});
    EXPECT_EQ(log.lines(), Paths{"shipped list has no files under 'kelvara'; not swept"});
    EXPECT_TRUE(fs::exists(at("kelvara/engine.so")));
}

TEST_F(BootClean, LinksLeadingOutOfTheProgramFolderAreNeverFollowed) {
    // A user's folder and file outside, reached through links placed in an
    // owned folder and at a tombstoned path.
    fs::create_directories(outside_);
    write_bytes(outside_ / "precious.txt", "old bytes");
    write_bytes(outside_ / "other.txt", "x");
    inventory(shipped({"kelvara_ide/keep.txt"}));
    put("kelvara_ide/keep.txt");
    fs::create_symlink(outside_ / "precious.txt", at("kelvara_ide/linked.txt"));
    fs::create_directory_symlink(outside_, at("kelvara_ide/linked_dir"));
    fs::create_directory_symlink(outside_, at("via"));
    tombstones(R"({"files": {"via/precious.txt": [")" + sha("old bytes") + R"("], "../)" +
               (dir_.path().filename().string() + "_outside") + R"(/other.txt": [")" + sha("x") +
               R"("]}})");

    const Paths removed = up::clean_shipped_orphans(dir_.path());
    EXPECT_EQ(removed, Paths{});
    EXPECT_TRUE(fs::exists(outside_ / "precious.txt"));
    EXPECT_TRUE(fs::exists(outside_ / "other.txt"));
    EXPECT_TRUE(fs::is_symlink(at("kelvara_ide/linked.txt")));
    EXPECT_TRUE(fs::is_symlink(at("kelvara_ide/linked_dir")));
    fs::remove_all(outside_);
}

TEST_F(BootClean, AnOwnedRootThatIsALinkIsNotSwept) {
    fs::create_directories(outside_ / "kelvara");
    write_bytes(outside_ / "kelvara" / "mine.txt", "user");
    fs::create_directory_symlink(outside_ / "kelvara", at("kelvara"));
    inventory(shipped({"kelvara/lib.so"}));
    EXPECT_EQ(up::clean_shipped_orphans(dir_.path()), Paths{});
    EXPECT_TRUE(fs::exists(outside_ / "kelvara" / "mine.txt"));
    fs::remove_all(outside_);
}

TEST(SafeTarget, RefusesMalformedAndEscapingPaths) {
    ScratchDir dir("kelvara_safe_target");
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a\\b", "C:/x", "a//b", "./a"})
        EXPECT_FALSE(up::is_safe_target(dir.path(), bad)) << bad;
    EXPECT_TRUE(up::is_safe_target(dir.path(), "kelvara_ide/x.txt"));
    EXPECT_TRUE(up::is_safe_target(dir.path(), "missing/yet.txt"));
}

TEST_F(BootClean, TombstonedFilesGoOnlyOnADigestMatch) {
    inventory(shipped({"kelvara_ide/keep.txt", "Shipped.dll"}));
    put("kelvara_ide/keep.txt");
    put("old/deep/updater.exe", "v1");
    put("edited.ini", "user edit");
    put("shipped.dll", "v1");  // tombstoned but shipped again (other case)
    tombstones(R"({"files": {"old/deep/updater.exe": [")" +
               QString::fromStdString(sha("v1")).toUpper().toStdString() +
               R"("], "edited.ini": [")" + sha("original") + R"("], "shipped.dll": [")" +
               sha("v1") + R"("], "short.txt": ["abc"]}})");
    put("short.txt");

    EXPECT_EQ(up::clean_shipped_orphans(dir_.path()), Paths{"old/deep/updater.exe"});
    EXPECT_FALSE(fs::exists(at("old")));  // both emptied folders climbed away
    EXPECT_TRUE(fs::exists(at("edited.ini")));
    EXPECT_TRUE(fs::exists(at("shipped.dll")));
    EXPECT_TRUE(fs::exists(at("short.txt")));
}

TEST_F(BootClean, UpdateResidueWaitsWhileAnUpdateIsQueued) {
    tombstones(R"({"files": {"app.dll": [")" + sha("old app") + R"("]}})");
    put(".updates/.pending-abc.json.tmp");
    put(".updates/.pending-abc.json");  // other ending: stays
    put(".updates/cache/" + std::string(64, 'a') + ".bin");
    put("app.dll.bak", "old app");
    put("app.dll.new", "something else");
    put("mine.bak", "old app");  // base name not tombstoned
    up::write_pending(up::pending_path(dir_.path()), up::PendingUpdate{.version = "2"});

    EXPECT_EQ(up::clean_shipped_orphans(dir_.path()), Paths{".updates/.pending-abc.json.tmp"});
    EXPECT_TRUE(fs::exists(at(".updates/cache")));
    EXPECT_TRUE(fs::exists(at("app.dll.bak")));

    up::clear_pending(up::pending_path(dir_.path()));
    EXPECT_EQ(up::clean_shipped_orphans(dir_.path()), Paths{"app.dll.bak"});
    EXPECT_FALSE(fs::exists(at(".updates/cache")));
    EXPECT_TRUE(fs::exists(at("app.dll.new")));
    EXPECT_TRUE(fs::exists(at("mine.bak")));
    EXPECT_TRUE(fs::exists(at(".updates/.pending-abc.json")));
}

TEST_F(BootClean, NewerListsAreIgnoredAndAFolderWithoutListsKeepsItsFiles) {
    put("kelvara_ide/anything.txt");
    put("obsolete.txt", "v1");
    EXPECT_EQ(up::clean_shipped_orphans(dir_.path()), Paths{});
    inventory(R"({"schema_version": 2, "roots": ["kelvara_ide"], "files": ["kelvara_ide/x"]})");
    tombstones(R"({"schema_version": 2, "files": {"obsolete.txt": [")" + sha("v1") + R"("]}})");
    EXPECT_EQ(up::clean_shipped_orphans(dir_.path()), Paths{});
    EXPECT_TRUE(fs::exists(at("kelvara_ide/anything.txt")));
    EXPECT_TRUE(fs::exists(at("obsolete.txt")));
}

}  // namespace

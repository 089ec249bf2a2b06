// The one writer of persisted files: whole new content or the old file
// untouched, whatever stands at the target, and no temporary file left
// behind by a failure or by a signal that ends the program mid-write.
#include "kelvara/core/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara::core::AtomicBytesOptions;
using kelvara::core::AtomicFileWriter;
using kelvara::core::write_bytes_atomic;
using kelvara::core::write_text_atomic;
using kelvara_test::read_file;
using kelvara_test::write_bytes;

// How the command line writes an output file.
const AtomicBytesOptions COMMAND_LINE{.prefix = ".out.kelvara-",
                                      .suffix = "",
                                      .create_folders = false,
                                      .write_special_files_in_place = true};

class AtomicFile : public ::testing::Test {
  protected:
    // Every name in `folder`, sorted.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    template <class Write>
    static std::string error_of(Write&& write) {
        try {
            write();
        } catch (const kelvara::core::OSError& error) {
            return error.message();
        }
        return "<no error>";
    }
    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    kelvara_test::ScratchDir scratch_{"kv-atomic"};
    const fs::path dir_ = scratch_.path();
};

// ---- content -----------------------------------------------------------------

TEST_F(AtomicFile, CreatesMissingFolderChainAndFile) {
    fs::path target = dir_ / "a" / "b" / "c" / "doc.kvr";
    write_text_atomic(target, "{\n  \"x\": 1\n}", {.prefix = ".kvr-"});
    EXPECT_EQ(read_file(target), "{\n  \"x\": 1\n}");
    EXPECT_EQ(names(target.parent_path()), std::vector<std::string>{"doc.kvr"});
}

TEST_F(AtomicFile, ReplacesWholeContentAndLeavesNoStagedFile) {
    fs::path target = dir_ / "doc.md";
    write_bytes(target, std::string(4096, 'o'));
    write_text_atomic(target, "short");
    EXPECT_EQ(read_file(target), "short");
    write_bytes_atomic(target, "bin", {.prefix = ".export-"});
    EXPECT_EQ(read_file(target), "bin");
    write_bytes_atomic(target, std::string("a\0b\r\n", 5), COMMAND_LINE);
    EXPECT_EQ(read_file(target), std::string("a\0b\r\n", 5));
    EXPECT_EQ(names(dir_), std::vector<std::string>{"doc.md"});
}

TEST_F(AtomicFile, TextKeepsNonAsciiAndCarriageReturnsWithoutBom) {
    fs::path target = dir_ / "t.txt";
    const std::string text = "行\r\nb\nc 𠀀";
#ifdef _WIN32
    const std::string expected = "行\r\r\nb\r\nc 𠀀";
#else
    const std::string expected = text;
#endif
    write_text_atomic(target, text);
    EXPECT_EQ(read_file(target), expected);
}

TEST_F(AtomicFile, BytesLandExactlyAsGiven) {
    fs::path target = dir_ / "out.brf";
    const std::string data("\x00\xff\r\n\n\x80", 6);
    write_bytes_atomic(target, data);
    EXPECT_EQ(read_file(target), data);
}

TEST_F(AtomicFile, EmptyContentGivesEmptyFile) {
    write_text_atomic(dir_ / "e.txt", "");
    write_bytes_atomic(dir_ / "e.bin", "");
    EXPECT_TRUE(fs::exists(dir_ / "e.txt"));
    EXPECT_EQ(fs::file_size(dir_ / "e.txt"), 0u);
    EXPECT_EQ(fs::file_size(dir_ / "e.bin"), 0u);
}

TEST_F(AtomicFile, UnencodableTextFailsAndLeavesTargetUntouched) {
    fs::path target = dir_ / "doc.md";
    write_bytes(target, "old content");
    for (const std::string& bad :
         {std::string("a\xff"), std::string("\xe8\xa1"), std::string("\xc0\xaf")}) {
        EXPECT_THROW(write_text_atomic(target, bad), kelvara::core::ValueError) << bad;
        EXPECT_EQ(read_file(target), "old content");
        EXPECT_EQ(names(dir_), std::vector<std::string>{"doc.md"});
    }
}

TEST_F(AtomicFile, UnknownEncodingIsRefusedWithoutTouchingDisk) {
    EXPECT_THROW(write_text_atomic(dir_ / "x.txt", "x", {.encoding = "latin-9"}),
                 kelvara::core::KeyError);
    EXPECT_TRUE(names(dir_).empty());
}

// ---- permission bits and owner ----------------------------------------------------

TEST_F(AtomicFile, KeepsTheModeOfTheFileItReplacesAndHonoursTheUmaskForANewOne) {
    const fs::path kept = dir_ / "kept.txt";
    write_bytes(kept, "old");
    ::chmod(kept.c_str(), 0640);
    write_text_atomic(kept, "new");
    EXPECT_EQ(mode_of(kept), 0640u);
    ::chmod(kept.c_str(), 0604);
    write_bytes_atomic(kept, "newer", COMMAND_LINE);
    EXPECT_EQ(mode_of(kept), 0604u);

    // A new file gets 0666 less the umask, never a fixed 0644.
    const mode_t old_mask = ::umask(027);
    write_text_atomic(dir_ / "fresh.txt", "x");
    write_bytes_atomic(dir_ / "fresh.bin", "x", COMMAND_LINE);
    ::umask(002);
    write_text_atomic(dir_ / "shared.txt", "x");
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir_ / "fresh.txt"), 0640u);
    EXPECT_EQ(mode_of(dir_ / "fresh.bin"), 0640u);
    EXPECT_EQ(mode_of(dir_ / "shared.txt"), 0664u);
}

TEST_F(AtomicFile, AFileThisUserMayNotWriteIsRefusedOrKeepsItsOwner) {
    const fs::path target = dir_ / "theirs.txt";
    write_bytes(target, "theirs");
    if (::geteuid() == 0) {
        // Root may write anything; the replaced file keeps its owner, group
        // and bits instead of becoming root's.
        ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
        ::chmod(target.c_str(), 0640);
        write_text_atomic(target, "edited");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 12345u);
        EXPECT_EQ(info.st_gid, 23456u);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(read_file(target), "edited");
    } else {
        // A read-only file in a writable folder: the rename could replace
        // it, but the user never said it may be written.
        ::chmod(target.c_str(), 0444);
        EXPECT_THROW(write_text_atomic(target, "edited"), kelvara::core::PermissionError);
        ::chmod(target.c_str(), 0644);
        EXPECT_EQ(read_file(target), "theirs");
    }
    EXPECT_EQ(names(dir_), std::vector<std::string>{"theirs.txt"});
}

// What an ordinary user's write does, run as "nobody" in a child when the
// tests run as root: exit code 0 when each refusal came as it should.
int write_as_an_ordinary_user(const fs::path& dir) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    const auto refused = [](const fs::path& path) {
        try {
            write_text_atomic(path, "edited");
        } catch (const kelvara::core::PermissionError&) {
            return read_file(path) == "old";
        }
        return false;
    };
    // Read-only, though the folder would let a rename replace it.
    if (!refused(dir / "read_only.txt")) return 1;
    // Writable by everyone but root's: the rename would make it nobody's.
    if (!refused(dir / "roots.txt")) return 2;
    // The user's own file is written, keeping its bits.
    write_text_atomic(dir / "own.txt", "edited");
    return read_file(dir / "own.txt") == "edited" ? 0 : 3;
}

TEST_F(AtomicFile, AnOrdinaryUserCannotReplaceAReadOnlyOrForeignFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const fs::path dir = dir_ / "shared";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0777);
    for (const char* name : {"read_only.txt", "roots.txt", "own.txt"})
        write_bytes(dir / name, "old");
    ASSERT_EQ(::chown((dir / "read_only.txt").c_str(), 65534, 65534), 0);
    ::chmod((dir / "read_only.txt").c_str(), 0444);
    ::chmod((dir / "roots.txt").c_str(), 0666);
    ASSERT_EQ(::chown((dir / "own.txt").c_str(), 65534, 65534), 0);
    EXPECT_EXIT(std::_Exit(write_as_an_ordinary_user(dir)), ::testing::ExitedWithCode(0), "");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "roots.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(read_file(dir / "roots.txt"), "old");
}

// ---- what stands at the target -----------------------------------------------------

TEST_F(AtomicFile, WritesThroughSymbolicLinksAndKeepsThem) {
    const fs::path real = dir_ / "real.txt";
    const fs::path link = dir_ / "link.txt";
    const fs::path chain = dir_ / "chain.txt";
    write_bytes(real, "old");
    ::chmod(real.c_str(), 0600);
    fs::create_symlink(real, link);
    fs::create_symlink("link.txt", chain);  // relative, through another link
    write_text_atomic(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(mode_of(real), 0600u);
    write_bytes_atomic(chain, "newer", COMMAND_LINE);
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "newer");
    EXPECT_EQ(names(dir_), (std::vector<std::string>{"chain.txt", "link.txt", "real.txt"}));
}

TEST_F(AtomicFile, ADanglingOrLoopingLinkIsRefusedNotReplaced) {
    const fs::path dangling = dir_ / "dangling.txt";
    fs::create_symlink(dir_ / "gone.txt", dangling);
    const std::string message = error_of([&] { write_text_atomic(dangling, "new"); });
    EXPECT_NE(message.find("gone.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    EXPECT_THROW(write_bytes_atomic(dangling, "new", COMMAND_LINE), kelvara::core::OSError);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(dir_ / "gone.txt"));

    const fs::path a = dir_ / "a.txt";
    const fs::path b = dir_ / "b.txt";
    fs::create_symlink(b, a);
    fs::create_symlink(a, b);
    EXPECT_EQ(
        error_of([&] { write_text_atomic(a, "new"); }),
        "[Errno " + std::to_string(ELOOP) + "] " + std::strerror(ELOOP) + ": '" + a.string() + "'");
    EXPECT_TRUE(fs::is_symlink(a));
    EXPECT_TRUE(fs::is_symlink(b));
    EXPECT_EQ(names(dir_), (std::vector<std::string>{"a.txt", "b.txt", "dangling.txt"}));
}

TEST_F(AtomicFile, FailuresAreOperatingSystemErrorsAndLeaveNothingBehind) {
    // Without folder creation (the command line), a missing folder is the
    // system's own error.
    EXPECT_EQ(
        error_of([&] { write_bytes_atomic(dir_ / "missing" / "out.txt", "new", COMMAND_LINE); }),
        "[Errno 2] No such file or directory: '" + (dir_ / "missing" / "out.txt").string() + "'");
    fs::create_directory(dir_ / "folder");
    write_bytes(dir_ / "folder" / "inside.txt", "keep me");
    EXPECT_EQ(error_of([&] { write_bytes_atomic(dir_ / "folder", "new", COMMAND_LINE); }),
              "[Errno 21] Is a directory: '" + (dir_ / "folder").string() + "'");
    EXPECT_THROW(write_text_atomic(dir_ / "folder", "new"), kelvara::core::OSError);
    EXPECT_EQ(read_file(dir_ / "folder" / "inside.txt"), "keep me");
    // A parent that is a file fails before anything is staged.
    write_bytes(dir_ / "plain", "x");
    EXPECT_THROW(write_text_atomic(dir_ / "plain" / "doc.kvr", "x"), kelvara::core::OSError);
    EXPECT_EQ(read_file(dir_ / "plain"), "x");
    EXPECT_EQ(names(dir_), (std::vector<std::string>{"folder", "plain"}));
}

TEST_F(AtomicFile, ADeviceOrPipeIsWrittenInPlaceOnlyWhenAskedAndStaysWhatItWas) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Refused by default: renaming over it would replace the node.
    EXPECT_THROW(write_text_atomic(fifo, "x"), kelvara::core::OSError);
    EXPECT_TRUE(fs::is_fifo(fifo));
    // The reading end is open first, so the write neither blocks nor waits.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write_bytes_atomic(fifo, "through the pipe", COMMAND_LINE);
    char buffer[64] = {};
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names(dir_), std::vector<std::string>{"pipe"});

    write_bytes_atomic("/dev/null", "discarded", COMMAND_LINE);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// ---- a signal mid-write ------------------------------------------------------------

void terminate_now(const fs::path&) { ::raise(SIGTERM); }

TEST_F(AtomicFile, ASignalMidWriteRemovesTheTemporaryFileOnceCleanupIsInstalled) {
    const fs::path target = dir_ / "doc.kvr";
    write_bytes(target, "old");
    const auto write_and_die = [&](bool cleanup) {
        if (cleanup) kelvara::core::install_temporary_file_cleanup();
        kelvara::core::detail::set_after_staging_hook(&terminate_now);
        write_text_atomic(target, "new", {.prefix = ".kvr-"});
        std::_Exit(0);  // not reached
    };
    // Without the handlers the killed write leaves its staged file; this is
    // what the cleanup is for.
    EXPECT_EXIT(write_and_die(false), ::testing::KilledBySignal(SIGTERM), "");
    auto left = names(dir_);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".kvr-", 0), 0u) << left[0];
    fs::remove(dir_ / left[0]);

    EXPECT_EXIT(write_and_die(true), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"doc.kvr"});
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(kelvara::core::live_temporary_files(), 0u);
}

// ---- written in chunks -----------------------------------------------------------

TEST_F(AtomicFile, ChunksLandOnlyAtCommitAndAStagedFileIsAllThatExistsMeanwhile) {
    const fs::path target = dir_ / "out";
    write_bytes(target, "old");
    {
        AtomicFileWriter writer(target, COMMAND_LINE);
        writer.write("one ");
        writer.write(std::string(100000, 'x'));
        writer.write(" two");
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(names(dir_).size(), 2u);
        EXPECT_EQ(kelvara::core::live_temporary_files(), 1u);
        writer.commit();
    }
    EXPECT_EQ(read_file(target), "one " + std::string(100000, 'x') + " two");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"out"});
    EXPECT_EQ(kelvara::core::live_temporary_files(), 0u);
}

TEST_F(AtomicFile, AWriterDroppedOrAbortedBeforeCommitLeavesTheTargetAsItWas) {
    const fs::path target = dir_ / "out";
    write_bytes(target, "old");
    {
        AtomicFileWriter writer(target, COMMAND_LINE);
        writer.write("half a run");
    }  // an exception unwinding past the writer
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"out"});

    AtomicFileWriter writer(dir_ / "new", COMMAND_LINE);
    writer.write("x");
    writer.abort();
    EXPECT_EQ(names(dir_), std::vector<std::string>{"out"});
    EXPECT_EQ(kelvara::core::live_temporary_files(), 0u);
    EXPECT_THROW(writer.write("y"), kelvara::core::ValueError);
}

TEST_F(AtomicFile, AWriterKeepsTheModeAndRefusesWhatTheWholeWriteRefuses) {
    const fs::path target = dir_ / "out";
    write_bytes(target, "old");
    fs::permissions(target, fs::perms(0640));
    {
        AtomicFileWriter writer(target, COMMAND_LINE);
        writer.write("new");
        writer.commit();
    }
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_NE(error_of([&] { AtomicFileWriter refused(dir_, COMMAND_LINE); }).find("[Errno 21]"),
              std::string::npos);
    EXPECT_NE(error_of([&] {
                  AtomicFileWriter refused(dir_ / "no" / "f", COMMAND_LINE);
              }).find("[Errno 2]"),
              std::string::npos);
    // A device is written in place, chunk by chunk.
    AtomicFileWriter device("/dev/null", COMMAND_LINE);
    device.write("a");
    device.write("b");
    device.commit();
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(names(dir_), std::vector<std::string>{"out"});
}

void terminate_in_chunks(const fs::path& target) {
    kelvara::core::install_temporary_file_cleanup();
    AtomicFileWriter writer(target, COMMAND_LINE);
    writer.write("new, in part");
    ::raise(SIGTERM);
    std::_Exit(0);  // not reached
}

TEST_F(AtomicFile, ASignalBetweenChunksRemovesTheTemporaryFile) {
    const fs::path target = dir_ / "out";
    write_bytes(target, "old");
    EXPECT_EXIT(terminate_in_chunks(target), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"out"});
    EXPECT_EQ(read_file(target), "old");
}

// ---- the temporary file's name ------------------------------------------------------

std::vector<fs::path> staged_names;
void record_staged(const fs::path& temporary) { staged_names.push_back(temporary.filename()); }

TEST_F(AtomicFile, TheNamesItStagesAreKnownAsItsOwnAndNoOthers) {
    staged_names.clear();
    kelvara::core::detail::set_after_staging_hook(&record_staged);
    for (int i = 0; i < 20; ++i) write_text_atomic(dir_ / "doc.kvr", "x", {.prefix = ".kvr-"});
    write_bytes_atomic(dir_ / "prefs.json", "{}", {.prefix = ".prefs-", .suffix = ".json.tmp"});
    kelvara::core::detail::set_after_staging_hook(nullptr);
    ASSERT_EQ(staged_names.size(), 21u);
    for (std::size_t i = 0; i + 1 < staged_names.size(); ++i) {
        EXPECT_TRUE(kelvara::core::is_temporary_file_name(staged_names[i].string(), ".kvr-"))
            << staged_names[i];
        EXPECT_FALSE(kelvara::core::is_temporary_file_name(staged_names[i].string(), ".tmp-"))
            << staged_names[i];
    }
    EXPECT_TRUE(kelvara::core::is_temporary_file_name(staged_names.back().string(), ".prefs-",
                                                      ".json.tmp"));
    // A staged name changed in any one way is somebody else's file.
    const std::string real = staged_names.front().string();
    const std::string random = real.substr(5, 8);
    struct Case {
        std::string name;
        const char* why;
    };
    const std::vector<Case> others = {
        {".kvr-" + random + "x.tmp", "random part too long"},
        {".kvr-" + random.substr(1) + ".tmp", "random part too short"},
        {".kvr-" + random.substr(0, 7) + "A.tmp", "capital letter"},
        {".kvr-" + random.substr(0, 7) + "-.tmp", "a dash"},
        {".kvr-" + random + ".tmp~", "trailing text"},
        {"x.kvr-" + random + ".tmp", "leading text"},
        {"notes.tmp", "a user's file"},
        {".kvr-" + random, "no suffix"},
    };
    for (const Case& c : others) {
        EXPECT_FALSE(kelvara::core::is_temporary_file_name(c.name, ".kvr-")) << c.why;
    }
}

}  // namespace

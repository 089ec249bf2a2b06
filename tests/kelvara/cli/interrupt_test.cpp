// The command line interrupted while LibreOffice converts a .doc: the real
// program, with a stand-in converter on its PATH that starts two children
// and hangs, ended by each signal it cleans up after. Nothing of the
// conversion may be left: no process, no private folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/processes.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kelvara_test::all_end;
using kelvara_test::none_left_mentioning;
using kelvara_test::PidPipe;
using kelvara_test::processes_mentioning;
using kelvara_test::within;

class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kelvara-cli-interrupt-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Starts the program with PATH and TMPDIR replaced, its output discarded.
pid_t start_program(const std::vector<std::string>& args, const fs::path& bin,
                    const fs::path& tmp) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("PATH=", 0) != 0 && text.rfind("TMPDIR=", 0) != 0) env.push_back(text);
    }
    env.push_back("PATH=" + bin.string());
    env.push_back("TMPDIR=" + tmp.string());
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

TEST(InterruptedConversion, EachCleanupSignalLeavesNoConverterAndNoFolder) {
    const Scratch scratch;
    const fs::path bin = scratch.path() / "bin";
    const fs::path tmp = scratch.path() / "tmp";
    fs::create_directories(bin);
    fs::create_directories(tmp);
    const fs::path doc = scratch.path() / "letter.doc";
    std::ofstream(doc, std::ios::binary) << "legacy bytes";
    PidPipe started_ids(scratch.path() / "pids");
    ASSERT_TRUE(started_ids.ok());
    const std::string to = " >> '" + started_ids.path().string() + "'";
    {
        std::ofstream script(bin / "soffice", std::ios::binary);
        script << "#!/bin/sh\n/bin/sleep 30 &\necho $!" << to << "\n/bin/sleep 30 &\necho $!" << to
               << "\necho $$" << to << "\nwait\n";
    }
    ::chmod((bin / "soffice").c_str(), 0755);

    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        const pid_t program =
            start_program({KELVARA_CLI_PATH, "-f", doc.string(), "-p", "cn_ncb"}, bin, tmp);
        ASSERT_GT(program, 0);
        const std::vector<pid_t> pids = started_ids.next(3, std::chrono::milliseconds(20000));
        const bool started = pids.size() == 3;
        if (!started) ::kill(program, SIGKILL);
        ASSERT_TRUE(started) << signal_number;
        EXPECT_FALSE(fs::is_empty(tmp));
        ASSERT_EQ(::kill(program, signal_number), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(all_end(pids)) << signal_number;
        EXPECT_TRUE(fs::is_empty(tmp)) << signal_number;
    }
}

// The same with LibreOffice itself, when it is installed: its launcher and
// office process must both be gone, and its own scratch files too.
TEST(InterruptedConversion, ARealLibreOfficeEndsWithTheProgram) {
    fs::path bin;
    for (const char* folder : {"/usr/bin", "/usr/local/bin"}) {
        if (::access((fs::path(folder) / "soffice").c_str(), X_OK) == 0) bin = folder;
    }
    if (bin.empty()) {
        GTEST_SKIP() << "LibreOffice (soffice) is not installed; Debian's "
                        "libreoffice-writer-nogui provides it";
    }
    const Scratch scratch;
    const fs::path tmp = scratch.path() / "tmp";
    fs::create_directories(tmp);
    const fs::path doc = scratch.path() / "legacy.doc";
    fs::copy_file(fs::path(KELVARA_TEST_DATA) / "word" / "legacy.doc", doc);
    const pid_t program =
        start_program({KELVARA_CLI_PATH, "-f", doc.string(), "-p", "cn_ncb"}, bin, tmp);
    ASSERT_GT(program, 0);
    // Signalled as soon as the converter runs, well before it could finish.
    std::vector<pid_t> converter;
    const bool seen = within(std::chrono::milliseconds(20000), [&] {
        converter = processes_mentioning(tmp.string());
        return !converter.empty();
    });
    int status = 0;
    if (!seen || ::waitpid(program, &status, WNOHANG) == program) {
        if (!seen) ::kill(program, SIGKILL);
        ::waitpid(program, &status, 0);
        GTEST_SKIP() << "the conversion ended before it could be interrupted";
    }
    // Signalled once the launcher has started the office process too.
    bool ended = false;
    const bool office = within(std::chrono::milliseconds(20000), [&] {
        for (const pid_t pid : processes_mentioning(tmp.string())) {
            if (kelvara_test::read_proc("/proc/" + std::to_string(pid) + "/comm") ==
                "soffice.bin\n")
                return true;
        }
        ended = ::waitpid(program, &status, WNOHANG) == program;
        return ended;
    });
    if (!office || ended) {
        if (!ended) {
            ::kill(program, SIGKILL);
            ::waitpid(program, &status, 0);
        }
        GTEST_SKIP() << "the conversion ended before it could be interrupted";
    }
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    if (WIFEXITED(status)) GTEST_SKIP() << "the conversion ended before the signal";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The converter is ended by the program's signal handling; on a busy
    // machine its exit can take seconds.
    EXPECT_TRUE(none_left_mentioning(tmp.string(), std::chrono::milliseconds(20000)));
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace

// Downloads served by a server the test starts on 127.0.0.1, from ZIP
// archives the test builds itself.
#include "kelvara_ide/core/models/downloader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "support/local_http_server.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = kelvara_ide::core::models;
using kelvara_test::LocalHttpServer;
using kelvara_test::PlannedHttpReply;
using kelvara_test::SeenHttpRequest;
using models::ModelDownloadError;
using models::ModelEntry;
using models::Sources;

struct ZipMember {
    std::string name;
    std::string content;
    bool link = false;
    bool encrypt = false;
    // Unix permission bits stored with the member (0: none stored).
    unsigned mode = 0;
};

// The bytes of a ZIP archive holding `members`, made with the ZIP library.
std::string make_zip(const std::vector<ZipMember>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
    for (const ZipMember& member : members) {
        zip_int64_t index = 0;
        if (!member.name.empty() && member.name.back() == '/') {
            index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* data =
                zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
            index = zip_file_add(archive, member.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        }
        if (index < 0) throw std::runtime_error("zip add " + member.name);
        if (member.link) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        }
        if (member.mode != 0) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFREG | member.mode) << 16);
        }
        if (member.encrypt && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                                      ZIP_EM_AES_256, "secret") != 0) {
            throw std::runtime_error("zip encryption");
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Everything in `folder` whose name begins with one of the temporary
// prefixes.
std::vector<std::string> residue(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".download-") || name.starts_with(".install-") ||
            name.starts_with(".unwrap-") || name.starts_with(".old-")) {
            found.push_back(name);
        }
    }
    return found;
}

// Paths under `folder`, relative, sorted.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class DownloaderTest : public ::testing::Test {
  protected:
    // Serves `files` by path (the request target); anything else is 404.
    void serve(std::map<std::string, PlannedHttpReply> files, int max_requests = 8) {
        files_ = std::move(files);
        server_ = std::make_unique<LocalHttpServer>(
            [this](const SeenHttpRequest& request) {
                const auto found = files_.find(request.target);
                if (found != files_.end()) return found->second;
                return PlannedHttpReply{.status = 404, .reason = "Not Found", .body = "no"};
            },
            max_requests, std::chrono::seconds(30));
    }
    std::string url(const std::string& path) const { return server_->base_url() + path; }

    ModelEntry entry(const std::string& bytes,
                     std::vector<std::pair<std::string, std::string>> urls) const {
        return ModelEntry{.name = "demo",
                          .size_bytes = static_cast<std::int64_t>(bytes.size()),
                          .sha256 = kelvara::core::sha256_hex(bytes),
                          .urls = std::move(urls)};
    }

    kelvara_test::ScratchDir scratch_{"model_download"};
    fs::path models_ = scratch_.path() / "models";
    fs::path dest_ = models_ / "demo";
    std::map<std::string, PlannedHttpReply> files_;
    std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(DownloaderTest, AnArchiveIsVerifiedUnwrappedAndInstalledWithProgress) {
    const std::string zip = make_zip({{"m/", ""}, {"m/a.txt", "alpha"}, {"m/sub/b.bin", "beta"}});
    serve({{"/m.zip", {.body = zip}}});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    models::download_entry(
        entry(zip, {{"main", url("/m.zip")}}), Sources{.primary = "main"}, dest_,
        [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(tree(dest_), (std::vector<std::string>{"a.txt", "sub", "sub/b.bin"}));
    EXPECT_EQ(read_file(dest_ / "a.txt"), "alpha");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair<std::uint64_t>(zip.size(), zip.size()));
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, SetIdBitsAreDroppedFromExtractedFiles) {
    const std::string zip = make_zip({{.name = "tool", .content = "#!", .mode = 06755},
                                      {.name = "plain", .content = "p", .mode = 0444}});
    serve({{"/m.zip", {.body = zip}}});
    models::download_entry(entry(zip, {{"main", url("/m.zip")}}), Sources{.primary = "main"},
                           dest_);
    struct stat tool {};
    ASSERT_EQ(::lstat((dest_ / "tool").c_str(), &tool), 0);
    EXPECT_EQ(tool.st_mode & 07777, 0755U);
    struct stat plain {};
    ASSERT_EQ(::lstat((dest_ / "plain").c_str(), &plain), 0);
    EXPECT_EQ(plain.st_mode & 07777, 0644U);  // the owner can always write
}

TEST_F(DownloaderTest, ANewInstallReplacesTheOldOneWholly) {
    write_file(dest_ / "stale.txt", "old");
    const std::string zip = make_zip({{"one.txt", "1"}, {"two/", ""}});
    serve({{"/m.zip", {.body = zip}}});
    models::download_entry(entry(zip, {{"main", url("/m.zip")}}), Sources{.primary = "main"},
                           dest_);
    EXPECT_EQ(tree(dest_), (std::vector<std::string>{"one.txt", "two"}));
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, APrimaryThatFailsFallsBackAndTheFailureIsNotReported) {
    const std::string zip = make_zip({{"x.txt", "x"}});
    serve({{"/good.zip", {.body = zip}}});
    models::download_entry(entry(zip, {{"a", url("/missing.zip")}, {"b", url("/good.zip")}}),
                           Sources{.primary = "a", .fallback = {"b"}}, dest_);
    EXPECT_EQ(read_file(dest_ / "x.txt"), "x");
    EXPECT_EQ(server_->request_count(), 2U);
}

TEST_F(DownloaderTest, EveryFailureIsListedInTryOrderAndNothingIsInstalled) {
    write_file(dest_ / "kept.txt", "previous");
    const std::string zip = make_zip({{"x.txt", "x"}});
    serve({{"/bad.zip", {.body = make_zip({{"x.txt", "y"}})}}});
    ModelEntry e = entry(
        zip, {{"a", url("/missing.zip")}, {"b", url("/bad.zip")}, {"c", "ftp://127.0.0.1/x.zip"}});
    try {
        models::download_entry(e, Sources{.primary = "a", .fallback = {"skipped", "b", "c"}},
                               dest_);
        FAIL() << "no error";
    } catch (const ModelDownloadError& error) {
        const std::string text = error.what();
        EXPECT_TRUE(
            text.starts_with("all sources failed for model 'demo': a: network error: HTTP "
                             "status 404; b: sha256 mismatch: expected " +
                             e.sha256 + ", got "))
            << text;
        EXPECT_NE(text.find("; c: model URL must use http or https (got ftp): "
                            "'ftp://127.0.0.1/x.zip'"),
                  std::string::npos)
            << text;
        ASSERT_EQ(error.per_source().size(), 3U);
        EXPECT_EQ(error.per_source()[0].first, "a");
        EXPECT_EQ(error.per_source()[2].first, "c");
    }
    EXPECT_EQ(tree(dest_), std::vector<std::string>{"kept.txt"});
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, AnEntryWithoutAnyMatchingSourceCreatesNothing) {
    ModelEntry e = entry("x", {{"elsewhere", "http://127.0.0.1:9/x.zip"}});
    try {
        models::download_entry(e, Sources{.primary = "main"}, dest_);
        FAIL() << "no error";
    } catch (const ModelDownloadError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "all sources failed for model 'demo': no sources matched");
        EXPECT_TRUE(error.per_source().empty());
    }
    EXPECT_FALSE(fs::exists(models_));
}

TEST_F(DownloaderTest, UnsafeArchivesAreRefusedBeforeAnythingIsExtracted) {
    struct Case {
        std::vector<ZipMember> members;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"ok.txt", "1"}, {"../x", "evil"}}, "unsafe zip member escapes install dir: '../x'"},
        {{{"a/../../x", "evil"}}, "unsafe zip member escapes install dir: 'a/../../x'"},
        {{{"/etc/x", "evil"}}, "unsafe zip member escapes install dir: '/etc/x'"},
        {{{"C:/x", "evil"}}, "unsafe zip member escapes install dir: 'C:/x'"},
        {{{"a\\b", "evil"}}, "unsafe zip member 'a\\\\b': backslash in name"},
        {{{"ok.txt", "1"}, {"link", "/etc/passwd", true}},
         "unsafe zip member 'link': symbolic link"},
        {{{"ok.txt", "1"}, {.name = "locked.txt", .content = "x", .encrypt = true}},
         "unsafe zip member 'locked.txt': encrypted"},
    };
    write_file(dest_ / "kept.txt", "previous");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string zip = make_zip(cases[i].members);
        const std::string path = std::string("/case").append(std::to_string(i)).append(".zip");
        serve({{path, {.body = zip}}});
        try {
            models::download_entry(entry(zip, {{"main", url(path)}}), Sources{.primary = "main"},
                                   dest_);
            ADD_FAILURE() << "case " << i << " installed";
        } catch (const ModelDownloadError& error) {
            EXPECT_EQ(error.per_source().at(0).second, cases[i].message) << "case " << i;
        }
        EXPECT_EQ(tree(dest_), std::vector<std::string>{"kept.txt"}) << "case " << i;
        EXPECT_TRUE(residue(models_).empty()) << "case " << i;
        EXPECT_FALSE(fs::exists(models_ / "x")) << "case " << i;
    }
}

TEST_F(DownloaderTest, AnArchiveWithTooManyMembersIsRefused) {
    std::vector<ZipMember> members;
    for (std::int64_t i = 0; i <= models::MAX_ARCHIVE_ENTRIES; ++i) {
        members.push_back({.name = 'f' + std::to_string(i), .content = ""});
    }
    const std::string zip = make_zip(members);
    serve({{"/many.zip", {.body = zip}}});
    try {
        models::download_entry(entry(zip, {{"main", url("/many.zip")}}), Sources{.primary = "main"},
                               dest_);
        FAIL() << "installed";
    } catch (const ModelDownloadError& error) {
        const std::string source = url("/many.zip");
        EXPECT_EQ(error.per_source().at(0).second,
                  "bad zip from " + source + ": more than 20000 members");
    }
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, ABodyLongerThanTheCatalogueSaysIsRefused) {
    const std::string zip = make_zip({{"x.txt", "x"}});
    serve({{"/big.zip", {.filler_bytes = 4u * 1024u * 1024u}}});
    ModelEntry e = entry(zip, {{"main", url("/big.zip")}});
    EXPECT_THROW(models::download_entry(e, Sources{.primary = "main"}, dest_), ModelDownloadError);
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, AStalledTransferEndsWithinTheTimeBudget) {
    const std::string zip = make_zip({{"x.txt", "x"}});
    serve({{"/slow.zip", {.body = zip, .stall_after_headers = std::chrono::seconds(20)}}});
    const auto start = std::chrono::steady_clock::now();
    try {
        models::download_entry(entry(zip, {{"main", url("/slow.zip")}}), Sources{.primary = "main"},
                               dest_, {}, {.time_budget = std::chrono::milliseconds(800)});
        FAIL() << "no error";
    } catch (const ModelDownloadError& error) {
        EXPECT_NE(std::string(error.what()).find("network error"), std::string::npos)
            << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, TheCancelFlagStopsAWaitingTransferAtOnceAndKeepsTheOldInstall) {
    write_file(dest_ / "kept.txt", "previous");
    const std::string zip = make_zip({{"x.txt", "x"}});
    serve({{"/slow.zip", {.body = zip, .stall_after_headers = std::chrono::seconds(20)}},
           {"/fallback.zip", {.body = zip}}});
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Once the transfer waits on the server, however late it starts.
        server_->wait_for_requests(1, std::chrono::seconds(10));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(models::download_entry(
                     entry(zip, {{"main", url("/slow.zip")}, {"b", url("/fallback.zip")}}),
                     Sources{.primary = "main", .fallback = {"b"}}, dest_, {}, {.cancel = &cancel}),
                 models::ModelDownloadCancelled);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(server_->request_count(), 1U);  // no further source
    EXPECT_EQ(tree(dest_), std::vector<std::string>{"kept.txt"});
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, AnExceptionFromTheProgressCallbackLeavesAtOnce) {
    const std::string big(3u * 1024u * 1024u, 'z');
    serve({{"/big.bin", {.body = big}}, {"/other.bin", {.body = big}}});
    struct Stop {};
    EXPECT_THROW(
        models::download_entry(entry(big, {{"a", url("/big.bin")}, {"b", url("/other.bin")}}),
                               Sources{.primary = "a", .fallback = {"b"}}, dest_,
                               [](std::uint64_t, std::uint64_t) { throw Stop{}; }),
        Stop);
    EXPECT_EQ(server_->request_count(), 1U);
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_TRUE(residue(models_).empty());
}

TEST_F(DownloaderTest, ASingleFileIsPlacedUnderItsNameAndBadNamesAreRefused) {
    const std::string bytes = "weights";
    serve({{"/dir/model.bin?v=2", {.body = bytes}},
           {"/a:b", {.body = bytes}},
           {"/", {.body = bytes}}});
    models::download_entry(entry(bytes, {{"main", url("/dir/model.bin?v=2")}}),
                           Sources{.primary = "main"}, dest_);
    EXPECT_EQ(tree(dest_), std::vector<std::string>{"model.bin"});
    for (const char* path : {"/a:b", "/"}) {
        try {
            models::download_entry(entry(bytes, {{"main", url(path)}}), Sources{.primary = "main"},
                                   dest_);
            ADD_FAILURE() << path;
        } catch (const ModelDownloadError& error) {
            EXPECT_EQ(error.per_source().at(0).second,
                      "unsafe model filename from url '" + url(path) + "'");
        }
    }
    EXPECT_EQ(tree(dest_), std::vector<std::string>{"model.bin"});
}

TEST_F(DownloaderTest, RedirectsAreFollowedOnlyToTheWebAndOnlyAFew) {
    const std::string zip = make_zip({{"x.txt", "x"}});
    PlannedHttpReply to_good{
        .status = 302, .reason = "Found", .headers = {{"Location", "/real.zip"}}};
    PlannedHttpReply to_ftp{
        .status = 301, .reason = "Moved", .headers = {{"Location", "ftp://h/x.zip"}}};
    PlannedHttpReply loop{.status = 302, .reason = "Found", .headers = {{"Location", "/loop.zip"}}};
    serve({{"/moved.zip", to_good},
           {"/real.zip", {.body = zip}},
           {"/ftp.zip", to_ftp},
           {"/loop.zip", loop}},
          16);
    models::download_entry(entry(zip, {{"main", url("/moved.zip")}}), Sources{.primary = "main"},
                           dest_);
    EXPECT_EQ(read_file(dest_ / "x.txt"), "x");
    for (const char* path : {"/ftp.zip", "/loop.zip"}) {
        try {
            models::download_entry(entry(zip, {{"main", url(path)}}), Sources{.primary = "main"},
                                   dest_);
            ADD_FAILURE() << path;
        } catch (const ModelDownloadError& error) {
            EXPECT_TRUE(error.per_source().at(0).second.starts_with("network error: ")) << path;
        }
    }
}

TEST(DownloadResidue, OldResidueIsSweptFreshResidueAndOtherFilesStay) {
    kelvara_test::ScratchDir scratch("model_residue");
    const fs::path folder = scratch.path();
    for (const char* name :
         {".download-old", ".install-old", ".old-old", ".download-new", "keep"}) {
        write_file(folder / name / "f", "x");
    }
    fs::path target = folder / "outside";
    write_file(target / "precious", "y");
    fs::create_directory_symlink(target, folder / ".old-link");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(5);
    for (const char* name : {".download-old", ".install-old", ".old-old"}) {
        fs::last_write_time(folder / name, long_ago);
    }
    struct timespec times[2] = {{0, 0}, {0, 0}};
    utimensat(AT_FDCWD, (folder / ".old-link").c_str(), times, AT_SYMLINK_NOFOLLOW);
    models::sweep_residue(folder, std::chrono::hours(1));
    EXPECT_EQ(tree(folder), (std::vector<std::string>{".download-new", ".download-new/f", "keep",
                                                      "keep/f", "outside", "outside/precious"}));
}

TEST(DownloadResidue, RemovingATreeNeverFollowsALink) {
    kelvara_test::ScratchDir scratch("model_remove");
    write_file(scratch.path() / "outside" / "precious", "y");
    write_file(scratch.path() / "model" / "a", "x");
    fs::create_directory_symlink(scratch.path() / "outside", scratch.path() / "model" / "link");
    EXPECT_TRUE(models::remove_tree(scratch.path() / "model"));
    EXPECT_TRUE(fs::exists(scratch.path() / "outside" / "precious"));
    EXPECT_TRUE(models::remove_tree(scratch.path() / "nothing"));
}

}  // namespace

// The update file downloader against a server on 127.0.0.1: cache hits,
// retries with their waits, the size guard, digest refusals, progress,
// cancellation (while streaming and while waiting), the time budget, and
// the escaping of request URLs.
#include "kelvara_ide/updates/downloader.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "support/local_http_server.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kelvara_ide::updates;
using Clock = std::chrono::steady_clock;
using kelvara_test::PlannedHttpReply;
using kelvara_test::SeenHttpRequest;

const std::string BODY = "hello, release";

up::UpdateFile file_for(const std::string& url, const std::string& body = BODY,
                        std::int64_t size = -1) {
    return up::UpdateFile{.path = "kelvara/resources/a.json",
                          .sha256 = kelvara::core::sha256_hex(body),
                          .size = size < 0 ? static_cast<std::int64_t>(body.size()) : size,
                          .url = url,
                          .category = up::UpdateCategory::data,
                          .restart_required = false};
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files in the folder other than final files.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().extension() != ".bin") out.push_back(item.path().filename().string());
    }
    return out;
}

struct Progress {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    up::ProgressCallback callback() {
        return [this](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
    }
};

template <class E>
std::string message_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const E& error) {
        return error.what();
    }
    return "(no error of the expected kind)";
}

std::string cause_message(const std::exception& error) {
    const std::exception_ptr cause = kelvara::core::cause_of(error);
    if (!cause) return "(no cause)";
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& inner) {
        return inner.what();
    }
    return "(not an exception)";
}

TEST(UpdateDownloader, FetchesProvesAndRenames) {
    kelvara_test::ScratchDir dir("update_dl");
    kelvara_test::LocalHttpServer server(
        [](const SeenHttpRequest&) { return PlannedHttpReply{.body = BODY}; }, 2);
    const up::UpdateFile file = file_for(server.base_url() + "/files/a b/\xC3\xA9.json?q=\xC3\xBC");
    Progress progress;
    const fs::path cache = dir.path() / "cache";
    const fs::path got = up::download_to_cache(file, cache, {.on_progress = progress.callback()});
    EXPECT_EQ(got, cache / (file.sha256 + ".bin"));
    EXPECT_EQ(read_all(got), BODY);
    EXPECT_TRUE(leftovers(cache).empty());
    ASSERT_EQ(server.request_count(), 1u);
    const SeenHttpRequest request = server.requests()[0];
    EXPECT_EQ(request.target, "/files/a%20b/%C3%A9.json?q=%C3%BC");
    EXPECT_EQ(request.header("User-Agent"), "KelvaraStudio-updater/1.0");
    ASSERT_GE(progress.calls.size(), 2u);
    const auto size = static_cast<std::int64_t>(BODY.size());
    EXPECT_EQ(progress.calls.front(), std::make_pair(std::int64_t{0}, size));
    EXPECT_EQ(progress.calls.back(), std::make_pair(size, size));

    // Present and matching: no request at all, one report, even for a URL
    // that would be refused.
    up::UpdateFile cached = file;
    cached.url = "ftp://elsewhere/a";
    Progress again;
    EXPECT_EQ(up::download_to_cache(cached, cache, {.on_progress = again.callback()}), got);
    EXPECT_EQ(again.calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{size, size}}));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(UpdateDownloader, AnEmptyFileIsAFileToo) {
    kelvara_test::ScratchDir dir("update_dl");
    kelvara_test::LocalHttpServer server([](const SeenHttpRequest&) { return PlannedHttpReply{}; },
                                         2);
    Progress progress;
    const fs::path got = up::download_to_cache(file_for(server.base_url() + "/empty", ""),
                                               dir.path(), {.on_progress = progress.callback()});
    EXPECT_TRUE(fs::exists(got));
    EXPECT_EQ(fs::file_size(got), 0u);
    EXPECT_EQ(progress.calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(UpdateDownloader, AStaleFinalFileIsReplacedAndOldPartialsGo) {
    kelvara_test::ScratchDir dir("update_dl");
    kelvara_test::LocalHttpServer server(
        [](const SeenHttpRequest&) { return PlannedHttpReply{.body = BODY}; }, 2);
    const up::UpdateFile file = file_for(server.base_url() + "/a");
    const fs::path final_path = dir.path() / (file.sha256 + ".bin");
    const fs::path old_partial = dir.path() / (file.sha256 + ".partial-abc123");
    std::ofstream(final_path) << "damaged";
    std::ofstream(old_partial) << "half";
    fs::last_write_time(old_partial, fs::file_time_type::clock::now() - std::chrono::hours(2));
    up::download_to_cache(file, dir.path());
    EXPECT_EQ(read_all(final_path), BODY);
    EXPECT_FALSE(fs::exists(old_partial));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(UpdateDownloader, RefusedBeforeAnyRequest) {
    kelvara_test::ScratchDir dir("update_dl");
    struct Case {
        std::string url;
        std::string sha256;
        std::string message;
    };
    const std::string good = kelvara::core::sha256_hex(BODY);
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {"ftp://h/a", good, "update URL must use http or https (got ftp): 'ftp://h/a'"},
        {"files/a", good, "update URL must use http or https (got (no scheme)): 'files/a'"},
        // The digest names files: only 64 lower-case hex digits may.
        {"http://127.0.0.1:9/a", upper,
         "invalid sha256 '" + upper + "' (need 64 lower-case hex chars) for http://127.0.0.1:9/a"},
        {"http://127.0.0.1:9/a", "../../x",
         "invalid sha256 '../../x' (need 64 lower-case hex chars) for http://127.0.0.1:9/a"},
    };
    for (const Case& c : cases) {
        up::UpdateFile file = file_for(c.url);
        file.sha256 = c.sha256;
        EXPECT_EQ(message_of<up::DownloadError>([&] { up::download_to_cache(file, dir.path()); }),
                  c.message);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(UpdateDownloader, FailingAttemptsAreRetriedWithGrowingWaits) {
    kelvara_test::ScratchDir dir("update_dl");
    kelvara_test::LocalHttpServer server(
        [](const SeenHttpRequest&) {
            return PlannedHttpReply{404, "Not Found"};
        },
        4);
    const up::UpdateFile file = file_for(server.base_url() + "/missing");
    kelvara_test::QtLogCapture log("kelvara_ide.updates.downloader", true);
    const auto start = Clock::now();
    try {
        up::download_to_cache(file, dir.path());
        ADD_FAILURE() << "no failure";
    } catch (const up::HashMismatchError&) {
        ADD_FAILURE() << "wrong kind";
    } catch (const up::DownloadError& error) {
        EXPECT_STREQ(error.what(), ("download failed after 3 attempts: " + file.url).c_str());
        EXPECT_EQ(cause_message(error), "HTTP status 404 for " + file.url);
    }
    const auto spent = Clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(2900));  // 1 s + 2 s
    EXPECT_LT(spent, std::chrono::milliseconds(8000));
    EXPECT_EQ(server.request_count(), 3u);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0],
              "download attempt 1/3 failed for " + file.url + ": HTTP status 404 for " + file.url);
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // One attempt, no wait.
    const auto one = Clock::now();
    EXPECT_EQ(message_of<up::DownloadError>(
                  [&] { up::download_to_cache(file, dir.path(), {.max_retries = 1}); }),
              "download failed after 1 attempts: " + file.url);
    EXPECT_LT(Clock::now() - one, std::chrono::milliseconds(900));
}

TEST(UpdateDownloader, BodiesThatBreakTheRecord) {
    kelvara_test::ScratchDir dir("update_dl");
    struct Case {
        std::string name;
        PlannedHttpReply reply;
        std::int64_t size;
        bool mismatch;  // HashMismatchError, else a failure after one attempt
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"longer than declared, announced",
         {.body = BODY + "!"},
         0,
         false,
         ": response exceeds declared size " + std::to_string(BODY.size())},
        {"longer than declared, no length",
         {.body = BODY + "!", .no_length = true},
         0,
         false,
         ": response exceeds declared size " + std::to_string(BODY.size())},
        {"short without a transport error", {.body = "hello"}, 0, true, ""},
        {"other bytes", {.body = std::string(BODY.size(), 'x')}, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvara_test::LocalHttpServer server([&](const SeenHttpRequest&) { return c.reply; }, 2);
        const up::UpdateFile file = file_for(server.base_url() + "/a");
        try {
            up::download_to_cache(file, dir.path(), {.max_retries = 1});
            ADD_FAILURE() << "no failure";
        } catch (const up::HashMismatchError& error) {
            EXPECT_TRUE(c.mismatch);
            const std::string got = kelvara::core::sha256_hex(c.reply.body);
            EXPECT_EQ(std::string(error.what()), "sha256 mismatch for " + file.url + ": got " +
                                                     got + ", expected " + file.sha256);
        } catch (const up::DownloadError& error) {
            EXPECT_FALSE(c.mismatch);
            EXPECT_EQ(cause_message(error), file.url + c.detail);
        }
        EXPECT_EQ(server.request_count(), 1u);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(UpdateDownloader, ProgressWithoutALengthAndAcrossRetries) {
    kelvara_test::ScratchDir dir("update_dl");
    {
        kelvara_test::LocalHttpServer server(
            [](const SeenHttpRequest&) {
                return PlannedHttpReply{.body = BODY, .no_length = true};
            },
            2);
        Progress progress;
        up::download_to_cache(file_for(server.base_url() + "/a"), dir.path() / "one",
                              {.on_progress = progress.callback()});
        ASSERT_GE(progress.calls.size(), 2u);
        for (const auto& [done, total] : progress.calls) EXPECT_EQ(total, 0);
        EXPECT_EQ(progress.calls.back().first, static_cast<std::int64_t>(BODY.size()));
    }
    {
        // The first answer is cut short after its head; the retry reports
        // from zero again.
        std::atomic<int> served{0};
        kelvara_test::LocalHttpServer server(
            [&](const SeenHttpRequest&) {
                return served++ == 0 ? PlannedHttpReply{.body = "hel", .cut_short = true}
                                     : PlannedHttpReply{.body = BODY};
            },
            3);
        Progress progress;
        up::download_to_cache(file_for(server.base_url() + "/a", BODY, 1000), dir.path() / "two",
                              {.on_progress = progress.callback()});
        EXPECT_EQ(server.request_count(), 2u);
        const auto zero_reports = std::count_if(progress.calls.begin(), progress.calls.end(),
                                                [](const auto& call) { return call.first == 0; });
        EXPECT_EQ(zero_reports, 2);
        EXPECT_EQ(progress.calls.front(), std::make_pair(std::int64_t{0}, std::int64_t{103}));
        EXPECT_EQ(progress.calls.back(), std::make_pair(static_cast<std::int64_t>(BODY.size()),
                                                        static_cast<std::int64_t>(BODY.size())));
    }
}

TEST(UpdateDownloader, Cancelling) {
    kelvara_test::ScratchDir dir("update_dl");
    {
        // While the body streams: the next piece is not read.
        kelvara_test::LocalHttpServer server(
            [](const SeenHttpRequest&) {
                return PlannedHttpReply{.filler_bytes = 4u << 20,
                                        .piece_pause = std::chrono::milliseconds(20)};
            },
            2);
        up::CancelEvent cancel;
        up::UpdateFile file = file_for(server.base_url() + "/big", BODY, 8 << 20);
        std::int64_t last = 0;
        const std::string message = message_of<up::DownloadCancelled>([&] {
            up::download_to_cache(file, dir.path(),
                                  {.on_progress =
                                       [&](std::int64_t done, std::int64_t) {
                                           last = done;
                                           if (done > 0) cancel.set();
                                       },
                                   .cancel_event = &cancel});
        });
        EXPECT_EQ(message, "download cancelled by caller");
        EXPECT_LT(last, 1 << 20);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    {
        // During the wait after a failed attempt: at once, naming the attempt
        // that would have followed.
        kelvara_test::LocalHttpServer server(
            [](const SeenHttpRequest&) {
                return PlannedHttpReply{500, "Server Error"};
            },
            3);
        up::CancelEvent cancel;
        // The downloader logs a failed attempt just before it waits out its
        // back-off; the line comes on the downloading thread.
        kelvara_test::QtLogCapture failed("kelvara_ide.updates.downloader", true);
        std::thread canceller([&] {
            EXPECT_TRUE(failed.wait_for_line("download attempt ", std::chrono::seconds(20)));
            cancel.set();
        });
        const auto start = Clock::now();
        const std::string message = message_of<up::DownloadCancelled>([&] {
            up::download_to_cache(file_for(server.base_url() + "/a"), dir.path(),
                                  {.cancel_event = &cancel});
        });
        canceller.join();
        EXPECT_EQ(message, "cancelled during back-off before retry 2");
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
        EXPECT_EQ(server.request_count(), 1u);
    }
    {
        // Set before the call: no request.
        up::CancelEvent cancel;
        cancel.set();
        EXPECT_EQ(message_of<up::DownloadCancelled>([&] {
                      up::download_to_cache(file_for("http://127.0.0.1:9/a"), dir.path(),
                                            {.cancel_event = &cancel});
                  }),
                  "download cancelled by caller");
    }
}

TEST(UpdateDownloader, TheWholeCallHasABudget) {
    kelvara_test::ScratchDir dir("update_dl");
    kelvara_test::LocalHttpServer server(
        [](const SeenHttpRequest&) {
            return PlannedHttpReply{.body = BODY,
                                    .stall_after_headers = std::chrono::milliseconds(3000)};
        },
        2);
    const up::UpdateFile file = file_for(server.base_url() + "/slow");
    const auto start = Clock::now();
    const std::string message = message_of<up::DownloadTimeout>(
        [&] { up::download_to_cache(file, dir.path(), {.total_timeout = 0.5}); });
    EXPECT_EQ(message, file.url + ": total download timeout elapsed");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_NE(message_of<up::DownloadTimeout>(
                  [&] { up::download_to_cache(file, dir.path(), {.total_timeout = 0.0}); }),
              "(no error of the expected kind)");
}

TEST(UpdateDownloader, RedirectsAreFollowedToWebUrlsOnly) {
    kelvara_test::ScratchDir dir("update_dl");
    kelvara_test::LocalHttpServer server(
        [](const SeenHttpRequest& request) {
            if (request.target == "/old/a")
                return PlannedHttpReply{
                    .status = 302, .reason = "Found", .headers = {{"Location", "../new/a"}}};
            if (request.target == "/away")
                return PlannedHttpReply{
                    .status = 301, .reason = "Moved", .headers = {{"Location", "ftp://h/a"}}};
            if (request.target == "/loop")
                return PlannedHttpReply{
                    .status = 302, .reason = "Found", .headers = {{"Location", "/loop"}}};
            return PlannedHttpReply{.body = BODY};
        },
        12);
    const fs::path got = up::download_to_cache(file_for(server.base_url() + "/old/a"), dir.path());
    EXPECT_EQ(read_all(got), BODY);
    EXPECT_EQ(server.requests().back().target, "/new/a");
    try {
        up::download_to_cache(file_for(server.base_url() + "/away", "other"), dir.path(),
                              {.max_retries = 1});
        ADD_FAILURE() << "followed a redirect to ftp";
    } catch (const up::DownloadError& error) {
        EXPECT_EQ(cause_message(error), "update URL must use http or https (got ftp): 'ftp://h/a'");
    }
    try {
        up::download_to_cache(file_for(server.base_url() + "/loop", "third"), dir.path(),
                              {.max_retries = 1});
        ADD_FAILURE() << "followed redirects without end";
    } catch (const up::DownloadError& error) {
        EXPECT_EQ(cause_message(error),
                  "HTTP status 302 for " + server.base_url() + "/loop after too many redirects");
    }
    EXPECT_EQ(server.request_count(), 9u);  // 2 + 1 + 6
}

TEST(UpdateDownloader, RequestUrlsAreAscii) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/a b/\xC3\xA9", "https://h/a%20b/%C3%A9"},
        {"https://h/p?q=\xC3\xBC&x=1", "https://h/p?q=%C3%BC&x=1"},
        {"https://h/a%20b", "https://h/a%20b"},
        {"https://h/a#fr \xC3\xA9", "https://h/a#fr \xC3\xA9"},
        {"https://h/a?", "https://h/a"},
        {"https://h/x?a=b?c", "https://h/x?a=b?c"},
        {"https://h/\xE4\xB8\xAD.json", "https://h/%E4%B8%AD.json"},
        {"HTTPS://H:8443/a\"b", "HTTPS://H:8443/a%22b"},
    };
    for (const auto& [url, safe] : cases) EXPECT_EQ(up::ascii_safe_url(url), safe) << url;
}

}  // namespace

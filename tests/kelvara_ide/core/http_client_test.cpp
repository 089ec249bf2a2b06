#include "kelvara_ide/core/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/local_http_server.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kelvara_ide::core::HttpAbortedError;
using kelvara_ide::core::HttpBodyTooLargeError;
using kelvara_ide::core::HttpClient;
using kelvara_ide::core::HttpConnectionError;
using kelvara_ide::core::HttpPeerNotLocalError;
using kelvara_ide::core::HttpProgress;
using kelvara_ide::core::HttpRequestOptions;
using kelvara_ide::core::HttpRequestRefused;
using kelvara_ide::core::HttpTimeoutError;
using kelvara_test::LocalHttpServer;
using kelvara_test::PlannedHttpReply;
using kelvara_test::SeenHttpRequest;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has_temp_files(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".download-", 0) == 0) return true;
    }
    return false;
}

TEST(HttpClient, PostsTheBodyAndHeadersAndReturnsEveryStatus) {
    LocalHttpServer server([](const SeenHttpRequest& request) {
        if (request.target == "/missing") {
            return PlannedHttpReply{.status = 404, .reason = "Not Found", .body = "no such thing"};
        }
        return PlannedHttpReply{.headers = {{"X-Answer", "42"}}, .body = "got " + request.body};
    });
    const HttpClient client;
    const auto reply =
        client.post(server.base_url() + "/echo",
                    {{"Content-Type", "application/json"}, {"X-Extra", "one"}}, R"({"a": 1})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"(got {"a": 1})");
    bool saw_answer = false;
    for (const auto& [name, value] : reply.headers) {
        if (name == "X-Answer" && value == "42") saw_answer = true;
    }
    EXPECT_TRUE(saw_answer);

    const auto missing = client.post(server.base_url() + "/missing", {}, "x");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no such thing");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/echo");
    EXPECT_EQ(seen[0].body, R"({"a": 1})");
    EXPECT_EQ(seen[0].header("X-Extra"), "one");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "Kelvara");
    EXPECT_FALSE(seen[0].has_header("Expect"));
}

TEST(HttpClient, NeverFollowsARedirect) {
    LocalHttpServer server([](const SeenHttpRequest& request) {
        if (request.target == "/moved") {
            return PlannedHttpReply{.status = 302,
                                    .reason = "Found",
                                    .headers = {{"Location", "/elsewhere"}},
                                    .body = "moved"};
        }
        return PlannedHttpReply{.body = "followed"};
    });
    const HttpClient client;
    const auto reply =
        client.post(server.base_url() + "/moved", {{"Authorization", "Bearer k"}}, "secret body");
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.body, "moved");
    const auto get = client.get(server.base_url() + "/moved");
    EXPECT_EQ(get.status, 302);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(HttpClient, RefusesUnsafeRequestsBeforeSendingAnything) {
    LocalHttpServer server([](const SeenHttpRequest&) { return PlannedHttpReply{}; });
    const HttpClient client;
    const std::string url = server.base_url() + "/x";
    const std::string authority = url.substr(7);
    EXPECT_THROW(client.get("ftp://" + authority), HttpRequestRefused);
    EXPECT_THROW(client.get("file:///etc/passwd"), HttpRequestRefused);
    EXPECT_THROW(client.get("http://user:pw@" + authority), HttpRequestRefused);
    EXPECT_THROW(client.post(url, {{"X-Bad", "a\r\nInjected: yes"}}, ""), HttpRequestRefused);
    EXPECT_THROW(client.post(url, {{"X-Bad", "a\nb"}}, ""), HttpRequestRefused);
    EXPECT_THROW(client.post(url, {{"Bad Name", "v"}}, ""), HttpRequestRefused);
    EXPECT_THROW(client.get(url + "\r\nX: y"), HttpRequestRefused);
    EXPECT_THROW(client.get("http://[::1/x"), HttpRequestRefused);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, TimesOutOnASlowAnswerAndOnASilence) {
    LocalHttpServer server([](const SeenHttpRequest& request) {
        if (request.target == "/slow") return PlannedHttpReply{.body = "late", .delay = 8s};
        return PlannedHttpReply{.body = "late body", .stall_after_headers = 3s};
    });
    const HttpClient client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.get(server.base_url() + "/slow", {}, {.total_timeout = 300ms}),
                 HttpTimeoutError);
    EXPECT_THROW(client.get(server.base_url() + "/stall", {}, {.idle_timeout = 300ms}),
                 HttpTimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
}

TEST(HttpClient, FailsOnABodyOverTheCapWithOrWithoutALength) {
    LocalHttpServer server([](const SeenHttpRequest& request) {
        if (request.target == "/huge") return PlannedHttpReply{.filler_bytes = 9u << 20};
        return PlannedHttpReply{.body = std::string(2000, 'y')};
    });
    const HttpClient client;
    EXPECT_THROW(client.get(server.base_url() + "/huge"), HttpBodyTooLargeError);
    EXPECT_THROW(client.get(server.base_url() + "/small", {}, {.max_body_bytes = 1999}),
                 HttpBodyTooLargeError);
    EXPECT_EQ(client.get(server.base_url() + "/small", {}, {.max_body_bytes = 2000}).body.size(),
              2000u);
}

TEST(HttpClient, ReportsADroppedConnectionOrACutBodyAsAConnectionFailure) {
    LocalHttpServer server([](const SeenHttpRequest& request) {
        if (request.target == "/drop") return PlannedHttpReply{.drop = true};
        if (request.target == "/cut") return PlannedHttpReply{.body = "part", .cut_short = true};
        return PlannedHttpReply{.body = "plain"};
    });
    const HttpClient client;
    EXPECT_THROW(client.get(server.base_url() + "/drop"), HttpConnectionError);
    EXPECT_THROW(client.get(server.base_url() + "/cut"), HttpConnectionError);
    server.stop();
    // Nobody listens any more.
    EXPECT_THROW(client.get(server.base_url() + "/gone", {}, {.connect_timeout = 2s}),
                 HttpConnectionError);
}

TEST(HttpClient, ATlsHandshakeFailureIsAConnectionFailure) {
    // A listener that answers whatever arrives in plain HTTP: the client's
    // handshake cannot succeed and is never skipped.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread answerer([listener] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char buffer[512];
        ::recv(fd, buffer, sizeof buffer, 0);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    });
    const HttpClient client;
    EXPECT_THROW(client.get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/",
                            {}, {.connect_timeout = 3s, .idle_timeout = 3s}),
                 HttpConnectionError);
    answerer.join();
    ::close(listener);
}

TEST(HttpClient, TheProgressCallbackAndTheCancelFlagStopAnExchange) {
    LocalHttpServer server([](const SeenHttpRequest& request) {
        if (request.target == "/wait") return PlannedHttpReply{.body = "late", .delay = 8s};
        return PlannedHttpReply{.filler_bytes = 3u << 20};
    });
    const HttpClient client;
    std::optional<std::uint64_t> expected;
    EXPECT_THROW(client.get(server.base_url() + "/big", {},
                            {.progress =
                                 [&](const HttpProgress& p) {
                                     if (p.expected_bytes) expected = p.expected_bytes;
                                     return p.received_bytes < (1u << 20);
                                 }}),
                 HttpAbortedError);
    EXPECT_EQ(expected, std::optional<std::uint64_t>(3u << 20));

    std::atomic<bool> cancel{false};
    const std::size_t served_before = server.request_count();
    std::thread canceller([&] {
        // Once the request waits on the server, however late it starts.
        server.wait_for_requests(served_before + 1, 10s);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.get(server.base_url() + "/wait", {}, {.cancel = &cancel}),
                 HttpAbortedError);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_LT(took, 3000ms);
}

TEST(HttpClient, ALocalOnlyExchangeBypassesProxiesAndRefusesOtherAddresses) {
    LocalHttpServer target(
        [](const SeenHttpRequest&) { return PlannedHttpReply{.body = "direct"}; });
    LocalHttpServer proxy(
        [](const SeenHttpRequest&) { return PlannedHttpReply{.body = "proxied"}; });
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    ::setenv("HTTP_PROXY", proxy.base_url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    const HttpClient client;
    const auto reply = client.get(target.base_url() + "/x", {}, {.local_peer_only = true});
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(reply.body, "direct");
    EXPECT_EQ(proxy.request_count(), 0u);
    // Refused as the socket would open, so nothing leaves the machine.
    EXPECT_THROW(client.get("http://100.64.0.1:9/", {}, {.local_peer_only = true}),
                 HttpPeerNotLocalError);
    EXPECT_THROW(client.get("http://[2606:4700::1]:9/", {}, {.local_peer_only = true}),
                 HttpPeerNotLocalError);
}

TEST(HttpClient, DownloadsToAFileOnlyWhenTheWholeBodyArrived) {
    kelvara_test::ScratchDir dir("http_download");
    LocalHttpServer server([](const SeenHttpRequest& request) {
        if (request.target == "/file") return PlannedHttpReply{.body = "model bytes"};
        if (request.target == "/missing") {
            return PlannedHttpReply{.status = 404, .reason = "Not Found", .body = "nope"};
        }
        if (request.target == "/cut") return PlannedHttpReply{.body = "part", .cut_short = true};
        return PlannedHttpReply{.filler_bytes = 4096};
    });
    const HttpClient client;
    const auto target = dir.path() / "model.bin";
    const auto reply = client.get_to_file(server.base_url() + "/file", target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.bytes_written, 11u);
    EXPECT_EQ(read_file(target), "model bytes");

    const auto missing = client.get_to_file(server.base_url() + "/missing", target);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error_body, "nope");
    EXPECT_EQ(read_file(target), "model bytes");

    EXPECT_THROW(client.get_to_file(server.base_url() + "/cut", target), HttpConnectionError);
    EXPECT_THROW(
        client.get_to_file(server.base_url() + "/big", target, {}, {.max_body_bytes = 1000}),
        HttpBodyTooLargeError);
    EXPECT_EQ(read_file(target), "model bytes");
    EXPECT_FALSE(has_temp_files(dir.path()));
}

}  // namespace

#include "kelvara_ide/llm/openai_compatible.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/local_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using kelvara_ide::core::HttpHeaders;
using kelvara_ide::llm::build_openai_compatible_provider;
using kelvara_ide::llm::HttpResponse;
using kelvara_ide::llm::LLMConfigError;
using kelvara_ide::llm::LLMConnectionError;
using kelvara_ide::llm::LLMError;
using kelvara_ide::llm::LLMHTTPError;
using kelvara_ide::llm::LLMRequest;
using kelvara_ide::llm::LLMResponse;
using kelvara_ide::llm::LLMResponseError;
using kelvara_ide::llm::LLMTimeoutError;
using kelvara_ide::llm::LLMUsage;
using kelvara_ide::llm::OpenAICompatibleOptions;
using kelvara_ide::llm::OpenAICompatibleProvider;
namespace detail = kelvara_ide::llm::detail;
using kelvara_test::LocalHttpServer;
using kelvara_test::PlannedHttpReply;
using kelvara_test::SeenHttpRequest;

const std::string OK_BODY =
    R"({"model": "m-1", "choices": [{"message": {"role": "assistant", "content": "hello"},)"
    R"( "finish_reason": "stop"}], "usage": {"prompt_tokens": 3, "completion_tokens": 2,)"
    R"( "total_tokens": 5}})";

LLMRequest one_message(std::string model = {}) {
    return {.messages = {{"user", "hi"}}, .model = std::move(model)};
}

// A substitute transport that records each call and answers as told.
struct Recorder {
    struct Call {
        std::string url;
        HttpHeaders headers;
        std::string body;
        double timeout = 0;
    };
    std::vector<Call> calls;
    HttpResponse answer{.status = 200, .body = OK_BODY};

    kelvara_ide::llm::HttpPost post() {
        return [this](const std::string& url, const HttpHeaders& headers, const std::string& body,
                      double timeout) {
            calls.push_back({url, headers, body, timeout});
            return answer;
        };
    }
};

OpenAICompatibleProvider provider_with(Recorder& recorder,
                                       std::string base_url = "https://x.test/v1",
                                       std::string key = "sk-secret", std::string model = "m") {
    return OpenAICompatibleProvider({.base_url = std::move(base_url),
                                     .api_key = std::move(key),
                                     .default_model = std::move(model),
                                     .http_post = recorder.post()});
}

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const LLMError& error) {
        return error.what();
    }
    return "<no error>";
}

TEST(OpenAICompatible, NormalisesTheBaseUrlAndNeedsNoValidAtConstruction) {
    Recorder recorder;
    auto provider = provider_with(recorder, "https://x.test/v1///");
    EXPECT_EQ(provider.base_url(), "https://x.test/v1");
    EXPECT_EQ(provider.name(), "openai_compatible");
    provider.complete(one_message());
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].url, "https://x.test/v1/chat/completions");

    OpenAICompatibleProvider empty({.base_url = "", .api_key = ""});
    EXPECT_EQ(message_of([&] { empty.complete(one_message("m")); }),
              "provider 'openai_compatible' has no base_url configured");
}

TEST(OpenAICompatible, RefusesBadConfigurationsBeforeSending) {
    struct Case {
        std::string base_url;
        std::string key;
        std::string model;
        std::string message;
    };
    const std::string cleartext_tail =
        "): the API key and document text would be sent unencrypted. Use https for a remote "
        "endpoint (http is allowed only for localhost / LAN addresses): ";
    const std::vector<Case> cases = {
        {"ftp://x.test", "k", "m", "base_url must use http or https (got ftp): 'ftp://x.test'"},
        {"file:///tmp", "k", "m", "base_url must use http or https (got file): 'file:///tmp'"},
        {"localhost:8080", "k", "m",
         "base_url must use http or https (got localhost): 'localhost:8080'"},
        {"127.0.0.1:8080", "k", "m",
         "base_url must use http or https (got (no scheme)): '127.0.0.1:8080'"},
        {"http://example.com", "k", "m",
         "base_url uses cleartext http to a non-local host (example.com" + cleartext_tail +
             "'http://example.com'"},
        {"http://localhost.", "k", "m",
         "base_url uses cleartext http to a non-local host (localhost." + cleartext_tail +
             "'http://localhost.'"},
        {"http://100.64.0.1", "k", "m",
         "base_url uses cleartext http to a non-local host (100.64.0.1" + cleartext_tail +
             "'http://100.64.0.1'"},
        {"http:///v1", "k", "m",
         "base_url uses cleartext http to a non-local host ((no host)" + cleartext_tail +
             "'http:///v1'"},
        {"https://user:pw@x.test", "k", "m",
         "base_url must not carry a user name or password; enter the key in the settings "
         "instead: 'https://x.test'"},
        {"https://x.test", "", "m", "provider 'openai_compatible' has no api_key configured"},
        {"https://x.test", "sk-abc\n", "m",
         "provider 'openai_compatible' api_key contains a line break \u2014 check the key for a "
         "stray newline"},
        {"https://x.test",
         "sk-\x01"
         "abc",
         "m",
         "provider 'openai_compatible' api_key contains a control character \u2014 check the "
         "key"},
        {"https://x.test", "k", "",
         "no model specified \u2014 set it on the request or as the provider "
         "'openai_compatible' default"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        auto provider = provider_with(recorder, c.base_url, c.key, c.model);
        std::string message;
        try {
            provider.complete(one_message());
        } catch (const LLMConfigError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message) << c.base_url;
        EXPECT_TRUE(recorder.calls.empty()) << c.base_url;
        if (c.key.size() > 3) {
            EXPECT_EQ(message.find(c.key), std::string::npos);
        }
    }
    Recorder recorder;
    auto provider = provider_with(recorder);
    EXPECT_EQ(message_of([&] { provider.complete(LLMRequest{}); }),
              "LLMRequest carries no messages");
    LLMRequest nan = one_message();
    nan.temperature = std::nan("");
    EXPECT_THROW(provider.complete(nan), LLMConfigError);
    LLMRequest inf = one_message();
    inf.extra_body = nlohmann::ordered_json{{"x", std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(message_of([&] { provider.complete(inf); }),
              "LLM request payload has a non-finite number (NaN/Infinity); check temperature / "
              "extra_body");
    OpenAICompatibleProvider injected({.base_url = "https://x.test",
                                       .api_key = "k",
                                       .default_model = "m",
                                       .http_post = recorder.post(),
                                       .extra_headers = HttpHeaders{{"X-Bad", "a\r\nb: c"}}});
    EXPECT_THROW(injected.complete(one_message()), LLMConfigError);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(OpenAICompatible, TheLocalHostGuardFollowsTheAddressBlocks) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true},
        {"LocalHost", true},
        {"api.localhost", true},
        {"printer.local", true},
        {"localhost.", false},
        {"local", false},
        {"127.0.0.1", true},
        {"10.2.3.4", true},
        {"172.20.1.1", true},
        {"192.168.1.1", true},
        {"169.254.1.1", true},
        {"::1", true},
        {"fd00::1", true},
        {"fe80::1%eth0", true},
        {"::ffff:192.168.0.1", true},
        {"100.64.0.1", false},
        {"192.0.0.9", false},
        {"127.1", false},
        {"example.com", false},
        {"", false},
    };
    for (const auto& [host, local] : cases) {
        EXPECT_EQ(detail::is_local_host(host), local) << host;
    }
    EXPECT_NO_THROW(detail::require_web_url("HTTP://LOCALHOST:8080/v1"));
    EXPECT_NO_THROW(detail::require_web_url("http://[::1]:8080"));
    EXPECT_NO_THROW(detail::require_web_url("https://"));
}

TEST(OpenAICompatible, WritesTheRequestBodyAndHeadersInTheirOrder) {
    Recorder recorder;
    OpenAICompatibleProvider provider(
        {.base_url = "https://x.test/v1",
         .api_key = "sk-k",
         .default_model = "default-m",
         .http_post = recorder.post(),
         .extra_headers =
             HttpHeaders{{"X-Org", "o1"}, {"AUTHORIZATION", "evil"}, {"content-TYPE", "text/x"}}});
    LLMRequest request{.messages = {{"system", "s"}, {"user", "银行 \"q\"\n\U0001F600"}},
                       .temperature = 0.7,
                       .max_tokens = 0,
                       .timeout_sec = 12.5,
                       .response_format = "json_object",
                       .extra_body = nlohmann::ordered_json{
                           {"model", "x"}, {"messages", 1}, {"temperature", 1.0}, {"seed", 7}}};
    provider.complete(request);
    ASSERT_EQ(recorder.calls.size(), 1u);
    const auto& call = recorder.calls[0];
    EXPECT_EQ(call.body,
              R"({"model": "default-m", "messages": [{"role": "system", "content": "s"}, )"
              R"({"role": "user", "content": "\u94f6\u884c \"q\"\n\ud83d\ude00"}], )"
              R"("temperature": 1.0, "max_tokens": 0, "response_format": {"type": "json_object"}, )"
              R"("seed": 7})");
    EXPECT_TRUE(std::all_of(call.body.begin(), call.body.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(call.headers, (HttpHeaders{{"Content-Type", "application/json"},
                                         {"Authorization", "Bearer sk-k"},
                                         {"X-Org", "o1"}}));
    EXPECT_DOUBLE_EQ(call.timeout, 12.5);

    LLMRequest plain = one_message("own-model");
    plain.response_format = "text";
    provider.complete(plain);
    EXPECT_EQ(recorder.calls[1].body,
              R"({"model": "own-model", "messages": [{"role": "user", "content": "hi"}], )"
              R"("temperature": 0.2})");
}

TEST(OpenAICompatible, ReadsTheFirstChoiceAndTheUsage) {
    const LLMResponse full = detail::parse_response(OK_BODY);
    EXPECT_EQ(
        full,
        (LLMResponse{
            .text = "hello", .finish_reason = "stop", .model = "m-1", .usage = LLMUsage{3, 2, 5}}));
    const LLMResponse odd = detail::parse_response(
        R"({"model": 5, "choices": [{"message": {"content": ""}, "finish_reason": 1},)"
        R"( {"message": {"content": "second"}}], "usage": {"prompt_tokens": 12.0,)"
        R"( "completion_tokens": "3", "total_tokens": true}})");
    EXPECT_EQ(odd, (LLMResponse{.text = "", .usage = LLMUsage{}}));
    EXPECT_FALSE(
        detail::parse_response(R"({"choices": [{"message": {"content": "a"}}], "usage": null})")
            .usage.has_value());
    // A byte-order mark is skipped; UTF-16 is read.
    EXPECT_EQ(detail::parse_response("\xEF\xBB\xBF" + OK_BODY).text, "hello");
    std::string utf16;
    for (char c : std::string(R"({"choices": [{"message": {"content": "w"}}]})")) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(detail::parse_response(utf16).text, "w");

    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "LLM endpoint returned a non-JSON body: "},
        {"<html>", "LLM endpoint returned a non-JSON body: "},
        {"[1]", "LLM response was not a JSON object"},
        {R"({"choices": []})", "LLM response carried no choices"},
        {R"({"choices": {}})", "LLM response carried no choices"},
        {R"({"choices": [{"message": {"content": null}}]})",
         "LLM response choice had no text content"},
        {R"({"choices": [{"message": {"content": ["a"]}}]})",
         "LLM response choice had no text content"},
        {R"({"choices": [1]})", "LLM response choice had no text content"},
    };
    for (const auto& [body, prefix] : bad) {
        std::string message;
        try {
            detail::parse_response(body);
        } catch (const LLMResponseError& error) {
            message = error.what();
        }
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << body;
    }
}

TEST(OpenAICompatible, ShowsAShortenedErrorBodyWithoutTheKey) {
    EXPECT_EQ(detail::decode_body("\n\n  " + std::string(500, 'a') + "  \n"),
              std::string(500, 'a'));
    EXPECT_EQ(detail::decode_body(std::string(501, 'b')), std::string(500, 'b') + "\u2026");
    EXPECT_EQ(detail::decode_body("bad \xFF byte"), "bad \uFFFD byte");
    EXPECT_EQ(
        detail::decode_body(R"({"error": "key sk-123 invalid", "h": "Bearer sk-123"})", "sk-123"),
        R"({"error": "key [removed] invalid", "h": "Bearer [removed]"})");
    EXPECT_EQ(detail::decode_body("Authorization: bearer abc.def"),
              "Authorization: bearer [removed]");

    for (int status : {199, 300, 302, 401, 500}) {
        Recorder recorder;
        recorder.answer = {.status = status, .body = "denied for Bearer sk-secret"};
        auto provider = provider_with(recorder);
        try {
            provider.complete(one_message());
            ADD_FAILURE() << status;
        } catch (const LLMHTTPError& error) {
            EXPECT_EQ(error.status_code(), status);
            EXPECT_EQ(error.body(), "denied for Bearer [removed]");
            EXPECT_EQ(error.endpoint(), "https://x.test/v1/chat/completions");
            EXPECT_EQ(std::string(error.what()).find("sk-secret"), std::string::npos);
        }
        EXPECT_EQ(recorder.calls.size(), 1u);
    }
    Recorder recorder;
    recorder.answer.status = 299;
    EXPECT_EQ(provider_with(recorder).complete(one_message()).text, "hello");
}

TEST(OpenAICompatible, TurnsTransportFailuresIntoTheFamily) {
    auto failing = [](auto error) {
        return [error](const std::string&, const HttpHeaders&, const std::string&,
                       double) -> HttpResponse { throw error; };
    };
    OpenAICompatibleProvider slow({.base_url = "https://x.test",
                                   .api_key = "k",
                                   .default_model = "m",
                                   .http_post = failing(kelvara_ide::core::HttpTimeoutError("t"))});
    LLMRequest request = one_message();
    request.timeout_sec = 30.0;
    EXPECT_EQ(message_of([&] { slow.complete(request); }),
              "LLM request to https://x.test/chat/completions timed out after 30s");
    request.timeout_sec = 2.5;
    EXPECT_EQ(message_of([&] { slow.complete(request); }),
              "LLM request to https://x.test/chat/completions timed out after 2.5s");
    OpenAICompatibleProvider down(
        {.base_url = "https://x.test",
         .api_key = "k",
         .default_model = "m",
         .http_post = failing(kelvara_ide::core::HttpConnectionError("refused"))});
    EXPECT_EQ(message_of([&] { down.complete(request); }),
              "could not reach LLM endpoint https://x.test/chat/completions: refused");
    OpenAICompatibleProvider other({.base_url = "https://x.test",
                                    .api_key = "k",
                                    .default_model = "m",
                                    .http_post = failing(std::runtime_error("own"))});
    EXPECT_THROW(other.complete(request), std::runtime_error);
}

// The real transport against a chat-completions server on 127.0.0.1.
class OpenAICompatibleOverHttp : public ::testing::Test {
  protected:
    OpenAICompatibleProvider provider(const LocalHttpServer& server) {
        return OpenAICompatibleProvider({.base_url = server.base_url() + "/v1/",
                                         .api_key = "sk-local",
                                         .default_model = "local-model"});
    }
};

TEST_F(OpenAICompatibleOverHttp, CompletesAndReportsEveryFailure) {
    LocalHttpServer server(
        [](const SeenHttpRequest& request) {
            const std::string what = nlohmann::json::parse(request.body)["messages"][0]["content"];
            if (what == "ok") return PlannedHttpReply{.body = OK_BODY};
            if (what == "prose") {
                return PlannedHttpReply{.body = "Here you go: " + OK_BODY};
            }
            if (what == "401") {
                return PlannedHttpReply{
                    .status = 401,
                    .reason = "Unauthorized",
                    .body = "bad key Bearer " + request.header("Authorization").substr(7)};
            }
            if (what == "redirect") {
                return PlannedHttpReply{.status = 307,
                                        .reason = "Temporary Redirect",
                                        .headers = {{"Location", "/v1/chat/completions?again"}}};
            }
            if (what == "slow") return PlannedHttpReply{.body = OK_BODY, .delay = 8s};
            if (what == "huge") return PlannedHttpReply{.filler_bytes = 9u << 20};
            return PlannedHttpReply{.drop = true};
        },
        12, 60s);
    auto p = provider(server);
    auto ask = [&](const std::string& what, double timeout = 30.0) {
        LLMRequest request{.messages = {{"user", what}}, .timeout_sec = timeout};
        return p.complete(request);
    };
    EXPECT_EQ(ask("ok").text, "hello");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v1/chat/completions");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-local");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");

    EXPECT_THROW(ask("prose"), LLMResponseError);
    try {
        ask("401");
        ADD_FAILURE();
    } catch (const LLMHTTPError& error) {
        EXPECT_EQ(error.status_code(), 401);
        EXPECT_EQ(error.body(), "bad key Bearer [removed]");
    }
    const std::size_t before = server.request_count();
    try {
        ask("redirect");
        ADD_FAILURE();
    } catch (const LLMHTTPError& error) {
        EXPECT_EQ(error.status_code(), 307);
    }
    EXPECT_EQ(server.request_count(), before + 1);
    EXPECT_THROW(ask("huge"), LLMResponseError);
    EXPECT_THROW(ask("drop"), LLMConnectionError);
    // Last: the server stays busy with this answer until it is stopped.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(ask("slow", 0.3), LLMTimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
}

TEST_F(OpenAICompatibleOverHttp, ACancelledScopeStopsARunningRequest) {
    LocalHttpServer server(
        [](const SeenHttpRequest&) { return PlannedHttpReply{.body = OK_BODY, .delay = 8s}; }, 2,
        30s);
    auto p = provider(server);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Once the request waits on the server, however late it starts.
        server.wait_for_requests(1, 10s);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    {
        kelvara_ide::core::HttpCancelScope scope(cancel);
        try {
            p.complete(one_message());
        } catch (const LLMConnectionError& error) {
            message = error.what();
        }
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
    EXPECT_NE(message.find("was cancelled"), std::string::npos) << message;
}

TEST_F(OpenAICompatibleOverHttp, ALocalhostNameReachesTheLoopbackInClear) {
    // The client resolves "*.localhost" to the loopback itself, so no name
    // server is asked.
    LocalHttpServer server([](const SeenHttpRequest&) { return PlannedHttpReply{.body = OK_BODY}; },
                           2, 30s);
    OpenAICompatibleProvider p({.base_url = "http://api.localhost:" + std::to_string(server.port()),
                                .api_key = "k",
                                .default_model = "m"});
    EXPECT_EQ(p.complete(one_message()).text, "hello");
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace

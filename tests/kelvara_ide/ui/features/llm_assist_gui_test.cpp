#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvara_ide/llm/openai_compatible.hpp"
#include "kelvara_ide/ui/features/llm_assist.hpp"
#include "support/accessibility_capture.hpp"
#include "support/local_http_server.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace features = kelvara_ide::ui::features;
namespace llm = kelvara_ide::llm;
using features::AssistResult;
using features::LLMAssist;

// A provider whose answer is a function of the test's choosing, counting its
// calls (from whichever thread makes them).
class FakeProvider : public llm::LLMProvider {
  public:
    explicit FakeProvider(std::function<llm::LLMResponse(const llm::LLMRequest&)> answer)
        : answer_(std::move(answer)) {}
    std::string name() const override { return "fake"; }
    llm::LLMResponse complete(const llm::LLMRequest& request) override {
        ++calls;
        return answer_(request);
    }
    std::atomic<int> calls{0};

  private:
    std::function<llm::LLMResponse(const llm::LLMRequest&)> answer_;
};

// Holds the provider's call until the test opens it (bounded: a test that
// forgets to open it still ends).
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
};

llm::LLMRequest echo_request(const features::AssistInput& input) {
    const auto* text = std::get_if<std::string>(&input);
    return {.messages = {{"user", text != nullptr ? *text : std::string("named")}}};
}

std::optional<AssistResult> echo_parse(const std::string& reply) {
    if (reply == "nothing") return std::nullopt;
    if (reply == "bad") throw kelvara::core::ValueError("unreadable reply");
    return AssistResult{.value = reply, .note = "why"};
}

// Every signal of one assist, in order, as "started", "succeeded:<value>",
// "no_result", "failed:<text>".
struct Recorder {
    explicit Recorder(LLMAssist& assist) {
        QObject::connect(&assist, &LLMAssist::started, [this] { seen.push_back("started"); });
        QObject::connect(&assist, &LLMAssist::succeeded, [this](const AssistResult& result) {
            seen.push_back("succeeded:" + result.value);
        });
        QObject::connect(&assist, &LLMAssist::no_result, [this] { seen.push_back("no_result"); });
        QObject::connect(&assist, &LLMAssist::failed, [this](const QString& error) {
            seen.push_back("failed:" + error.toStdString());
        });
    }
    std::vector<std::string> seen;
};

std::unique_ptr<LLMAssist> assist_over(std::shared_ptr<FakeProvider> provider, bool synchronous,
                                       features::BuildAssistRequest build = echo_request) {
    return std::make_unique<LLMAssist>(features::LLMAssistOptions{
        .provider = std::move(provider),
        .build_request = std::move(build),
        .parse_reply = echo_parse,
        .synchronous = synchronous,
    });
}

struct OutcomeCase {
    std::string name;
    std::function<llm::LLMResponse(const llm::LLMRequest&)> answer;
    std::vector<std::string> expected;
};

std::vector<OutcomeCase> outcome_cases() {
    return {
        {"a usable reply",
         [](const llm::LLMRequest& r) {
             return llm::LLMResponse{.text = r.messages.at(0).content};
         },
         {"started", "succeeded:hello"}},
        {"a reply the parser finds nothing in",
         [](const llm::LLMRequest&) { return llm::LLMResponse{.text = "nothing"}; },
         {"started", "no_result"}},
        {"a parser that throws",
         [](const llm::LLMRequest&) { return llm::LLMResponse{.text = "bad"}; },
         {"started", "failed:ValueError: unreadable reply"}},
        {"an HTTP refusal",
         [](const llm::LLMRequest&) -> llm::LLMResponse {
             throw llm::LLMHTTPError(429, "slow down", "http://h/v1");
         },
         {"started", "failed:LLM endpoint from http://h/v1 returned HTTP 429: slow down"}},
        {"a time-out",
         [](const llm::LLMRequest&) -> llm::LLMResponse {
             throw llm::LLMTimeoutError("timed out after 30 s");
         },
         {"started", "failed:timed out after 30 s"}},
        {"a provider error without text",
         [](const llm::LLMRequest&) -> llm::LLMResponse { throw llm::LLMConnectionError(""); },
         {"started", "failed:unknown error"}},
        {"a provider that crashes otherwise",
         [](const llm::LLMRequest&) -> llm::LLMResponse { throw std::runtime_error("boom"); },
         {"started", "failed:runtime_error: boom"}},
    };
}

TEST(LLMAssist, SynchronousRunEmitsStartedThenOneOutcomeBeforeItReturns) {
    for (const OutcomeCase& c : outcome_cases()) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<FakeProvider>(c.answer);
        auto assist = assist_over(provider, true);
        Recorder recorder(*assist);
        assist->run(std::string("hello"));
        EXPECT_EQ(recorder.seen, c.expected);
        EXPECT_FALSE(assist->busy());
        EXPECT_EQ(provider->calls.load(), 1);
    }
}

TEST(LLMAssist, ThreadedRunDeliversOneOutcomeOnTheGuiThread) {
    for (const OutcomeCase& c : outcome_cases()) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> off_gui_thread{false};
        const auto gui = std::this_thread::get_id();
        auto provider =
            std::make_shared<FakeProvider>([&, answer = c.answer](const llm::LLMRequest& r) {
                off_gui_thread = std::this_thread::get_id() != gui;
                return answer(r);
            });
        auto assist = assist_over(provider, false);
        Recorder recorder(*assist);
        std::vector<bool> busy_in_handler;
        const auto note_busy = [&] { busy_in_handler.push_back(assist->busy()); };
        QObject::connect(assist.get(), &LLMAssist::succeeded, note_busy);
        QObject::connect(assist.get(), &LLMAssist::no_result, note_busy);
        QObject::connect(assist.get(), &LLMAssist::failed, note_busy);
        assist->run(std::string("hello"));
        EXPECT_TRUE(assist->busy());
        QTRY_COMPARE_WITH_TIMEOUT(assist->busy(), false, 10000);
        // Nothing further arrives late.
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.seen, c.expected);
        EXPECT_EQ(busy_in_handler, std::vector<bool>{true});
        EXPECT_TRUE(off_gui_thread.load());
    }
}

TEST(LLMAssist, ARunWhileBusyIsIgnored) {
    auto gate = std::make_shared<Gate>();
    auto provider = std::make_shared<FakeProvider>([gate](const llm::LLMRequest&) {
        gate->pass();
        return llm::LLMResponse{.text = "once"};
    });
    auto assist = assist_over(provider, false);
    Recorder recorder(*assist);
    assist->run();
    ASSERT_TRUE(gate->wait_entered());
    assist->run();
    assist->run();
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(assist->busy(), false, 10000);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "succeeded:once"}));
    EXPECT_EQ(provider->calls.load(), 1);
}

TEST(LLMAssist, ABuilderThatThrowsFailsAndTheNextRunIsAccepted) {
    auto provider = std::make_shared<FakeProvider>(
        [](const llm::LLMRequest&) { return llm::LLMResponse{.text = "later"}; });
    bool throw_now = true;
    auto assist = assist_over(provider, false, [&](const features::AssistInput& input) {
        if (throw_now) throw kelvara::core::KeyError("no warning");
        return echo_request(input);
    });
    Recorder recorder(*assist);
    assist->run();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "failed:KeyError: no warning"}));
    EXPECT_FALSE(assist->busy());
    EXPECT_EQ(provider->calls.load(), 0);
    throw_now = false;
    recorder.seen.clear();
    assist->run(std::string("later"));
    QTRY_COMPARE_WITH_TIMEOUT(assist->busy(), false, 10000);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "succeeded:later"}));
}

TEST(LLMAssist, ShutdownWhileInFlightDropsTheOutcomeAndAllowsAnotherRun) {
    auto gate = std::make_shared<Gate>();
    auto provider = std::make_shared<FakeProvider>([gate](const llm::LLMRequest&) {
        gate->pass();
        return llm::LLMResponse{.text = "late"};
    });
    int waits = 0;
    // The call returns while shutdown waits for its thread.
    auto assist = std::make_unique<LLMAssist>(features::LLMAssistOptions{
        .provider = provider,
        .build_request = echo_request,
        .parse_reply = echo_parse,
        .on_shutdown_wait =
            [gate, &waits] {
                ++waits;
                gate->open();
            },
    });
    Recorder recorder(*assist);
    assist->run();
    ASSERT_TRUE(gate->wait_entered());
    assist->shutdown();
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(assist->busy());
    // Shutdown waited for the call's thread: any outcome it sent is queued.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"started"});

    auto again = std::make_shared<Gate>();
    again->open();
    recorder.seen.clear();
    assist->run(std::string("again"));
    QTRY_COMPARE_WITH_TIMEOUT(assist->busy(), false, 10000);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "succeeded:late"}));
    // Shutdown with nothing in flight only clears state.
    assist->shutdown();
    EXPECT_FALSE(assist->busy());
}

TEST(LLMAssist, TheDisclosureNamesTheHostBeforeTheRequestIsBuilt) {
    kelvara_test::ScopedLocale locale("en_US");
    QWidget host;
    for (const QString& endpoint : {QString("api.example.com"), QString()}) {
        SCOPED_TRACE(endpoint.toStdString());
        kelvara_test::AccessibilityCapture capture;
        std::size_t announced_before_build = 0;
        auto provider = std::make_shared<FakeProvider>(
            [](const llm::LLMRequest&) { return llm::LLMResponse{.text = "x"}; });
        LLMAssist assist(features::LLMAssistOptions{
            .provider = provider,
            .build_request =
                [&](const features::AssistInput& input) {
                    announced_before_build = capture.announcements().size();
                    return echo_request(input);
                },
            .parse_reply = echo_parse,
            .synchronous = true,
            .endpoint_host = endpoint,
            .announce_source = &host,
        });
        assist.run();
        const auto said = capture.announcements();
        if (endpoint.isEmpty()) {
            EXPECT_TRUE(said.empty());
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(announced_before_build, 1u);
        EXPECT_EQ(said[0].text, QString("Sending content to the AI service (api.example.com)…"));
        EXPECT_FALSE(said[0].assertive);
    }
}

TEST(MakeLLMAssist, TheHostOfTheBaseUrlIsNamed) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"https://API.Example.COM:8443/v1", "api.example.com"},
        {"https://user:pw@llm.example.org/v1", "llm.example.org"},
        {"http://[::1]:11434/v1", "::1"},
        {"api.example.com/v1", "api.example.com/v1"},
        {"localhost:8080", "localhost:8080"},
        {"", ""},
    };
    for (const auto& [base_url, host] : cases) {
        EXPECT_EQ(features::endpoint_host_of(base_url), host) << base_url;
    }
}

// A key store of the test's own.
class FixedKey : public llm::SecretStore {
  public:
    explicit FixedKey(std::string key) : key_(std::move(key)) {}
    std::string load_key() const override {
        ++reads;
        return key_;
    }
    mutable int reads = 0;

  private:
    std::string key_;
};

TEST(MakeLLMAssist, OffersAnAssistOnlyWhenSwitchedOnWithAProvider) {
    auto& registry = llm::llm_provider_registry();
    const auto saved = registry.snapshot();
    registry.clear();
    const auto reply = [](const llm::LLMRequest&) { return llm::LLMResponse{.text = "x"}; };
    kelvara_ide::domain::Preferences on;
    on.llm_enabled = true;
    on.llm_base_url = "https://Gateway.example:9000/v1";
    kelvara_ide::domain::Preferences off = on;
    off.llm_enabled = false;
    QObject host;
    const FixedKey no_key("");
    const auto make = [&](std::optional<kelvara_ide::domain::Preferences> prefs,
                          const llm::SecretStore* store) {
        return features::make_llm_assist({.preferences = std::move(prefs),
                                          .secret_store = store,
                                          .host = &host,
                                          .build_request = echo_request,
                                          .parse_reply = echo_parse,
                                          .synchronous = true});
    };
    EXPECT_EQ(make(std::nullopt, &no_key), nullptr);
    EXPECT_EQ(make(on, &no_key), nullptr) << "nothing registered and no stored key";
    EXPECT_EQ(no_key.reads, 1);
    no_key.reads = 0;
    registry.register_item(std::make_shared<FakeProvider>(reply));
    EXPECT_EQ(make(off, &no_key), nullptr);
    EXPECT_EQ(make(std::nullopt, &no_key), nullptr);
    auto assist = make(on, &no_key);
    ASSERT_NE(assist, nullptr);
    EXPECT_EQ(assist->parent(), nullptr);
    Recorder recorder(*assist);
    assist->run();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "succeeded:x"}));
    EXPECT_EQ(no_key.reads, 0);
    registry.restore(saved);
}

const std::string COMPLETION =
    R"({"choices": [{"message": {"role": "assistant", "content": "from the endpoint"}}]})";

TEST(MakeLLMAssist, TheBuiltInProviderAsksTheConfiguredEndpointWithTheStoredKey) {
    auto& registry = llm::llm_provider_registry();
    const auto saved = registry.snapshot();
    registry.clear();
    kelvara_test::LocalHttpServer server(
        [](const kelvara_test::SeenHttpRequest&) {
            return kelvara_test::PlannedHttpReply{.body = COMPLETION};
        },
        4, std::chrono::seconds(30));
    kelvara_ide::domain::Preferences prefs;
    prefs.llm_enabled = true;
    prefs.llm_base_url = server.base_url() + "/v1";
    prefs.llm_model = "local-model";
    const FixedKey key("sk-test");
    QObject host;
    auto assist = features::make_llm_assist({.preferences = prefs,
                                             .secret_store = &key,
                                             .host = &host,
                                             .build_request = echo_request,
                                             .parse_reply = echo_parse,
                                             .synchronous = false});
    ASSERT_NE(assist, nullptr);
    Recorder recorder(*assist);
    assist->run(std::string("question"));
    QTRY_COMPARE_WITH_TIMEOUT(assist->busy(), false, 10000);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"started", "succeeded:from the endpoint"}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
    EXPECT_NE(seen[0].body.find("\"model\": \"local-model\""), std::string::npos);
    registry.restore(saved);
}

TEST(LLMAssist, ShutdownCancelsARunningHttpRequestWithoutWaitingForIt) {
    kelvara_test::LocalHttpServer server(
        [](const kelvara_test::SeenHttpRequest&) {
            return kelvara_test::PlannedHttpReply{.body = COMPLETION,
                                                  .delay = std::chrono::seconds(8)};
        },
        2, std::chrono::seconds(30));
    auto provider = llm::build_openai_compatible_provider(
        {.base_url = server.base_url(), .api_key = "k", .default_model = "m"});
    auto assist = std::make_unique<LLMAssist>(features::LLMAssistOptions{
        .provider = provider, .build_request = echo_request, .parse_reply = echo_parse});
    Recorder recorder(*assist);
    assist->run(std::string("slow"));
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), std::size_t{1}, 10000);
    const auto start = std::chrono::steady_clock::now();
    assist->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_FALSE(assist->busy());
    // Shutdown waited for the call's thread: any outcome it sent is queued.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"started"});
}

}  // namespace

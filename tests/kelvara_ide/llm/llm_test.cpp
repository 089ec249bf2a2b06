#include "kelvara_ide/llm/llm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using kelvara_ide::llm::extract_json_object;
using kelvara_ide::llm::llm_provider_registry;
using kelvara_ide::llm::LLMError;
using kelvara_ide::llm::LLMHTTPError;
using kelvara_ide::llm::LLMMessage;
using kelvara_ide::llm::LLMProvider;
using kelvara_ide::llm::LLMProviderRegistry;
using kelvara_ide::llm::LLMRequest;
using kelvara_ide::llm::LLMResponse;

class NamedProvider : public LLMProvider {
  public:
    NamedProvider(std::string name, std::string reply)
        : name_(std::move(name)), reply_(std::move(reply)) {}
    std::string name() const override { return name_; }
    LLMResponse complete(const LLMRequest&) override { return {.text = reply_}; }

  private:
    std::string name_;
    std::string reply_;
};

TEST(LLMRecords, ARequestOfMessagesOnlyTakesTheDefaults) {
    const LLMRequest request{.messages = {{"system", "s"}, {"user", "u"}}};
    EXPECT_EQ(request.model, "");
    EXPECT_DOUBLE_EQ(request.temperature, 0.2);
    EXPECT_DOUBLE_EQ(request.timeout_sec, 30.0);
    EXPECT_FALSE(request.max_tokens.has_value());
    EXPECT_FALSE(request.response_format.has_value());
    EXPECT_FALSE(request.extra_body.has_value());
    EXPECT_EQ(request, (LLMRequest{.messages = {{"system", "s"}, {"user", "u"}}}));
    EXPECT_NE(request, (LLMRequest{.messages = {{"system", "s"}, {"user", "v"}}}));
}

TEST(LLMRecords, AReplyWithoutUsageCarriesNone) {
    const LLMResponse response{.text = "hi"};
    EXPECT_FALSE(response.usage.has_value());
    EXPECT_FALSE(response.finish_reason.has_value());
    EXPECT_FALSE(response.model.has_value());
}

struct ExtractCase {
    std::string name;
    std::string text;
    // Absent: no object is expected; else the object as compact JSON.
    std::optional<std::string> expected;
};

TEST(ExtractJsonObject, FindsTheOneObjectOrNothing) {
    const std::string space = "\xE3\x80\x80 \t\n\xC2\xA0";  // ideographic, ASCII, no-break
    const std::vector<ExtractCase> cases = {
        {"empty", "", std::nullopt},
        {"white space only", space, std::nullopt},
        {"one object", R"({"pinyin": "hang2"})", R"({"pinyin":"hang2"})"},
        {"object in Unicode space", space + R"({"a": 1})" + space, R"({"a":1})"},
        {"empty object", "{}", "{}"},
        {"array holding an object", R"([{"a": 1}])", std::nullopt},
        {"string holding an object", R"("{\"a\": 1}")", std::nullopt},
        {"a number", "42", std::nullopt},
        {"prose around", R"(Sure! Here it is: {"a": [1, 2]} Hope that helps.)", R"({"a":[1,2]})"},
        {"fenced block", "```json\n{\"a\": \"b\"}\n```", R"({"a":"b"})"},
        {"two objects", R"({"a": 1} and {"b": 2})", std::nullopt},
        {"closing brace first", R"(} nothing {)", std::nullopt},
        {"no closing brace", R"(here {"a": 1)", std::nullopt},
        {"repeated key keeps the last", R"({"a": 1, "a": 2})", R"({"a":2})"},
        {"NaN inside a string stays text", R"({"a": "NaN"})", R"({"a":"NaN"})"},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = extract_json_object(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_TRUE(got->is_object());
            EXPECT_EQ(got->dump(), *c.expected);
        }
    }
}

TEST(ExtractJsonObject, ReadsBareNonFiniteNumbers) {
    const auto got = extract_json_object(R"({"x": NaN, "y": Infinity, "z": [-Infinity], "w": 1})");
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->at("x").is_number_float());
    EXPECT_TRUE(std::isnan(got->at("x").get<double>()));
    EXPECT_EQ(got->at("y").get<double>(), HUGE_VAL);
    EXPECT_EQ(got->at("z").at(0).get<double>(), -HUGE_VAL);
    EXPECT_EQ(got->at("w").get<int>(), 1);
    // A bare word glued to others is no number.
    EXPECT_FALSE(extract_json_object(R"({"x": NaNa})").has_value());
}

TEST(ExtractJsonObject, NeverThrowsOnBrokenText) {
    // Generated junk: every prefix of a nested reply, and bytes that are not UTF-8.
    const std::string reply = R"(ok {"a": {"b": ["c", {"d": "\u00e9\"}"}]}} end)";
    for (std::size_t n = 0; n <= reply.size(); ++n) {
        EXPECT_NO_THROW(static_cast<void>(extract_json_object(reply.substr(0, n))));
    }
    EXPECT_NO_THROW(static_cast<void>(extract_json_object("{\"a\": \"\xff\xfe\"}")));
    EXPECT_NO_THROW(static_cast<void>(extract_json_object(std::string(100000, '['))));
}

TEST(LLMErrors, TheHttpErrorNamesItsStatusEndpointAndBody) {
    struct Case {
        std::optional<std::string> endpoint;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "LLM endpoint returned HTTP 401: bad key"},
        {std::string(), "LLM endpoint returned HTTP 401: bad key"},
        {std::string("https://h.example/v1/chat/completions"),
         "LLM endpoint from https://h.example/v1/chat/completions returned HTTP 401: bad key"},
    };
    for (const Case& c : cases) {
        const LLMHTTPError error(401, "bad key", c.endpoint);
        EXPECT_EQ(std::string(error.what()), c.expected);
        EXPECT_EQ(error.status_code(), 401);
        EXPECT_EQ(error.body(), "bad key");
        EXPECT_EQ(error.endpoint(), c.endpoint);
    }
}

TEST(LLMErrors, EveryKindIsCaughtAsTheRoot) {
    const auto caught_as_root = [](auto thrower) {
        try {
            thrower();
        } catch (const LLMError& error) {
            return std::string(error.what());
        }
        return std::string("not caught");
    };
    EXPECT_EQ(caught_as_root([] { throw kelvara_ide::llm::LLMConfigError("c"); }), "c");
    EXPECT_EQ(caught_as_root([] { throw kelvara_ide::llm::LLMTimeoutError("t"); }), "t");
    EXPECT_EQ(caught_as_root([] { throw kelvara_ide::llm::LLMConnectionError("n"); }), "n");
    EXPECT_EQ(caught_as_root([] { throw kelvara_ide::llm::LLMResponseError("r"); }), "r");
    EXPECT_EQ(caught_as_root([] { throw LLMHTTPError(500, "x"); }),
              "LLM endpoint returned HTTP 500: x");
}

TEST(LLMProviderRegistry, StartsEmptyAndKeysProvidersByName) {
    LLMProviderRegistry& registry = llm_provider_registry();
    ASSERT_TRUE(registry.names().empty());
    try {
        static_cast<void>(registry.default_item());
        FAIL() << "an empty registry gave a default";
    } catch (const kelvara_ide::core::LookupError& error) {
        EXPECT_EQ(std::string(error.what()), "no LLMProviderRegistry entry registered");
    }
    const auto saved = registry.snapshot();
    registry.register_item(std::make_shared<NamedProvider>("local", "first"));
    registry.register_item(std::make_shared<NamedProvider>("local", "second"));
    EXPECT_EQ(registry.names(), std::vector<std::string>{"local"});
    EXPECT_EQ(registry.get("local")->complete({}).text, "second");
    EXPECT_THROW(registry.register_item(nullptr), kelvara::core::TypeError);
    EXPECT_EQ(registry.names(), std::vector<std::string>{"local"});
    EXPECT_THROW(registry.set_default("other"), kelvara_ide::core::NotFoundError);
    EXPECT_EQ(registry.default_name(), std::optional<std::string>("local"));
    registry.restore(saved);
    EXPECT_TRUE(registry.names().empty());
}

TEST(LLMProviderRegistry, DiscoveryWithPluginsOffLeavesItUnchanged) {
    unsetenv("KELVARA_ENABLE_PLUGINS");
    kelvara_ide::llm::discover_entry_point_llm_providers();
    EXPECT_TRUE(llm_provider_registry().names().empty());
}

}  // namespace

#include <gtest/gtest.h>

#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/main_window/dictionary_commits.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"
#include "support/fake_window_context.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara::core::Json;
using kelvara_ide::domain::Override;
using mw::DictEditResult;
using Kind = DictEditResult::Kind;

// A host window that records what reaches its dictionary and answers as
// told.
class FakeHost : public QWidget, public mw::UserDictHost {
  public:
    DictEditResult add_to_user_pinyin_dict(const std::string& surface,
                                           const std::string& reading) override {
        readings.emplace_back(surface, reading);
        return answer;
    }
    DictEditResult add_to_user_seg_dict(const std::string& surface,
                                        const std::vector<std::string>& pieces) override {
        divisions.emplace_back(surface, pieces);
        return answer;
    }
    DictEditResult answer = Kind::stored;
    std::vector<std::pair<std::string, std::string>> readings;
    std::vector<std::pair<std::string, std::vector<std::string>>> divisions;
};

// The context double, with the host as its dialog parent (or the plain
// window of the double when there is none).
class HostContext : public kelvara_test::FakeWindowContext {
  public:
    explicit HostContext(FakeHost* host) : host_(host) {}
    QWidget* dialog_parent() const override {
        return host_ != nullptr ? host_ : FakeWindowContext::dialog_parent();
    }

  private:
    FakeHost* host_;
};

Override editor_result(std::string kind, std::string surface, Json payload) {
    Override result;
    result.override_id = "ov-1";
    result.kind = std::move(kind);
    result.surface = std::move(surface);
    result.payload = std::move(payload);
    result.block_path = {3, 1};
    result.note = "kept";
    return result;
}

QString status(const char* key, const std::string& surface) {
    return kelvara_ide::i18n::qtr(key, {{"surface", surface}});
}

TEST(DictionaryCommits, ARecordWithoutAUsableRequestIsStoredAsItCame) {
    const kelvara_test::ScopedLocale locale("en_US");
    FakeHost host;
    HostContext ctx(&host);
    const std::vector<Json> payloads = {
        Json{{"pieces", Json::array({"中华", "人民"})}},
        Json{{"add_to_dictionary", Json::array()}},
        Json{{"add_to_dictionary", "中华人民"}},
        Json{{"add_to_dictionary", Json{{"a", 1}}}},
        Json{{"add_to_dictionary", nullptr}},
    };
    for (const Json& payload : payloads) {
        SCOPED_TRACE(payload.dump());
        const Override result = editor_result("split", "中华人民", payload);
        EXPECT_EQ(mw::consume_dictionary_division(ctx, result), result);
    }
    EXPECT_TRUE(host.divisions.empty());
    EXPECT_TRUE(ctx.reported.empty());
}

TEST(DictionaryCommits, ATickedDivisionReachesTheDictionaryAndLeavesTheRequestBehind) {
    const kelvara_test::ScopedLocale locale("en_US");
    struct Case {
        const char* name;
        const char* kind;
        std::string surface;
        std::vector<std::string> pieces;
        Kind answer;
        std::string sent_surface;
        std::optional<QString> report;
    };
    const std::vector<Case> cases = {
        {"split",
         "split",
         "中华人民",
         {"中华", "人民"},
         Kind::stored,
         "中华人民",
         status("status.user_dict.division_added", "中华人民")},
        {"merge",
         "merge",
         "重庆",
         {"重庆"},
         Kind::stored,
         "重庆",
         status("status.user_dict.division_added", "重庆")},
        {"no surface",
         "split",
         "",
         {"国家", "通用"},
         Kind::stored,
         "国家通用",
         status("status.user_dict.division_added", "国家通用")},
        {"refused",
         "split",
         "国家",
         {"国", "家", "们"},
         Kind::refused,
         "国家",
         status("status.user_dict.division_rejected", "国家")},
        // The flow itself has already said the file could not be written.
        {"not saved",
         "split",
         "中华人民",
         {"中华", "人民"},
         Kind::not_saved,
         "中华人民",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.answer = c.answer;
        HostContext ctx(&host);
        Json payload{{"pieces", c.pieces}, {"add_to_dictionary", c.pieces}};
        const Override result = editor_result(c.kind, c.surface, payload);

        const Override stored = mw::consume_dictionary_division(ctx, result);

        Override expected = result;
        expected.payload = Json{{"pieces", c.pieces}};
        EXPECT_EQ(stored, expected);
        ASSERT_EQ(host.divisions.size(), 1U);
        EXPECT_EQ(host.divisions[0].first, c.sent_surface);
        EXPECT_EQ(host.divisions[0].second, c.pieces);
        if (c.report) {
            ASSERT_EQ(ctx.reported.size(), 1U);
            EXPECT_EQ(ctx.reported[0].message, *c.report);
            EXPECT_FALSE(ctx.reported[0].assertive);
        } else {
            EXPECT_TRUE(ctx.reported.empty());
        }
    }
}

TEST(DictionaryCommits, AWindowWithoutADictionarySaysSo) {
    const kelvara_test::ScopedLocale locale("en_US");
    HostContext ctx(nullptr);
    const Override split =
        editor_result("split", "中华人民", Json{{"add_to_dictionary", {"中华", "人民"}}});
    Override expected = split;
    expected.payload = Json::object();
    EXPECT_EQ(mw::consume_dictionary_division(ctx, split), expected);
    mw::commit_pinyin_to_dictionary(
        ctx, editor_result("pinyin", "重庆", Json{{"scope", "dictionary"}, {"pinyin", "chong2"}}));
    ASSERT_EQ(ctx.reported.size(), 2U);
    for (const auto& report : ctx.reported) {
        EXPECT_EQ(report.message, kelvara_ide::i18n::qtr("status.override.no_handler"));
        EXPECT_FALSE(report.assertive);
    }
}

TEST(DictionaryCommits, APinyinReadingWithTheDictionaryScopeGoesToTheDictionary) {
    const kelvara_test::ScopedLocale locale("en_US");
    struct Case {
        const char* name;
        std::string surface;
        Json payload;
        Kind answer;
        std::string sent_reading;
        std::optional<QString> report;
    };
    const std::vector<Case> cases = {
        {"stored", "重庆", Json{{"scope", "dictionary"}, {"pinyin", "chong2 qing4"}}, Kind::stored,
         "chong2 qing4", status("status.pinyin_dict.added", "重庆")},
        {"no reading", "重庆", Json{{"scope", "dictionary"}}, Kind::refused, "",
         status("status.pinyin_dict.rejected", "重庆")},
        {"one character", "重", Json{{"scope", "dictionary"}, {"pinyin", "zhong4"}}, Kind::refused,
         "zhong4", status("status.pinyin_dict.rejected", "重")},
        {"not saved", "重庆", Json{{"scope", "dictionary"}, {"pinyin", "chong2 qing4"}},
         Kind::not_saved, "chong2 qing4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.answer = c.answer;
        HostContext ctx(&host);
        const Override result = editor_result("pinyin", c.surface, c.payload);
        EXPECT_TRUE(mw::is_dictionary_reading(result));
        mw::commit_pinyin_to_dictionary(ctx, result);
        ASSERT_EQ(host.readings.size(), 1U);
        EXPECT_EQ(host.readings[0], (std::pair{c.surface, c.sent_reading}));
        EXPECT_TRUE(host.divisions.empty());
        EXPECT_EQ(ctx.tabs.size(), 0U);
        if (c.report) {
            ASSERT_EQ(ctx.reported.size(), 1U);
            EXPECT_EQ(ctx.reported[0].message, *c.report);
            EXPECT_FALSE(ctx.reported[0].assertive);
        } else {
            EXPECT_TRUE(ctx.reported.empty());
        }
    }
}

TEST(DictionaryCommits, OnlyAPinyinResultScopedToTheDictionaryIsOne) {
    const std::vector<std::pair<Override, bool>> cases = {
        {editor_result("pinyin", "重庆", Json{{"scope", "dictionary"}}), true},
        {editor_result("pinyin", "重庆", Json{{"scope", "document"}}), false},
        {editor_result("pinyin", "重庆", Json{{"pinyin", "chong2 qing4"}}), false},
        {editor_result("pinyin", "重庆", Json{{"scope", 1}}), false},
        {editor_result("split", "重庆", Json{{"scope", "dictionary"}}), false},
    };
    for (const auto& [result, expected] : cases) {
        EXPECT_EQ(mw::is_dictionary_reading(result), expected) << result.to_dict().dump();
    }
}

}  // namespace

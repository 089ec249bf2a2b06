#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"
#include "support/fake_window_context.hpp"
#include "support/prompt_fake.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
using kelvara_test::FakeTab;
using kelvara_test::FakeWindowContext;
using mw::DictEditResult;
using mw::DocumentSession;
using mw::UserDictFlow;
using Kind = DictEditResult::Kind;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two real braille tabs behind a context double.
struct Tabs {
    Tabs() {
        for (auto* session : {&a, &b}) {
            context.add_tab(FakeTab{.braille = true, .session = session});
        }
    }
    DocumentSession a{"cn_current"};
    DocumentSession b{"cn_current"};
    FakeWindowContext context;

    const kelvara::pipeline::Pipeline* pipeline(DocumentSession& s) {
        return s.controller().pipeline().get();
    }
};

TEST(UserDictFlow, RefusedEditsSaveNothingAndTouchNoTab) {
    kelvara_test::ScratchDir dir("kelvara_dict_flow");
    Tabs tabs;
    const fs::path path = dir.path() / "dict.json";
    UserDictFlow flow(tabs.context, path);
    const auto* before_a = tabs.pipeline(tabs.a);
    EXPECT_FALSE(flow.add_reading("重", "zhong4"));               // one character
    EXPECT_FALSE(flow.add_reading("重庆", ""));                   // says nothing
    EXPECT_FALSE(flow.add_segments("国家", {"国", "家", "们"}));  // not the word
    EXPECT_FALSE(flow.remove("重庆"));                            // not there
    EXPECT_FALSE(flow.saver().pending());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(tabs.pipeline(tabs.a), before_a);
}

TEST(UserDictFlow, AnAcceptedEditIsSavedAndPushedToEveryBrailleTab) {
    kelvara_test::ScratchDir dir("kelvara_dict_flow");
    Tabs tabs;
    const fs::path path = dir.path() / "dict.json";
    UserDictFlow flow(tabs.context, path);
    EXPECT_TRUE(flow.add_reading("  重庆 ", " chong2 qing4 "));
    EXPECT_TRUE(flow.add_segments("国家通用", {"国家", "通用"}));
    flow.wait_for_saves();
    ASSERT_TRUE(fs::exists(path));
    for (DocumentSession* session : {&tabs.a, &tabs.b}) {
        const auto& pipeline = *session->controller().pipeline();
        EXPECT_EQ(pipeline.user_pinyin_dict().at("重庆"), "chong2 qing4");
        EXPECT_EQ(pipeline.user_seg_dict().at("国家通用"),
                  (std::vector<std::string>{"国家", "通用"}));
        EXPECT_FALSE(session->is_dirty());
    }
    // A second flow over the same file starts with both entries, in order.
    UserDictFlow reloaded(tabs.context, path);
    const auto entries = reloaded.entries();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].first, "国家通用");
    EXPECT_EQ(entries[1].first, "重庆");
    EXPECT_EQ(reloaded.pinyin_snapshot().at("重庆"), "chong2 qing4");
    EXPECT_EQ(reloaded.segment_snapshot().at("国家通用"),
              (std::vector<std::string>{"国家", "通用"}));

    // The same reading again saves, but no tab rebuilds: its maps are equal.
    const auto* after = tabs.pipeline(tabs.a);
    EXPECT_TRUE(flow.add_reading("重庆", "chong2 qing4"));
    EXPECT_EQ(tabs.pipeline(tabs.a), after);

    EXPECT_TRUE(flow.remove("重庆"));
    EXPECT_FALSE(flow.remove("重庆"));
    EXPECT_FALSE(tabs.a.controller().pipeline()->user_pinyin_dict().contains("重庆"));
}

TEST(UserDictFlow, TheManagerEditsThroughTheFlow) {
    kelvara_test::ScratchDir dir("kelvara_dict_flow");
    Tabs tabs;
    UserDictFlow flow(tabs.context, dir.path() / "dict.json");
    ASSERT_TRUE(flow.add_reading("重庆", "chong2 qing4"));
    kelvara_test::ScopedPrompt prompt([](QDialog& dialog) {
        auto* manager = qobject_cast<kelvara_ide::ui::dialogs::ManageUserDictDialog*>(&dialog);
        if (manager == nullptr) return 0;
        EXPECT_EQ(manager->rows().size(), 1U);
        manager->remove_selected();
        return 0;
    });
    flow.open_manager();
    EXPECT_EQ(prompt.fake().asked.size(), 1U);
    EXPECT_TRUE(flow.entries().empty());
    EXPECT_FALSE(tabs.b.controller().pipeline()->user_pinyin_dict().contains("重庆"));
}

// A dictionary file whose folder the test can turn into a plain file, so
// that every later save fails the way a vanished or read-only folder does.
struct BreakableFolder {
    explicit BreakableFolder(const fs::path& root) : folder(root / "dicts") {
        fs::create_directories(folder);
    }
    fs::path file() const { return folder / "dict.json"; }
    void do_break() const {
        fs::remove_all(folder);
        std::ofstream(folder) << "not a folder";
    }
    void mend() const {
        fs::remove(folder);
        fs::create_directories(folder);
    }
    fs::path folder;
};

TEST(UserDictFlow, AFailedSaveIsReportedAndTheEditKeptForTheNextSave) {
    const kelvara_test::ScopedLocale locale("en_US");
    struct Case {
        const char* name;
        std::function<DictEditResult(UserDictFlow&)> edit;
    };
    const std::vector<Case> cases = {
        {"a new reading", [](UserDictFlow& f) { return f.add_reading("国家", "guo2 jia1"); }},
        {"a changed reading",
         [](UserDictFlow& f) { return f.add_reading("重庆", "zhong4 qing4"); }},
        {"a division",
         [](UserDictFlow& f) {
             return f.add_segments("重庆", {"重", "庆"});
         }},
        {"a removal", [](UserDictFlow& f) { return f.remove("重庆"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvara_test::ScratchDir dir("kelvara_dict_flow");
        const BreakableFolder folder(dir.path());
        Tabs tabs;
        UserDictFlow flow(tabs.context, folder.file());
        ASSERT_EQ(flow.add_reading("重庆", "chong2 qing4"), Kind::stored);
        flow.wait_for_saves();
        const auto entries_before = flow.entries();
        tabs.context.reported.clear();

        folder.do_break();
        // The edit is taken at once; its save fails later, in the background.
        EXPECT_EQ(c.edit(flow), Kind::stored);
        const auto edited = flow.entries();
        EXPECT_NE(edited, entries_before);
        QSignalSpy finished(&flow.saver(), &kelvara_ide::ui::workers::UserDictSaver::finished);
        ASSERT_TRUE(finished.wait(20000));
        ASSERT_EQ(finished.count(), 1);
        EXPECT_FALSE(finished.at(0).at(0).toBool());

        // Told once, assertively, with the file and the reason.
        ASSERT_EQ(tabs.context.reported.size(), 1U);
        const auto& report = tabs.context.reported.front();
        EXPECT_TRUE(report.assertive);
        const std::string message = report.message.toStdString();
        EXPECT_NE(message.find(folder.file().string()), std::string::npos) << message;
        EXPECT_NE(message.find(std::strerror(ENOTDIR)), std::string::npos) << message;
        EXPECT_EQ(report.message,
                  kelvara_ide::i18n::qtr(
                      "status.user_dict.save_failed",
                      {{"path", folder.file().string()},
                       {"reason", message.substr(message.find('(') + 1,
                                                 message.rfind(')') - message.find('(') - 1)}}));
        // Nothing the proofreader entered is dropped: memory and every tab
        // keep the edit.
        EXPECT_EQ(flow.entries(), edited);
        for (DocumentSession* session : {&tabs.a, &tabs.b}) {
            EXPECT_EQ(session->controller().pipeline()->user_pinyin_dict(), flow.pinyin_snapshot());
            EXPECT_EQ(session->controller().pipeline()->user_seg_dict(), flow.segment_snapshot());
        }

        // A second failing save is told again.
        ASSERT_EQ(flow.add_reading("上海", "shang4 hai3"), Kind::stored);
        flow.wait_for_saves();
        EXPECT_EQ(tabs.context.reported.size(), 2U);

        // Once the folder is back, the next save writes everything kept.
        folder.mend();
        ASSERT_EQ(flow.add_reading("天津", "tian1 jin1"), Kind::stored);
        flow.wait_for_saves();
        const auto on_disk = kelvara_ide::domain::user_dict::load_user_dict(folder.file()).items();
        EXPECT_EQ(on_disk, flow.entries());
        EXPECT_EQ(on_disk.size(), edited.size() + 2);
        EXPECT_EQ(tabs.context.reported.size(), 2U) << "success is the caller's to announce";
    }
}

TEST(UserDictFlow, ARefusalIsNotASaveFailure) {
    kelvara_test::ScratchDir dir("kelvara_dict_flow");
    const BreakableFolder folder(dir.path());
    Tabs tabs;
    UserDictFlow flow(tabs.context, folder.file());
    folder.do_break();
    // The dictionary refuses before anything is written: no report of a
    // failed save.
    EXPECT_EQ(flow.add_reading("重", "zhong4"), Kind::refused);
    EXPECT_EQ(flow.add_segments("国家", {"国", "家", "们"}), Kind::refused);
    EXPECT_EQ(flow.remove("重庆"), Kind::refused);
    EXPECT_TRUE(tabs.context.reported.empty());
}

TEST(UserDictFlow, EachEditIsDecidedByTheDictionaryAndOnlyAcceptedOnesReachTheTabs) {
    using Pieces = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<DictEditResult(UserDictFlow&)> edit;
        Kind expected;
        // The entry of the word afterwards: reading, pieces (absent: none).
        const char* word;
        std::optional<std::pair<std::string, Pieces>> entry;
    };
    // Every case starts from 重庆 and 国家通用, each with a reading and a
    // division.
    const std::vector<Case> cases = {
        {"empty reading, division kept",
         [](UserDictFlow& f) { return f.add_reading("国家通用", " "); }, Kind::stored, "国家通用",
         std::pair{std::string(), Pieces{"国家", "通用"}}},
        {"empty division, reading kept", [](UserDictFlow& f) { return f.add_segments("重庆", {}); },
         Kind::stored, "重庆", std::pair{std::string("chong2 qing4"), Pieces{}}},
        {"empty division of a word without reading",
         [](UserDictFlow& f) { return f.add_segments("国家", {}); }, Kind::refused, "国家",
         std::nullopt},
        {"one piece: one word", [](UserDictFlow& f) { return f.add_segments("国家", {" 国家 "}); },
         Kind::stored, "国家", std::pair{std::string(), Pieces{"国家"}}},
        {"a piece empty after trimming",
         [](UserDictFlow& f) {
             return f.add_segments("国家", {"国家", "  "});
         },
         Kind::refused, "国家", std::nullopt},
        {"pieces that add a character",
         [](UserDictFlow& f) {
             return f.add_segments("国家", {"国", "家", "们"});
         },
         Kind::refused, "国家", std::nullopt},
        {"a reading for one character",
         [](UserDictFlow& f) { return f.add_reading("重", "zhong4"); }, Kind::refused, "重",
         std::nullopt},
        {"removal is not trimmed", [](UserDictFlow& f) { return f.remove(" 重庆"); }, Kind::refused,
         "重庆", std::pair{std::string("chong2 qing4"), Pieces{"重庆"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvara_test::ScratchDir dir("kelvara_dict_flow");
        Tabs tabs;
        UserDictFlow flow(tabs.context, dir.path() / "dict.json");
        ASSERT_TRUE(flow.add_reading("重庆", "chong2 qing4"));
        ASSERT_TRUE(flow.add_segments("重庆", {"重庆"}));
        ASSERT_TRUE(flow.add_reading("国家通用", "guo2 jia1 tong1 yong4"));
        ASSERT_TRUE(flow.add_segments("国家通用", {"国家", "通用"}));
        flow.wait_for_saves();
        const auto* before = tabs.pipeline(tabs.a);
        const auto saved_before = fs::last_write_time(dir.path() / "dict.json");
        const std::string file_before = read_text(dir.path() / "dict.json");

        EXPECT_EQ(c.edit(flow), c.expected);

        const auto entry = flow.dictionary().get(c.word);
        if (c.entry) {
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->reading(), c.entry->first);
            EXPECT_EQ(entry->segments(), c.entry->second);
        } else {
            EXPECT_FALSE(entry.has_value());
        }
        if (c.expected == Kind::stored) {
            // Both halves reach every tab together.
            for (DocumentSession* session : {&tabs.a, &tabs.b}) {
                const auto& pipeline = *session->controller().pipeline();
                EXPECT_EQ(pipeline.user_pinyin_dict(), flow.pinyin_snapshot());
                EXPECT_EQ(pipeline.user_seg_dict(), flow.segment_snapshot());
            }
            EXPECT_NE(tabs.pipeline(tabs.a), before);
        } else {
            EXPECT_EQ(tabs.pipeline(tabs.a), before);
            EXPECT_FALSE(flow.saver().pending());
            EXPECT_EQ(read_text(dir.path() / "dict.json"), file_before);
            EXPECT_EQ(fs::last_write_time(dir.path() / "dict.json"), saved_before);
        }
    }
}

TEST(UserDictFlow, EntriesAreInCodePointOrderWhateverTheOrderOfAdding) {
    kelvara_test::ScratchDir dir("kelvara_dict_flow");
    Tabs tabs;
    UserDictFlow flow(tabs.context, dir.path() / "dict.json");
    // U+91CD, U+4E2D, U+5317, and one outside the Basic Multilingual Plane.
    const std::vector<std::string> words = {"重庆", "中国", "\U00020000\U00020001", "北京"};
    for (const auto& word : words) ASSERT_TRUE(flow.add_segments(word, {word}));
    std::vector<std::string> listed;
    for (const auto& [surface, entry] : flow.entries()) listed.push_back(surface);
    EXPECT_EQ(listed, (std::vector<std::string>{"中国", "北京", "重庆", "\U00020000\U00020001"}));
}

// Two distinct characters from the unified ideographs per index: as many
// different words as a large personal dictionary holds.
std::string word_number(int i) {
    const auto ideograph = [](int offset) {
        return QString(QChar(static_cast<char16_t>(0x4E00 + offset))).toStdString();
    };
    return ideograph(i / 512) + ideograph(i % 512);
}

TEST(UserDictFlow, ALargeDictionaryIsSavedInTheBackgroundWithEveryEntry) {
    constexpr int WORDS = 100000;
    kelvara_test::ScratchDir dir("kelvara_dict_flow");
    const fs::path path = dir.path() / "dict.json";
    {
        kelvara_ide::domain::user_dict::UserDict seed;
        for (int i = 0; i < WORDS; ++i) {
            ASSERT_TRUE(seed.set_reading(word_number(i), "ce4 shi4 " + std::to_string(i)));
        }
        ASSERT_TRUE(kelvara_ide::domain::user_dict::save_user_dict(seed, path));
    }
    Tabs tabs;
    UserDictFlow flow(tabs.context, path);
    ASSERT_EQ(flow.entries().size(), static_cast<std::size_t>(WORDS));
    QSignalSpy idle(&flow.saver(), &kelvara_ide::ui::workers::UserDictSaver::idle);

    // The edit returns with its save still to end; the tabs have it already.
    ASSERT_EQ(flow.add_reading("重庆", "chong2 qing4"), Kind::stored);
    EXPECT_TRUE(flow.saver().pending());
    EXPECT_EQ(tabs.a.controller().pipeline()->user_pinyin_dict().at("重庆"), "chong2 qing4");
    // An edit made while the write runs is folded into the next one.
    ASSERT_EQ(flow.add_segments("国家通用", {"国家", "通用"}), Kind::stored);

    ASSERT_TRUE(idle.wait(60000));
    EXPECT_FALSE(flow.saver().pending());
    EXPECT_TRUE(tabs.context.reported.empty());
    const auto on_disk = kelvara_ide::domain::user_dict::load_user_dict(path).items();
    ASSERT_EQ(on_disk.size(), static_cast<std::size_t>(WORDS) + 2);
    EXPECT_EQ(on_disk, flow.entries());
}

TEST(UserDictFlow, TwoQuickSavesInARowLeaveTheSecondContent) {
    struct Case {
        const char* name;
        std::function<void(UserDictFlow&)> second;
        // 重庆's entry on disk afterwards (absent: none).
        std::optional<std::string> reading;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"changed reading",
         [](UserDictFlow& f) { ASSERT_TRUE(f.add_reading("重庆", "zhong4 qing4")); },
         "zhong4 qing4",
         {}},
        {"division added",
         [](UserDictFlow& f) {
             ASSERT_TRUE(f.add_segments("重庆", {"重", "庆"}));
         },
         "chong2 qing4",
         {"重", "庆"}},
        {"removed", [](UserDictFlow& f) { ASSERT_TRUE(f.remove("重庆")); }, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvara_test::ScratchDir dir("kelvara_dict_flow");
        const fs::path path = dir.path() / "dict.json";
        Tabs tabs;
        UserDictFlow flow(tabs.context, path);
        QSignalSpy idle(&flow.saver(), &kelvara_ide::ui::workers::UserDictSaver::idle);
        ASSERT_TRUE(flow.add_reading("重庆", "chong2 qing4"));
        c.second(flow);
        ASSERT_TRUE(idle.wait(20000));
        const auto on_disk = kelvara_ide::domain::user_dict::load_user_dict(path);
        const auto entry = on_disk.get("重庆");
        ASSERT_EQ(entry.has_value(), c.reading.has_value());
        if (entry) {
            EXPECT_EQ(entry->reading(), *c.reading);
            EXPECT_EQ(entry->segments(), c.pieces);
        }
        EXPECT_EQ(on_disk.items(), flow.entries());
        // A flow opened afterwards reads the second content too.
        UserDictFlow reloaded(tabs.context, path);
        EXPECT_EQ(reloaded.entries(), flow.entries());
    }
}

}  // namespace

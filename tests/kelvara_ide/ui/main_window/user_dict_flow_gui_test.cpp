#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"
#include "support/fake_window_context.hpp"
#include "support/prompt_fake.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
using kelvara_test::FakeTab;
using kelvara_test::FakeWindowContext;
using mw::DocumentSession;
using mw::UserDictFlow;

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

}  // namespace

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextCursor>
#include <QThread>
#include <QTreeWidgetItemIterator>
#include <QUndoStack>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/thread_priority.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/glyph_warmer.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace fs = std::filesystem;
namespace controllers = kelvara_ide::ui::controllers;
namespace features = kelvara_ide::ui::features;
namespace panes = kelvara_ide::ui::panes;
namespace project = kelvara_ide::domain::project;
using kelvara::core::AssertionFailure;
using kelvara_ide::ui::main_window::DocumentSession;
using kelvara_ide::ui::main_window::DocumentSessionOptions;
using kelvara_ide::ui::main_window::DocumentSignals;
using kelvara_ide::ui::widgets::LabeledPane;

constexpr const char* SESSION_LOG = "kelvara_ide.ui.main_window.session";
constexpr const char* BUSY_LINE =
    "compile thread still busy 2s after tab close; adopting it until it finishes on its own";

// Runs the event loop until `done` holds or `timeout_ms` has passed.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    return QTest::qWaitFor(done, timeout_ms);
}

void run_deferred_deletions() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A pane that records the buses it was handed.
class ProbePane : public QWidget, public panes::SelectionBusHook, public panes::TranslationBusHook {
  public:
    void attach_bus(controllers::SelectionBus& bus) override {
        selection = &bus;
        ++attachments;
    }
    void attach_translation_bus(controllers::TranslationBus& bus) override {
        translation = &bus;
        ++attachments;
    }
    controllers::SelectionBus* selection = nullptr;
    controllers::TranslationBus* translation = nullptr;
    int attachments = 0;
};

// A pane that listens to the translation bus only.
class TranslationOnlyPane : public QWidget, public panes::TranslationBusHook {
  public:
    void attach_translation_bus(controllers::TranslationBus& bus) override { translation = &bus; }
    controllers::TranslationBus* translation = nullptr;
};

// A pane that cannot take the selection bus.
class RefusingPane : public QWidget, public panes::SelectionBusHook {
  public:
    void attach_bus(controllers::SelectionBus& /*bus*/) override {
        throw std::runtime_error("selection bus refused");
    }
};

// A pane without any hook.
class PlainPane : public QWidget {};

// A pane that counts its relabellings.
class RelabelledPane : public QWidget, public panes::RetranslateHook {
  public:
    void retranslate() override { ++relabellings; }
    int relabellings = 0;
};

template <class Pane>
panes::PaneEntry entry_of(std::string id, std::string_view region, int order,
                          std::vector<std::string> kinds = {"braille"}) {
    return panes::PaneEntry{.pane_id = id,
                            .title_key = "pane." + id,
                            .factory = [] { return std::make_unique<Pane>(); },
                            .region = std::string(region),
                            .order = order,
                            .kinds = std::move(kinds)};
}

panes::PaneEntry failing_entry(std::string id, std::string_view region, int order) {
    return panes::PaneEntry{.pane_id = id,
                            .title_key = "pane." + id,
                            .factory = []() -> std::unique_ptr<QWidget> {
                                throw std::runtime_error("this pane cannot be built here");
                            },
                            .region = std::string(region),
                            .order = order,
                            .kinds = {"braille", "graphic"}};
}

std::vector<std::string> ids_in(const QSplitter& splitter, const DocumentSession& session) {
    std::vector<std::string> out;
    for (int i = 0; i < splitter.count(); ++i) {
        for (const auto& [id, wrapper] : session.labeled_panes()) {
            if (wrapper == splitter.widget(i)) out.push_back(id);
        }
    }
    return out;
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = panes::pane_registry().snapshot();
        panes::pane_registry().clear();
        host_ = new QWidget();
    }

    void TearDown() override {
        for (auto& session : sessions_) session->shutdown();
        sessions_.clear();
        delete host_.data();
        run_deferred_deletions();
        panes::pane_registry().restore(saved_);
    }

    // The built-in source, IR and braille panes.
    static void register_builtin_top_panes() {
        panes::discover_builtin_panes(
            {.module_names = std::vector<std::string>{"source", "ir", "braille"}});
    }

    DocumentSession& braille(DocumentSessionOptions options = {},
                             std::string profile = "cn_current") {
        options.parent = host_;
        sessions_.push_back(std::make_unique<DocumentSession>(std::move(profile), options));
        return *sessions_.back();
    }

    // Shows the page at exactly the size its initial proportions ask for,
    // so the splitters report the sizes they were given.
    void show_page(QSplitter& main, int width, int height) {
        main.resize(width, height);
        host_->resize(width, height);
        host_->show();
        QCoreApplication::processEvents();
    }

    QSplitter& page(const DocumentSession& session) {
        auto* splitter = qobject_cast<QSplitter*>(session.widget());
        EXPECT_NE(splitter, nullptr);
        return *splitter;
    }

    kelvara_test::ScratchDir dir_{"kelvara_session"};
    QPointer<QWidget> host_;
    std::vector<std::unique_ptr<DocumentSession>> sessions_;

  private:
    panes::PaneEntryMap saved_;
};

// ---- construction ---------------------------------------------------------------

TEST_F(SessionTest, BrailleSessionOwnsItsPartsUnderTheHost) {
    auto& session = braille();
    EXPECT_EQ(session.kind(), "braille");
    EXPECT_EQ(session.initial_profile(), "cn_current");

    QThread* thread = session.compile_thread();
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(thread->parent(), host_.data());
    // The worker lives on the tab's own thread and has no Qt parent.
    EXPECT_EQ(session.worker().thread(), thread);
    EXPECT_EQ(session.worker().parent(), nullptr);

    EXPECT_EQ(session.controller().parent(), host_.data());
    EXPECT_EQ(session.selection_bus().parent(), host_.data());
    EXPECT_EQ(session.translation_bus().parent(), host_.data());
    EXPECT_EQ(session.undo_stack().parent(), host_.data());
    EXPECT_EQ(session.widget()->parent(), host_.data());
    EXPECT_EQ(page(session).orientation(), Qt::Vertical);

    // Worker and controller share the pipeline built for the profile.
    EXPECT_EQ(session.pipeline().get(), session.worker().pipeline().get());
    EXPECT_EQ(session.pipeline()->profile(), "cn_current");
}

TEST_F(SessionTest, TheCompileThreadServesEditsAtTheGuiPriorityAndLongBatchesBehindIt) {
    using kelvara_ide::ui::workers::CompileBatch;
    using kelvara_ide::ui::workers::CompileRequest;
    using kelvara_ide::ui::workers::CompileResult;
    using kelvara_ide::ui::workers::CompileWorker;
    const int gui = kelvara_ide::core::current_thread_nice();
    if (gui >= 19) GTEST_SKIP() << "the whole process already runs at the lowest priority";
    auto& session = braille();
    auto& worker = session.worker();
    int compile = gui + 1;
    // Read on the compile thread itself, in the worker's context.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &worker, [&] { compile = kelvara_ide::core::current_thread_nice(); },
        Qt::BlockingQueuedConnection));
    EXPECT_EQ(compile, gui);
    // The thread each batch's results are handed back on, per batch; serials
    // far above the controller's, which it ignores.
    constexpr qint64 EDIT = 1000001;
    constexpr qint64 OPEN = 1000002;
    std::mutex lock;
    std::map<qint64, std::set<int>> nice_by_batch;
    const auto noted = QObject::connect(
        &worker, &CompileWorker::block_compiled, &worker,
        [&](const CompileResult& r) {
            const std::lock_guard guard(lock);
            nice_by_batch[r.serial].insert(kelvara_ide::core::current_thread_nice());
        },
        Qt::DirectConnection);
    // Counted on this thread, as they arrive.
    QObject receiver;
    int ended = 0;
    QObject::connect(&worker, &CompileWorker::batch_done, &receiver, [&ended] { ++ended; });
    const auto batch = [](qint64 serial, std::size_t count) {
        std::vector<CompileRequest> requests;
        for (std::size_t i = 0; i < count; ++i) {
            requests.push_back(
                CompileRequest{.serial = serial,
                               .block_idx = static_cast<std::int64_t>(i),
                               .block = std::make_shared<kelvara::ir::Paragraph>(
                                   kelvara::ir::BlockFields{.text = "段" + std::to_string(i)}),
                               .source_hash = "probe-" + std::to_string(i)});
        }
        return CompileBatch(std::make_shared<const CompileBatch::Requests>(std::move(requests)));
    };
    const auto send = [&](const CompileBatch& requests) {
        ASSERT_TRUE(QMetaObject::invokeMethod(
            &worker, [&worker, requests] { worker.compile_batch(requests); },
            Qt::QueuedConnection));
    };
    send(batch(EDIT, 2));
    send(batch(OPEN, kelvara_ide::ui::workers::SMALL_BATCH_REQUESTS + 8));
    QElapsedTimer waited;
    waited.start();
    while (ended < 2 && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QObject::disconnect(noted);
    ASSERT_EQ(ended, 2);
    const std::lock_guard guard(lock);
    EXPECT_EQ(nice_by_batch[EDIT], (std::set<int>{gui}));
    ASSERT_EQ(nice_by_batch[OPEN].size(), 1u);
    EXPECT_GT(*nice_by_batch[OPEN].begin(), gui);
    EXPECT_EQ(kelvara_ide::core::current_thread_nice(), gui);
}

// What the built-in panes of a session show: the source, the braille, every
// row of the IR tree (depth first, indented by depth) and the warning rows.
struct PanesShow {
    QString source;
    QString braille;
    QStringList ir_rows;
    QStringList warning_rows;
    bool operator==(const PanesShow&) const = default;
};

void add_rows(const QAbstractItemModel& model, const QModelIndex& parent, int depth,
              QStringList& out) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex at = model.index(row, 0, parent);
        out << QString(depth, QLatin1Char(' ')) + model.data(at, Qt::DisplayRole).toString();
        add_rows(model, at, depth + 1, out);
    }
}

PanesShow panes_show(DocumentSession& session) {
    PanesShow out;
    const auto& panes = session.panes();
    out.source = dynamic_cast<QPlainTextEdit*>(panes.at("source"))->toPlainText();
    out.braille = dynamic_cast<QPlainTextEdit*>(panes.at("braille"))->toPlainText();
    auto* ir = dynamic_cast<panes::builtin::IrPane*>(panes.at("ir"));
    add_rows(*ir->model(), QModelIndex(), 0, out.ir_rows);
    auto* warnings = dynamic_cast<panes::builtin::WarningsPane*>(panes.at("warnings"));
    for (int row = 0; row < warnings->list_widget()->count(); ++row) {
        out.warning_rows << warnings->list_widget()->item(row)->text();
    }
    return out;
}

// Compiled, published and shown in full.
bool settled(DocumentSession& session) {
    auto* braille = dynamic_cast<panes::builtin::BraillePane*>(session.panes().at("braille"));
    return !session.controller().is_busy() && session.controller().last_snapshot() != nullptr &&
           !braille->filling();
}

// A table of edits typed into one tab, each compiled and shown before the
// next: after each, every pane shows what a tab that opened the edited text
// shows. Edits of a block or a few are published from what the assembler's
// memo kept of the blocks before; the last edits replace more blocks at
// once.
TEST_F(SessionTest, PanesAfterEachEditShowWhatAFreshTabShows) {
    panes::discover_builtin_panes(
        {.module_names = std::vector<std::string>{"source", "ir", "braille", "warnings"}});
    const std::string long_paragraph = [] {
        std::string text;
        while (text.size() <= 4096) text += "很长的一段文字，";
        return text + "完。";
    }();
    const std::string start =
        "# 标题\n\n第一段文字。\n\n第二段，有一些字。\n\n- 列表一\n- 列表二\n\n" + long_paragraph +
        "\n\n第三段 abc 123。\n";
    struct Edit {
        std::string from;
        std::string to;
    };
    const std::vector<Edit> edits = {
        {"第一段文字。", "第一段改过的文字。"},
        {"# 标题", "# 新的标题"},
        {"第二段，有一些字。", "第二段，有一些字。\n\n插入的一段。"},
        {"第一段改过的文字。", "第一段又改了。"},
        {"插入的一段。\n\n", ""},
        {"- 列表一", "- 列表一改"},
        {"很长的一段文字，很长", "很长的一段字，很长"},
        {"第一段又改了。\n\n第二段，有一些字。", "第一段A。\n\n第二段B。"},
        {"# 新的标题\n\n第一段A。\n\n第二段B。", "# 标题C\n\n第一段D。\n\n第二段E。"},
        {"第三段 abc 123。", "第三段 ABC 456！"},
        // More blocks than a small edit changes at once.
        {"第三段 ABC 456！",
         [] {
             std::string many;
             for (int i = 0; i < 12; ++i) many += "新段" + std::to_string(i) + "。\n\n";
             return many + "末段。";
         }()},
        {"新段5。", "新段五。"},
    };
    auto& typed = braille();
    const auto open_markdown = [this](DocumentSession& session, const std::string& text) {
        session.controller().open_file(
            dir_.path() / "edited.md",
            kelvara_ide::input::SourceDocument{.text = text, .parser_name = "markdown"});
    };
    open_markdown(typed, start);
    ASSERT_TRUE(wait_until([&] { return settled(typed); }));
    std::string text = start;
    for (const auto& edit : edits) {
        const auto at = text.find(edit.from);
        ASSERT_NE(at, std::string::npos) << edit.from;
        text.replace(at, edit.from.size(), edit.to);
        typed.controller().set_source_text(text, static_cast<std::int64_t>(at));
        typed.controller().flush();
        ASSERT_TRUE(wait_until([&] { return settled(typed); })) << edit.to;

        auto& fresh = braille();
        open_markdown(fresh, text);
        ASSERT_TRUE(wait_until([&] { return settled(fresh); })) << edit.to;
        const PanesShow want = panes_show(fresh);
        const PanesShow got = panes_show(typed);
        EXPECT_FALSE(want.braille.isEmpty());
        EXPECT_EQ(got.source, want.source) << edit.to;
        EXPECT_EQ(got.braille, want.braille) << edit.to;
        EXPECT_EQ(got.ir_rows, want.ir_rows) << edit.to;
        EXPECT_EQ(got.warning_rows, want.warning_rows) << edit.to;
        fresh.shutdown();
    }
}

TEST_F(SessionTest, EngineOptionsReachThePipeline) {
    const kelvara::pipeline::PinyinDict readings = {{"重庆", "chong2 qing4"}};
    const kelvara::pipeline::SegDict divisions = {{"长江大桥", {"长江", "大桥"}}};
    struct Case {
        const char* name;
        DocumentSessionOptions options;
        kelvara::pipeline::PinyinDict readings;
        kelvara::pipeline::SegDict divisions;
    };
    const Case cases[] = {
        {"all absent", {}, {}, {}},
        {"all empty",
         {.user_pinyin_dict = kelvara::pipeline::PinyinDict{},
          .user_seg_dict = kelvara::pipeline::SegDict{},
          .profile_features = kelvara::core::Json::object()},
         {},
         {}},
        {"dictionaries",
         {.user_pinyin_dict = readings, .user_seg_dict = divisions},
         readings,
         divisions},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto& session = braille(row.options);
        const auto& pipeline = *session.pipeline();
        EXPECT_EQ(pipeline.analyzer(), "auto");
        EXPECT_EQ(pipeline.resolver(), "auto");
        EXPECT_EQ(pipeline.user_pinyin_dict(), row.readings);
        EXPECT_EQ(pipeline.user_seg_dict(), row.divisions);
        EXPECT_TRUE(pipeline.profile_features()->is_object());
        EXPECT_TRUE(pipeline.profile_features()->empty());
    }
}

TEST_F(SessionTest, AnUnknownProfileFailsBeforeAnyThreadStarts) {
    EXPECT_ANY_THROW(braille({}, "no_such_profile"));
    EXPECT_TRUE(host_->findChildren<QThread*>().isEmpty());
    EXPECT_TRUE(host_->findChildren<QObject*>().isEmpty());
}

// ---- panes ---------------------------------------------------------------------------

TEST_F(SessionTest, PanesFollowTheRegistryOrderAndTheKind) {
    auto& registry = panes::pane_registry();
    // Registered out of order; ties in `order` fall back to the id.
    registry.register_entry(entry_of<PlainPane>("zeta", panes::REGION_BOTTOM, 10));
    registry.register_entry(entry_of<ProbePane>("beta", panes::REGION_TOP, 20));
    registry.register_entry(entry_of<ProbePane>("alpha", panes::REGION_TOP, 20));
    registry.register_entry(entry_of<PlainPane>("omega", panes::REGION_TOP, 5));
    registry.register_entry(entry_of<TranslationOnlyPane>("eta", panes::REGION_BOTTOM, 0));
    registry.register_entry(entry_of<PlainPane>("figure", panes::REGION_TOP, 1, {"graphic"}));

    auto& session = braille();
    EXPECT_EQ(session.focus_pane_ids(),
              (std::vector<std::string>{"omega", "alpha", "beta", "eta", "zeta"}));

    QSplitter& main = page(session);
    ASSERT_EQ(main.count(), 2);
    auto* top = qobject_cast<QSplitter*>(main.widget(0));
    auto* bottom = qobject_cast<QSplitter*>(main.widget(1));
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(top->orientation(), Qt::Horizontal);
    EXPECT_EQ(ids_in(*top, session), (std::vector<std::string>{"omega", "alpha", "beta"}));
    EXPECT_EQ(ids_in(*bottom, session), (std::vector<std::string>{"eta", "zeta"}));
    EXPECT_FALSE(main.childrenCollapsible());
    EXPECT_FALSE(top->childrenCollapsible());
    EXPECT_FALSE(bottom->childrenCollapsible());
    EXPECT_EQ(session.panes().count("figure"), 0u);

    // Each wrapper carries the pane, labelled by its title key's text.
    for (const auto& id : session.focus_pane_ids()) {
        SCOPED_TRACE(id);
        LabeledPane* wrapper = session.labeled_panes().at(id);
        EXPECT_EQ(wrapper->content(), session.panes().at(id));
        EXPECT_EQ(wrapper->label()->text(), kelvara_ide::i18n::qtr("pane." + id));
    }
}

TEST_F(SessionTest, PanesGetTheBusesTheyListenTo) {
    auto& registry = panes::pane_registry();
    registry.register_entry(entry_of<ProbePane>("probe", panes::REGION_TOP, 0));
    registry.register_entry(entry_of<TranslationOnlyPane>("listener", panes::REGION_TOP, 1));
    registry.register_entry(entry_of<PlainPane>("plain", panes::REGION_BOTTOM, 0));
    auto& session = braille();

    auto* probe = dynamic_cast<ProbePane*>(session.panes().at("probe"));
    auto* listener = dynamic_cast<TranslationOnlyPane*>(session.panes().at("listener"));
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(probe->selection, &session.selection_bus());
    EXPECT_EQ(probe->translation, &session.translation_bus());
    EXPECT_EQ(probe->attachments, 2);
    EXPECT_EQ(listener->translation, &session.translation_bus());
    EXPECT_NE(session.panes().at("plain"), nullptr);
}

TEST_F(SessionTest, RealPanesShowWhatTheCompileThreadProduces) {
    register_builtin_top_panes();
    auto& session = braille();
    EXPECT_EQ(session.focus_pane_ids(), (std::vector<std::string>{"source", "ir", "braille"}));
    QSplitter& main = page(session);
    ASSERT_EQ(main.count(), 1);  // no bottom pane is registered
    auto* top = qobject_cast<QSplitter*>(main.widget(0));
    ASSERT_NE(top, nullptr);
    show_page(main, 3 * 400 + 2 * top->handleWidth(), 600);
    EXPECT_EQ(top->sizes(), (QList<int>{400, 400, 400}));

    auto* braille_pane = dynamic_cast<panes::builtin::BraillePane*>(session.panes().at("braille"));
    auto* source_pane = dynamic_cast<panes::builtin::SourcePane*>(session.panes().at("source"));
    ASSERT_NE(braille_pane, nullptr);
    ASSERT_NE(source_pane, nullptr);

    // The controller sends the batch to the worker on the tab's thread; the
    // published snapshot reaches the panes through the session's buses.
    session.controller().set_source_text("你好世界\n\n第二段", 0);
    session.controller().flush();
    ASSERT_TRUE(wait_until([&] { return !braille_pane->toPlainText().isEmpty(); }));
    EXPECT_EQ(source_pane->toPlainText(), QStringLiteral("你好世界\n\n第二段"));
    const auto summary = session.controller().compiled_summary();
    EXPECT_EQ(std::get<0>(summary), 2);
}

TEST_F(SessionTest, EachSourcePaneEditsItsOwnTabsDocument) {
    register_builtin_top_panes();
    auto& first = braille();
    auto& second = braille();
    auto* first_source = dynamic_cast<panes::builtin::SourcePane*>(first.panes().at("source"));
    auto* second_source = dynamic_cast<panes::builtin::SourcePane*>(second.panes().at("source"));
    ASSERT_NE(first_source, nullptr);
    ASSERT_NE(second_source, nullptr);

    // The pane's edits reach its own controller, with the caret.
    ASSERT_TRUE(first_source->replace_span(0, 0, "第一"));
    EXPECT_EQ(first.controller().source_text(), "第一");
    EXPECT_EQ(first.controller().cursor_offset(), first_source->cursor_offset());
    EXPECT_TRUE(first.is_dirty());
    EXPECT_EQ(second.controller().source_text(), "");
    EXPECT_FALSE(second.is_dirty());

    ASSERT_TRUE(second_source->replace_span(0, 0, "第二段"));
    EXPECT_EQ(second.controller().source_text(), "第二段");
    EXPECT_EQ(first.controller().source_text(), "第一");

    // A shut tab's pane no longer reaches its controller.
    second.shutdown();
    Q_EMIT second_source->text_edited("after the close", 0);
    EXPECT_EQ(first.controller().source_text(), "第一");
}

// A jump asked of a tab focuses that tab's own source pane and puts its caret
// on the span, on the next turn, and says how it went; the other tab's pane
// stays as it was.
TEST_F(SessionTest, AJumpLandsInTheTabsOwnSourcePaneOnTheNextTurn) {
    register_builtin_top_panes();
    auto& first = braille();
    auto& second = braille();
    auto* first_source = dynamic_cast<panes::builtin::SourcePane*>(first.panes().at("source"));
    auto* second_source = dynamic_cast<panes::builtin::SourcePane*>(second.panes().at("source"));
    ASSERT_NE(first_source, nullptr);
    ASSERT_NE(second_source, nullptr);
    // The painted span when the caret stands at its start with nothing
    // selected, as a jump leaves it; else the empty text.
    const auto landed = [](const panes::builtin::SourcePane* pane) {
        const QTextCursor caret = pane->textCursor();
        if (caret.hasSelection()) return std::string();
        for (const QTextEdit::ExtraSelection& painted : pane->extraSelections()) {
            if (painted.cursor.selectionStart() == caret.position()) {
                return painted.cursor.selectedText().toStdString();
            }
        }
        return std::string();
    };
    using kelvara_ide::ui::main_window::SourceJumpOutcome;
    struct Case {
        const char* name;
        bool read_only;
        kelvara::core::Span span;
        bool scheduled;
        std::optional<SourceJumpOutcome> outcome;
        std::string first_landed;
    };
    const std::vector<Case> cases{
        {"a span of the text", false, kelvara::core::Span(1, 3), true, SourceJumpOutcome::landed,
         "二三"},
        {"a span past the end", false, kelvara::core::Span(3, 9), true, SourceJumpOutcome::stale,
         ""},
        {"a read-only pane", true, kelvara::core::Span(1, 3), false, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        first_source->set_text("一二三四");
        second_source->set_text("一二三四");
        first_source->setReadOnly(c.read_only);
        std::vector<SourceJumpOutcome> told;
        EXPECT_EQ(first.focus_source_at_span(
                      c.span, [&told](SourceJumpOutcome outcome) { told.push_back(outcome); }),
                  c.scheduled);
        // Nothing moves inside the call.
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(landed(first_source), "");
        QCoreApplication::processEvents();
        EXPECT_EQ(told, c.outcome ? std::vector{*c.outcome} : std::vector<SourceJumpOutcome>{});
        EXPECT_EQ(landed(first_source), c.first_landed);
        EXPECT_EQ(landed(second_source), "");
        first_source->setReadOnly(false);
    }
    // A tab shut, its pane gone, before the turn: the jump ends unheard.
    bool heard = false;
    QPointer<panes::builtin::SourcePane> gone(second_source);
    ASSERT_TRUE(second.focus_source_at_span(kelvara::core::Span(0, 1),
                                            [&](SourceJumpOutcome) { heard = true; }));
    second.shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(gone, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(heard);
}

TEST_F(SessionTest, TheSourceCommandsActOnTheTabsOwnSourcePane) {
    register_builtin_top_panes();
    auto& session = braille();
    auto* source = dynamic_cast<panes::builtin::SourcePane*>(session.panes().at("source"));
    ASSERT_NE(source, nullptr);
    source->set_text("一二三四");
    QTextCursor caret = source->textCursor();
    caret.setPosition(2);
    source->setTextCursor(caret);
    EXPECT_EQ(session.source_caret(), std::optional<std::int64_t>(2));

    struct Case {
        const char* name;
        std::string shown;
        bool read_only;
        std::int64_t start;
        std::int64_t end;
        bool applied;
        std::string after;
    };
    const std::vector<Case> cases{
        {"a text the pane does not show", "一二三", false, 1, 2, false, "一二三四"},
        {"a read-only pane", "一二三四", true, 1, 2, false, "一二三四"},
        {"a range past the end", "一二三四", false, 3, 9, false, "一二三四"},
        {"the shown text", "一二三四", false, 1, 3, true, "一五四"},
    };
    for (const Case& c : cases) {
        source->set_text("一二三四");
        source->setReadOnly(c.read_only);
        EXPECT_EQ(session.edit_shown_source(c.shown, c.start, c.end, "五"), c.applied) << c.name;
        EXPECT_EQ(source->plain_text(), c.after) << c.name;
        // An applied edit is the pane's own: its controller follows and one
        // undo brings the text back.
        if (c.applied) {
            EXPECT_EQ(session.controller().source_text(), c.after) << c.name;
            source->undo();
            EXPECT_EQ(source->plain_text(), "一二三四") << c.name;
        }
    }
    source->setReadOnly(false);
}

TEST_F(SessionTest, WithoutASourcePaneTheSourceCommandsDoNothing) {
    panes::pane_registry().register_entry(entry_of<PlainPane>("plain", panes::REGION_TOP, 0));
    auto& session = braille();
    EXPECT_EQ(session.source_caret(), std::nullopt);
    EXPECT_FALSE(session.edit_shown_source("", 0, 0, "x"));
    EXPECT_EQ(session.goto_heading(true), std::nullopt);
    EXPECT_EQ(session.controller().source_text(), "");
}

TEST_F(SessionTest, RetranslatingRelabelsEachCaptionAndPaneOfTheTab) {
    kelvara_test::ScopedLocale english{"en_US"};
    panes::pane_registry().register_entry(
        panes::PaneEntry{.pane_id = "relabelled",
                         .title_key = "pane.source.label",
                         .factory = [] { return std::make_unique<RelabelledPane>(); },
                         .region = std::string(panes::REGION_TOP),
                         .order = 0,
                         .kinds = {"braille"}});
    panes::pane_registry().register_entry(entry_of<PlainPane>("plain", panes::REGION_BOTTOM, 0));
    auto& session = braille();
    auto& other = braille();
    auto* counted = dynamic_cast<RelabelledPane*>(session.panes().at("relabelled"));
    auto* untouched = dynamic_cast<RelabelledPane*>(other.panes().at("relabelled"));
    ASSERT_NE(counted, nullptr);
    ASSERT_NE(untouched, nullptr);
    QLabel* caption = session.labeled_panes().at("relabelled")->label();
    const QString english_caption = caption->text();
    EXPECT_EQ(english_caption, kelvara_ide::i18n::qtr("pane.source.label"));

    {
        kelvara_test::ScopedLocale chinese{"zh_CN"};
        session.retranslate_panes();
        EXPECT_EQ(caption->text(), kelvara_ide::i18n::qtr("pane.source.label"));
        EXPECT_NE(caption->text(), english_caption);
        EXPECT_EQ(counted->relabellings, 1);
        // Only the tab asked: the other keeps its captions and was not called.
        EXPECT_EQ(other.labeled_panes().at("relabelled")->label()->text(), english_caption);
        EXPECT_EQ(untouched->relabellings, 0);
    }
    session.retranslate_panes();
    EXPECT_EQ(caption->text(), english_caption);
    EXPECT_EQ(counted->relabellings, 2);
}

TEST_F(SessionTest, AnOpenedDocumentsGlyphsAreWarmedBeforeItsFirstPaint) {
    register_builtin_top_panes();
    auto& session = braille();
    QSplitter& main = page(session);
    show_page(main, 1200, 600);
    panes::GlyphWarmer* warmer = session.glyph_warmer();
    ASSERT_NE(warmer, nullptr);
    ASSERT_EQ(warmer->warmed(), 0);

    // What the warmer had done when the source pane first painted text.
    auto* source_pane = dynamic_cast<panes::builtin::SourcePane*>(session.panes().at("source"));
    auto* braille_pane = dynamic_cast<panes::builtin::BraillePane*>(session.panes().at("braille"));
    ASSERT_NE(source_pane, nullptr);
    ASSERT_NE(braille_pane, nullptr);
    struct FirstPaint : QObject {
        panes::builtin::SourcePane* pane = nullptr;
        panes::GlyphWarmer* warmer = nullptr;
        qsizetype warmed_then = -1;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && warmed_then < 0 &&
                !pane->toPlainText().isEmpty()) {
                warmed_then = warmer->warmed();
            }
            return QObject::eventFilter(watched, event);
        }
    } first_paint;
    first_paint.pane = source_pane;
    first_paint.warmer = warmer;
    source_pane->viewport()->installEventFilter(&first_paint);

    const QString text = QStringLiteral("# 第一章\n\n你好世界，天气很好。\n\n第二段 abc 123");
    const fs::path path = dir_.path() / "opened.md";
    session.controller().open_file(
        path,
        kelvara_ide::input::SourceDocument{.text = text.toStdString(), .parser_name = "markdown"});
    ASSERT_TRUE(wait_until([&] {
        return !braille_pane->toPlainText().isEmpty() && first_paint.warmed_then >= 0 &&
               warmer->idle();
    }));
    source_pane->viewport()->removeEventFilter(&first_paint);
    EXPECT_GT(first_paint.warmed_then, 0);
    // The source pane's characters once each, the IR pane's with the
    // ASCII and quoting marks of its rows, every braille pattern.
    const QString characters = panes::distinct_characters(text, text.size());
    const QString ir_characters = panes::distinct_characters(
        QStringLiteral("\u300C\u300D\u2026 !\"#$%&'()*+,-./0123456789:;<=>?@"
                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~") +
            characters,
        1000);
    EXPECT_EQ(warmer->warmed(), characters.size() + ir_characters.size() + 256);
}

TEST_F(SessionTest, AFailingFactoryLeavesOnlyItsPaneOut) {
    auto& registry = panes::pane_registry();
    registry.register_entry(entry_of<PlainPane>("source", panes::REGION_TOP, 0));
    registry.register_entry(failing_entry("ir", panes::REGION_TOP, 10));
    registry.register_entry(entry_of<PlainPane>("braille", panes::REGION_TOP, 20));
    registry.register_entry(entry_of<PlainPane>("warnings", panes::REGION_BOTTOM, 0));
    registry.register_entry(entry_of<PlainPane>("overrides", panes::REGION_BOTTOM, 10));
    auto& session = braille();

    EXPECT_EQ(session.focus_pane_ids(),
              (std::vector<std::string>{"source", "ir", "braille", "warnings", "overrides"}));
    EXPECT_EQ(session.panes().count("ir"), 0u);
    EXPECT_EQ(session.labeled_panes().count("ir"), 0u);
    EXPECT_EQ(session.panes().size(), 4u);

    QSplitter& main = page(session);
    ASSERT_EQ(main.count(), 2);
    auto* top = qobject_cast<QSplitter*>(main.widget(0));
    auto* bottom = qobject_cast<QSplitter*>(main.widget(1));
    EXPECT_EQ(ids_in(*top, session), (std::vector<std::string>{"source", "braille"}));
    EXPECT_EQ(ids_in(*bottom, session), (std::vector<std::string>{"warnings", "overrides"}));
    show_page(main, 2 * 400 + top->handleWidth(), 560 + 240 + main.handleWidth());
    EXPECT_EQ(top->sizes(), (QList<int>{400, 400}));
    EXPECT_EQ(main.sizes(), (QList<int>{560, 240}));
}

TEST_F(SessionTest, RegionsWithoutPanesStayOffThePage) {
    auto& registry = panes::pane_registry();
    registry.register_entry(entry_of<PlainPane>("source", panes::REGION_TOP, 0));
    registry.register_entry(failing_entry("warnings", panes::REGION_BOTTOM, 0));
    registry.register_entry(failing_entry("overrides", panes::REGION_BOTTOM, 10));
    auto& with_top = braille();
    QSplitter& main = page(with_top);
    ASSERT_EQ(main.count(), 1);
    auto* top = qobject_cast<QSplitter*>(main.widget(0));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(ids_in(*top, with_top), (std::vector<std::string>{"source"}));
    EXPECT_EQ(with_top.focus_pane_ids().size(), 3u);

    registry.unregister("source");
    auto& bare = braille();
    EXPECT_EQ(page(bare).count(), 0);
    EXPECT_EQ(page(bare).orientation(), Qt::Vertical);
    EXPECT_TRUE(bare.panes().empty());
    EXPECT_EQ(bare.focus_pane_ids(), (std::vector<std::string>{"warnings", "overrides"}));
}

TEST_F(SessionTest, AFailingBusAttachmentFailsTheTabAndStopsItsThread) {
    auto& registry = panes::pane_registry();
    registry.register_entry(entry_of<PlainPane>("source", panes::REGION_TOP, 0));
    registry.register_entry(entry_of<RefusingPane>("ir", panes::REGION_TOP, 10));
    try {
        braille();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "selection bus refused");
    }
    const auto threads = host_->findChildren<QThread*>();
    ASSERT_EQ(threads.size(), 1);
    EXPECT_TRUE(threads.front()->isFinished());
    run_deferred_deletions();
    EXPECT_TRUE(host_->findChildren<QObject*>().isEmpty());
}

// ---- kinds --------------------------------------------------------------------------------

TEST_F(SessionTest, GraphicOnlyHandlesRefuseABrailleSession) {
    auto& session = braille();
    const std::vector<std::function<void()>> calls = {
        [&] { static_cast<void>(session.graphic_controller()); },
        [&] { session.load_project(project::Project{.kind = "graphic"}, std::nullopt); },
        [&] { session.load_source("<svg/>"); },
        [&] { session.adopt_project_path(dir_.path() / "figure.kvr"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            calls[i]();
            ADD_FAILURE() << "no error";
        } catch (const AssertionFailure& error) {
            EXPECT_STREQ(error.what(), "graphic_controller is graphic-only");
        }
    }
    // Nothing of the document moved.
    EXPECT_FALSE(session.current_path().has_value());
    EXPECT_FALSE(session.is_dirty());
}

// ---- the tab surface ------------------------------------------------------------------------

TEST_F(SessionTest, TheTabSurfaceIsTheControllers) {
    auto& session = braille();
    auto& controller = session.controller();
    EXPECT_EQ(session.document_signals(), &controller);
    EXPECT_FALSE(session.current_path().has_value());
    EXPECT_EQ(session.current_format(), "none");
    EXPECT_FALSE(session.document_name().has_value());

    QSignalSpy dirty(session.document_signals(), &DocumentSignals::dirty_changed);
    QSignalSpy path(session.document_signals(), &DocumentSignals::path_changed);
    controller.set_source_text("第一段", 0);
    EXPECT_TRUE(session.is_dirty());
    ASSERT_EQ(dirty.count(), 1);
    EXPECT_TRUE(dirty.at(0).at(0).toBool());

    const fs::path project_file = dir_.path() / "book.KVR";
    session.save_to_path(project_file);
    EXPECT_EQ(session.current_path(), project_file);
    EXPECT_EQ(session.current_format(), "kvr");
    EXPECT_FALSE(session.is_dirty());
    EXPECT_EQ(dirty.count(), 2);
    EXPECT_EQ(path.count(), 1);
    EXPECT_TRUE(fs::exists(project_file));

    const fs::path text_file = dir_.path() / "book.md";
    session.save_to_path(text_file);
    EXPECT_EQ(session.current_format(), "text");

    const auto snapshot = session.to_project();
    EXPECT_EQ(snapshot.kind, "braille");
    EXPECT_EQ(snapshot.source_text, "第一段");
    EXPECT_EQ(session.current_path(), text_file);  // a snapshot rebinds nothing

    // A bundle write made elsewhere: bound again, clean, nothing written.
    controller.set_source_text("改过", 0);
    const fs::path bundle = dir_.path() / "group.kvr";
    session.note_kvr_saved(bundle, session.to_project());
    EXPECT_EQ(session.current_path(), bundle);
    EXPECT_FALSE(session.is_dirty());
    EXPECT_FALSE(fs::exists(bundle));

    controller.set_name("第二章");
    EXPECT_EQ(session.document_name(), "第二章");

    const kelvara_ide::domain::Identity me{
        .user_id = "u-1", .display_name = "Reader", .email = std::nullopt};
    session.set_identity(me);
    EXPECT_EQ(controller.identity(), me);
}

TEST_F(SessionTest, PipelineFollowsTheControllerWhileTheInitialProfileStays) {
    auto& session = braille();
    const auto first = session.pipeline();
    session.controller().set_profile("cn_ncb");
    EXPECT_EQ(session.pipeline()->profile(), "cn_ncb");
    EXPECT_NE(session.pipeline().get(), first.get());
    EXPECT_EQ(session.initial_profile(), "cn_current");
}

// ---- shutdown -----------------------------------------------------------------------------

TEST_F(SessionTest, ShutdownStopsTheThreadAndSchedulesEveryQtPart) {
    auto& session = braille();
    QPointer<QThread> thread = session.compile_thread();
    QPointer<QObject> controller = &session.controller();
    QPointer<QObject> selection = &session.selection_bus();
    QPointer<QObject> translation = &session.translation_bus();
    QPointer<QObject> undo = &session.undo_stack();
    QPointer<QWidget> widget = session.widget();
    const int pending = kelvara_ide::ui::workers::thread_reaper().pending_count();

    kelvara_test::QtLogCapture log(SESSION_LOG, true);
    session.shutdown();
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isFinished());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(kelvara_ide::ui::workers::thread_reaper().pending_count(), pending);

    // A second call changes nothing and raises nothing.
    EXPECT_NO_THROW(session.shutdown());

    run_deferred_deletions();
    EXPECT_TRUE(thread.isNull());
    EXPECT_TRUE(controller.isNull());
    EXPECT_TRUE(selection.isNull());
    EXPECT_TRUE(translation.isNull());
    EXPECT_TRUE(undo.isNull());
    EXPECT_TRUE(widget.isNull());
    // The worker stays with the session, never with a stopped event loop.
    EXPECT_EQ(session.worker().parent(), nullptr);
}

TEST_F(SessionTest, ABusyCompileThreadIsAdoptedNotWaitedFor) {
    auto& reaper = kelvara_ide::ui::workers::thread_reaper();
    auto& session = braille();
    QPointer<QThread> thread = session.compile_thread();
    QPointer<QObject> controller = &session.controller();
    QPointer<QObject> undo = &session.undo_stack();
    QPointer<QObject> worker = &session.worker();

    // Occupy the compile thread as one long block compile would.
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    std::atomic<bool> busy{false};
    QMetaObject::invokeMethod(
        &session.worker(),
        [finished, &busy] {
            busy = true;
            finished.wait();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(wait_until([&] { return busy.load(); }));

    const int pending = reaper.pending_count();
    kelvara_test::QtLogCapture log(SESSION_LOG, true);
    QElapsedTimer clock;
    clock.start();
    session.shutdown();
    const auto waited = clock.elapsed();
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 4000);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{BUSY_LINE}));
    EXPECT_EQ(reaper.pending_count(), pending + 1);
    EXPECT_THROW(static_cast<void>(session.worker()), AssertionFailure);

    run_deferred_deletions();
    EXPECT_FALSE(thread.isNull());  // never scheduled, never terminated
    EXPECT_TRUE(thread->isRunning());
    EXPECT_TRUE(controller.isNull());
    EXPECT_TRUE(undo.isNull());
    EXPECT_FALSE(worker.isNull());

    // Once the block returns, the reaper lets both go.
    finish.set_value();
    ASSERT_TRUE(wait_until([&] { return reaper.pending_count() == pending; }));
    EXPECT_TRUE(thread.isNull());
    EXPECT_TRUE(worker.isNull());
}

TEST_F(SessionTest, AThreadAlreadyDestroyedIsSkipped) {
    auto& session = braille();
    QThread* thread = session.compile_thread();
    thread->quit();
    ASSERT_TRUE(thread->wait(5000));
    delete thread;
    EXPECT_EQ(session.compile_thread(), nullptr);

    QPointer<QObject> controller = &session.controller();
    const int pending = kelvara_ide::ui::workers::thread_reaper().pending_count();
    kelvara_test::QtLogCapture log(SESSION_LOG, true);
    EXPECT_NO_THROW(session.shutdown());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(kelvara_ide::ui::workers::thread_reaper().pending_count(), pending);
    run_deferred_deletions();
    EXPECT_TRUE(controller.isNull());
}

TEST_F(SessionTest, DestroyingAnUnshutSessionStopsItsThread) {
    auto session =
        std::make_unique<DocumentSession>("cn_current", DocumentSessionOptions{.parent = host_});
    QPointer<QThread> thread = session->compile_thread();
    session.reset();
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isFinished());
}

// ---- layout -------------------------------------------------------------------------------

class SessionLayoutTest : public SessionTest {
  protected:
    DocumentSession& tab() { return braille({.layout_state = &layout_}); }

    fs::path project_with_line_width(const std::string& name, std::int64_t width) {
        project::LayoutSnapshot layout;
        layout.line_width = width;
        const fs::path path = dir_.path() / name;
        project::save_project(project::Project{.source_text = "段落", .layout = layout}, path);
        return path;
    }

    features::LayoutState layout_;
};

TEST_F(SessionLayoutTest, TheWindowLayoutIsPushedAtConstruction) {
    layout_.set_line_width(32);
    auto& session = tab();
    EXPECT_EQ(session.controller().pane_layout(), layout_.to_pane_layout());
    EXPECT_FALSE(session.is_dirty());
}

TEST_F(SessionLayoutTest, AUserChangeMarksOnlyProjectTabsDirty) {
    auto& first = tab();
    auto& second = tab();
    auto& markdown = tab();
    first.save_to_path(dir_.path() / "one.kvr");
    second.save_to_path(dir_.path() / "two.kvr");
    markdown.save_to_path(dir_.path() / "notes.md");

    layout_.set_line_width(28);
    for (auto* session : {&first, &second, &markdown}) {
        EXPECT_EQ(session->controller().pane_layout().line_width, 28);
    }
    EXPECT_TRUE(first.is_dirty());
    EXPECT_TRUE(second.is_dirty());
    EXPECT_FALSE(markdown.is_dirty());
}

TEST_F(SessionLayoutTest, AProjectsSavedLayoutReachesEveryTabWithoutDirtyingThem) {
    auto& opening = tab();
    auto& first = tab();
    auto& second = tab();
    first.save_to_path(dir_.path() / "one.kvr");
    second.save_to_path(dir_.path() / "two.kvr");
    const fs::path saved = project_with_line_width("saved.kvr", 30);

    QSignalSpy changed(&layout_, &features::LayoutState::changed);
    QSignalSpy first_dirty(first.document_signals(), &DocumentSignals::dirty_changed);
    opening.controller().open_file(saved);

    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(layout_.line_width(), 30);
    for (auto* session : {&opening, &first, &second}) {
        EXPECT_EQ(session->controller().pane_layout().line_width, 30);
        EXPECT_FALSE(session->is_dirty());
    }
    EXPECT_EQ(first_dirty.count(), 0);

    // A project whose layout the window already shows changes nothing.
    const fs::path same = project_with_line_width("same.kvr", 30);
    second.controller().open_file(same);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(first.is_dirty());
}

TEST_F(SessionLayoutTest, AShutTabNoLongerFollowsTheLayout) {
    auto& live = tab();
    auto& closed = tab();
    closed.shutdown();
    // Its controller waits for deferred deletion and must hear nothing more.
    const auto before = closed.controller().pane_layout();
    layout_.set_line_width(before.line_width + 4);
    EXPECT_EQ(closed.controller().pane_layout(), before);
    EXPECT_EQ(live.controller().pane_layout().line_width, before.line_width + 4);
}

// ---- the graphic kind ---------------------------------------------------------------------

// A pane that records every bus it was handed.
class AnyBusPane : public QWidget,
                   public panes::SelectionBusHook,
                   public panes::TranslationBusHook,
                   public panes::GraphicBusHook {
  public:
    void attach_bus(controllers::SelectionBus& bus) override { selection = &bus; }
    void attach_translation_bus(controllers::TranslationBus& bus) override { translation = &bus; }
    void attach_graphic_bus(controllers::GraphicBus& bus) override { graphic = &bus; }
    controllers::SelectionBus* selection = nullptr;
    controllers::TranslationBus* translation = nullptr;
    controllers::GraphicBus* graphic = nullptr;
};

constexpr const char* SQUARE_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
    R"(<rect id="box" x="10" y="10" width="60" height="60" fill="none" stroke="black" )"
    R"(stroke-width="4"/></svg>)";
// Two boxes: the root has no row in the element tree, so the tree holds two.
constexpr const char* TWO_BOXES_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
    R"(<rect x="10" y="10" width="30" height="30" stroke-width="4"/>)"
    R"(<rect x="60" y="60" width="30" height="30" stroke-width="4"/></svg>)";

class GraphicSessionTest : public SessionTest {
  protected:
    DocumentSession& graphic(DocumentSessionOptions options = {}) {
        options.kind = "graphic";
        options.parent = host_;
        sessions_.push_back(std::make_unique<DocumentSession>("cn_current", options));
        return *sessions_.back();
    }

    static void register_builtin_graphic_panes() {
        panes::discover_builtin_panes(
            {.module_names = std::vector<std::string>{"graphic_source", "graphic_ir",
                                                      "graphic_preview", "graphic_history"}});
    }

    template <class Pane>
    static Pane* pane(DocumentSession& session, const std::string& id) {
        const auto found = session.panes().find(id);
        return found == session.panes().end() ? nullptr : dynamic_cast<Pane*>(found->second);
    }
};

TEST_F(GraphicSessionTest, FigurePanesAreBuiltOnTheControllersBus) {
    register_builtin_graphic_panes();
    panes::pane_registry().register_entry(
        entry_of<AnyBusPane>("listener", panes::REGION_BOTTOM, 0, {"braille", "graphic"}));
    panes::pane_registry().register_entry(
        entry_of<PlainPane>("braille_only", panes::REGION_TOP, 0));
    auto& session = graphic();

    EXPECT_EQ(session.kind(), "graphic");
    EXPECT_EQ(session.initial_profile(), "cn_current");
    EXPECT_EQ(session.focus_pane_ids(),
              (std::vector<std::string>{"graphic_source", "graphic_ir", "graphic_preview",
                                        "listener", "graphic_history"}));
    auto& figure = session.graphic_controller();
    EXPECT_EQ(figure.parent(), host_.data());
    EXPECT_EQ(session.document_signals(), &figure);
    EXPECT_TRUE(host_->findChildren<QThread*>().isEmpty());
    EXPECT_TRUE(host_->findChildren<QUndoStack*>().isEmpty());

    auto* listener = pane<AnyBusPane>(session, "listener");
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->graphic, &figure.bus());
    EXPECT_EQ(listener->selection, nullptr);
    EXPECT_EQ(listener->translation, nullptr);

    QSplitter& main = page(session);
    ASSERT_EQ(main.count(), 2);
    EXPECT_EQ(ids_in(*qobject_cast<QSplitter*>(main.widget(0)), session),
              (std::vector<std::string>{"graphic_source", "graphic_ir", "graphic_preview"}));
    EXPECT_EQ(ids_in(*qobject_cast<QSplitter*>(main.widget(1)), session),
              (std::vector<std::string>{"listener", "graphic_history"}));
}

TEST_F(GraphicSessionTest, BrailleOnlyHandlesRefuseAFigure) {
    auto& session = graphic();
    const struct {
        const char* message;
        std::function<void()> call;
    } cases[] = {
        {"controller is braille-only", [&] { static_cast<void>(session.controller()); }},
        {"worker is braille-only", [&] { static_cast<void>(session.worker()); }},
        {"compile_thread is braille-only", [&] { static_cast<void>(session.compile_thread()); }},
        {"selection_bus is braille-only", [&] { static_cast<void>(session.selection_bus()); }},
        {"translation_bus is braille-only", [&] { static_cast<void>(session.translation_bus()); }},
        {"undo_stack is braille-only", [&] { static_cast<void>(session.undo_stack()); }},
        {"controller is braille-only", [&] { static_cast<void>(session.pipeline()); }},
        {"wait_for_compile is braille-only", [&] { session.wait_for_compile(); }},
        {"wait_for_running_compile is braille-only", [&] { session.wait_for_running_compile(); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.message);
        try {
            row.call();
            ADD_FAILURE() << "no error";
        } catch (const AssertionFailure& error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
    // A figure carries no author stamp: nothing happens, nothing is raised.
    EXPECT_NO_THROW(session.set_identity(kelvara_ide::domain::Identity{
        .user_id = "u-1", .display_name = "Reader", .email = std::nullopt}));
    EXPECT_FALSE(session.is_dirty());
}

TEST_F(GraphicSessionTest, TheTabSurfaceIsTheFigureControllers) {
    auto& session = graphic();
    auto& figure = session.graphic_controller();
    EXPECT_FALSE(session.current_path().has_value());
    EXPECT_EQ(session.current_format(), "none");

    QSignalSpy path(session.document_signals(), &DocumentSignals::path_changed);
    const fs::path shared = dir_.path() / "figures.kvr";
    session.adopt_project_path(shared);
    EXPECT_EQ(session.current_path(), shared);
    EXPECT_EQ(session.current_format(), "kvr");
    EXPECT_TRUE(session.is_dirty());
    EXPECT_EQ(path.count(), 1);
    EXPECT_FALSE(fs::exists(shared));

    // Never "text", whatever the file is called.
    const fs::path odd = dir_.path() / "figure.md";
    session.save_to_path(odd);
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_EQ(session.current_format(), "kvr");
    EXPECT_FALSE(session.is_dirty());
    EXPECT_EQ(path.count(), 2);
    EXPECT_EQ(session.to_project().kind, "graphic");

    session.load_source(SQUARE_SVG);
    EXPECT_FALSE(session.current_path().has_value());
    EXPECT_EQ(figure.source_text(), SQUARE_SVG);
    EXPECT_EQ(figure.source_type(), "svg");

    session.load_project(project::Project{.kind = "graphic", .source_text = SQUARE_SVG},
                         dir_.path() / "loaded.kvr");
    EXPECT_EQ(session.current_path(), dir_.path() / "loaded.kvr");
    EXPECT_FALSE(session.is_dirty());

    session.note_kvr_saved(shared, session.to_project());
    EXPECT_EQ(session.current_path(), shared);

    figure.set_name("图一");
    EXPECT_EQ(session.document_name(), "图一");
}

TEST_F(GraphicSessionTest, TheSourcePaneDrivesTheController) {
    register_builtin_graphic_panes();
    auto& session = graphic();
    auto& figure = session.graphic_controller();
    auto* source = pane<panes::builtin::GraphicSourcePane>(session, "graphic_source");
    ASSERT_NE(source, nullptr);

    Q_EMIT source->source_edited(SQUARE_SVG);
    EXPECT_EQ(figure.source_text(), SQUARE_SVG);
    EXPECT_TRUE(session.is_dirty());
    Q_EMIT source->source_type_changed("primitives");
    EXPECT_EQ(figure.source_type(), "primitives");
    Q_EMIT source->tactile_profile_changed("a4_swell");
    EXPECT_EQ(figure.tactile_profile(), "a4_swell");
    Q_EMIT source->label_profile_changed(std::optional<std::string>("cn_current"));
    EXPECT_EQ(figure.label_profile(), std::optional<std::string>("cn_current"));
    Q_EMIT source->label_profile_changed(std::nullopt);
    EXPECT_EQ(figure.label_profile(), std::nullopt);
}

TEST_F(GraphicSessionTest, ALinkedFigureForgetsOnlyItsOwnOrigin) {
    auto& figure = graphic();
    EXPECT_EQ(figure.figure_link(), nullptr);
    // Only the address of an origin is kept: two stand-ins serve.
    auto& origin = graphic();
    auto& other = graphic();
    figure.link_figure({.origin = &origin, .original_body = "<svg/>", .original_index = 2});
    ASSERT_NE(figure.figure_link(), nullptr);
    EXPECT_EQ(figure.figure_link()->original_body, "<svg/>");
    EXPECT_EQ(figure.figure_link()->original_index, 2);

    figure.forget_figure_origin(other);
    EXPECT_EQ(figure.figure_link()->origin, &origin);
    figure.forget_figure_origin(origin);
    ASSERT_NE(figure.figure_link(), nullptr);
    EXPECT_EQ(figure.figure_link()->origin, nullptr);
    EXPECT_EQ(figure.figure_link()->original_body, "<svg/>");
}

TEST_F(GraphicSessionTest, ALayoutStateIsLeftAlone) {
    features::LayoutState layout;
    auto& figure = graphic({.layout_state = &layout});
    auto& text = braille({.layout_state = &layout});
    figure.adopt_project_path(dir_.path() / "fig.kvr");
    figure.save_to_path(dir_.path() / "fig.kvr");
    text.save_to_path(dir_.path() / "book.kvr");

    layout.set_line_width(layout.line_width() + 2);
    EXPECT_FALSE(figure.is_dirty());
    EXPECT_TRUE(text.is_dirty());

    // Shutting the figure down leaves the window's layout wiring intact.
    figure.shutdown();
    layout.set_line_width(layout.line_width() + 2);
    EXPECT_EQ(text.controller().pane_layout().line_width, layout.line_width());
}

TEST_F(GraphicSessionTest, ShutdownStopsThePendingCompileFirst) {
    register_builtin_graphic_panes();
    auto& session = graphic();
    QPointer<controllers::GraphicController> figure = &session.graphic_controller();
    QPointer<QWidget> widget = session.widget();
    figure->set_source(SQUARE_SVG);
    ASSERT_TRUE(figure->is_compile_pending());

    session.shutdown();
    ASSERT_FALSE(figure.isNull());
    EXPECT_FALSE(figure->is_compile_pending());
    EXPECT_NO_THROW(session.shutdown());
    run_deferred_deletions();
    EXPECT_TRUE(figure.isNull());
    EXPECT_TRUE(widget.isNull());
}

// Every element id the tree shows, in row order.
std::vector<std::string> tree_ids(panes::builtin::GraphicIrPane& tree) {
    std::vector<std::string> out;
    for (QTreeWidgetItemIterator it(&tree); *it != nullptr; ++it) {
        const QString gid = (*it)->data(0, panes::builtin::GraphicIrPane::GID_ROLE).toString();
        if (!gid.isEmpty()) out.push_back(gid.toStdString());
    }
    return out;
}

// The source pane highlights an element as an extra selection over its markup.
bool source_has_selection(panes::builtin::GraphicSourcePane& source) {
    for (auto* editor : source.findChildren<QPlainTextEdit*>()) {
        if (!editor->extraSelections().isEmpty()) return true;
    }
    return false;
}

void clear_source_selection(panes::builtin::GraphicSourcePane& source) {
    for (auto* editor : source.findChildren<QPlainTextEdit*>()) editor->setExtraSelections({});
}

TEST_F(GraphicSessionTest, TreePreviewAndSourceFollowEachOther) {
    register_builtin_graphic_panes();
    auto& session = graphic();
    auto* tree = pane<panes::builtin::GraphicIrPane>(session, "graphic_ir");
    auto* preview = pane<panes::builtin::GraphicPreviewPane>(session, "graphic_preview");
    auto* source = pane<panes::builtin::GraphicSourcePane>(session, "graphic_source");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(source, nullptr);

    session.load_source(TWO_BOXES_SVG);  // compiles at once and publishes
    const auto ids = tree_ids(*tree);
    ASSERT_GE(ids.size(), 2u);

    // The tree's row reaches the dots and the text: the square raised cells.
    std::optional<std::string> drawn;
    for (const auto& gid : ids) {
        clear_source_selection(*source);
        Q_EMIT tree->element_highlighted(gid);
        if (!preview->extraSelections().isEmpty()) {
            drawn = gid;
            EXPECT_TRUE(source_has_selection(*source));
            break;
        }
    }
    ASSERT_TRUE(drawn.has_value());
    Q_EMIT tree->element_highlighted(std::nullopt);
    EXPECT_TRUE(preview->extraSelections().isEmpty());

    // The caret in the dots or in the text selects the element in the tree.
    const std::string other = ids.front() == *drawn ? ids.back() : ids.front();
    tree->select_element(other);
    Q_EMIT preview->element_at_cursor(*drawn);
    EXPECT_EQ(tree->current_element(), drawn);
    Q_EMIT source->element_at_cursor(other);
    EXPECT_EQ(tree->current_element(), other);
}

TEST_F(GraphicSessionTest, WithoutAPreviewTheTreeStillReachesSourceAndController) {
    // The first registration of an id wins: this preview cannot be built.
    panes::pane_registry().register_entry(failing_entry("graphic_preview", panes::REGION_TOP, 20));
    register_builtin_graphic_panes();
    auto& session = graphic();
    auto& figure = session.graphic_controller();
    EXPECT_EQ(session.panes().count("graphic_preview"), 0u);
    auto* tree = pane<panes::builtin::GraphicIrPane>(session, "graphic_ir");
    auto* source = pane<panes::builtin::GraphicSourcePane>(session, "graphic_source");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(source, nullptr);

    session.load_source(TWO_BOXES_SVG);
    const auto ids = tree_ids(*tree);
    ASSERT_GE(ids.size(), 2u);
    clear_source_selection(*source);
    Q_EMIT tree->element_highlighted(ids.back());
    EXPECT_TRUE(source_has_selection(*source));
    Q_EMIT source->element_at_cursor(ids.front());
    EXPECT_EQ(tree->current_element(), ids.front());

    // A structured edit becomes the figure's SVG source and one history entry.
    figure.set_source_type("primitives");
    Q_EMIT tree->source_edited(SQUARE_SVG);
    EXPECT_EQ(figure.source_type(), "svg");
    EXPECT_TRUE(session.is_dirty());
    Q_EMIT tree->element_edited(ids.back(), "rect", {"stroke-width"});
    ASSERT_EQ(figure.edit_history().size(), 1u);
    EXPECT_EQ(figure.edit_history().front().gid, ids.back());
    EXPECT_EQ(figure.edit_history().front().tag, "rect");
}

TEST_F(GraphicSessionTest, TheBuiltInPanesMakeUpBothKindsOfTab) {
    panes::discover_builtin_panes();
    const struct {
        std::string kind;
        std::vector<std::string> top;
        std::vector<std::string> bottom;
    } cases[] = {
        {"braille", {"source", "ir", "braille"}, {"warnings", "overrides"}},
        {"graphic",
         {"graphic_source", "graphic_ir", "graphic_preview"},
         {"warnings", "graphic_history"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        auto& session = row.kind == "graphic" ? graphic() : braille();
        QSplitter& main = page(session);
        ASSERT_EQ(main.count(), 2);
        EXPECT_EQ(ids_in(*qobject_cast<QSplitter*>(main.widget(0)), session), row.top);
        EXPECT_EQ(ids_in(*qobject_cast<QSplitter*>(main.widget(1)), session), row.bottom);
        std::vector<std::string> focus = row.top;
        focus.insert(focus.end(), row.bottom.begin(), row.bottom.end());
        EXPECT_EQ(session.focus_pane_ids(), focus);
    }
}

}  // namespace

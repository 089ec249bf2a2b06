#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <string>

#include "kelvara_ide/ui/main_window/fake_tab_session.hpp"
#include "kelvara_ide/ui/shared/tab_session.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::testing::FakeTabSession;
using kelvara_ide::ui::main_window::DocumentSignals;
using kelvara_ide::ui::main_window::OptionalPath;
using kelvara_ide::ui::main_window::TabSession;
using Kind = FakeTabSession::Kind;

class TabSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvara-tabs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    fs::path dir_;
};

// The tab machinery sees only the interface.
struct Observed {
    explicit Observed(TabSession& session)
        : dirty(session.document_signals(), &DocumentSignals::dirty_changed),
          path(session.document_signals(), &DocumentSignals::path_changed) {}
    QSignalSpy dirty;
    QSignalSpy path;
};

TEST_F(TabSessionTest, PersistenceModeFollowsTheBindingAndTheKind) {
    const struct {
        Kind kind;
        const char* file;
        std::string_view format;
    } cases[] = {
        {Kind::braille, "book.KVR", "kvr"},  {Kind::braille, "book.kvr", "kvr"},
        {Kind::braille, "book.md", "text"},  {Kind::braille, "notes.txt", "text"},
        {Kind::braille, "kvr", "text"},      {Kind::graphic, "figure.kvr", "kvr"},
        {Kind::graphic, "figure.md", "kvr"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.file);
        FakeTabSession session(row.kind);
        TabSession& tab = session;
        EXPECT_EQ(tab.current_path(), std::nullopt);
        EXPECT_EQ(tab.current_format(), "none");
        tab.save_to_path(dir_ / row.file);
        EXPECT_EQ(tab.current_path(), OptionalPath(dir_ / row.file));
        EXPECT_EQ(tab.current_format(), row.format);
    }
}

TEST_F(TabSessionTest, DirtyNoticeFiresOnlyOnAFlip) {
    FakeTabSession session;
    Observed seen(session);
    session.edit("a");
    session.edit("b");
    session.edit("b");
    ASSERT_EQ(seen.dirty.count(), 1);
    EXPECT_EQ(seen.dirty.at(0).at(0).toBool(), true);
    EXPECT_TRUE(session.is_dirty());

    session.save_to_path(dir_ / "a.md");
    ASSERT_EQ(seen.dirty.count(), 2);
    EXPECT_EQ(seen.dirty.at(1).at(0).toBool(), false);
    EXPECT_FALSE(session.is_dirty());
    ASSERT_EQ(seen.path.count(), 1);
    EXPECT_EQ(seen.path.at(0).at(0).value<OptionalPath>(), OptionalPath(dir_ / "a.md"));
}

TEST_F(TabSessionTest, SavingACleanDocumentToItsOwnPath) {
    for (const Kind kind : {Kind::braille, Kind::graphic}) {
        FakeTabSession session(kind);
        session.save_to_path(dir_ / "same.kvr");
        Observed seen(session);
        session.save_to_path(dir_ / "same.kvr");
        EXPECT_EQ(seen.dirty.count(), 0);
        // Only a graphic document announces its path after every save.
        EXPECT_EQ(seen.path.count(), kind == Kind::graphic ? 1 : 0);
    }
}

TEST_F(TabSessionTest, FailedSaveKeepsBindingAndDirtyFlag) {
    FakeTabSession session;
    session.save_to_path(dir_ / "kept.md");
    session.edit("changed");
    Observed seen(session);

    session.refused_target = dir_ / "refused.kvr";
    EXPECT_THROW(session.save_to_path(dir_ / "refused.kvr"), std::exception);
    // A folder that cannot be made: its parent is a plain file.
    std::ofstream(dir_ / "plain") << "x";
    EXPECT_THROW(session.save_to_path(dir_ / "plain" / "child.md"), std::exception);

    EXPECT_EQ(session.current_path(), OptionalPath(dir_ / "kept.md"));
    EXPECT_TRUE(session.is_dirty());
    EXPECT_EQ(seen.dirty.count(), 0);
    EXPECT_EQ(seen.path.count(), 0);
}

TEST_F(TabSessionTest, SnapshotNeitherCleansNorRebinds) {
    FakeTabSession session(Kind::graphic);
    session.edit("<svg/>");
    Observed seen(session);
    const auto project = session.to_project();
    EXPECT_EQ(project.kind, "graphic");
    EXPECT_EQ(project.source_text, "<svg/>");
    EXPECT_TRUE(session.is_dirty());
    EXPECT_EQ(session.current_path(), std::nullopt);
    EXPECT_EQ(seen.dirty.count() + seen.path.count(), 0);
}

TEST_F(TabSessionTest, SecondShutdownDoesNothing) {
    FakeTabSession session;
    QPointer<QWidget> page = session.widget();
    session.shutdown();
    EXPECT_NO_THROW(session.shutdown());
    EXPECT_EQ(session.teardowns, 1);
    // The page goes at the next turn of the event loop, not at once.
    ASSERT_FALSE(page.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
}

}  // namespace

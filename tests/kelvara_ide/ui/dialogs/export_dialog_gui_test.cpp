// The export dialog over small fake formats: the form per scope, the tab
// list and its order, the spoken preview, and the save paths (suffix rule,
// overwrite question, per-tab names, failures that leave the dialog open
// and the disk as it was).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/ui/dialogs/export_dialog.hpp"
#include "kelvara_ide/ui/main_window/merge_flow.hpp"
#include "support/accessibility_capture.hpp"
#include "support/prompt_fake.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = kelvara_ide::exporters;
using kelvara::pipeline::TranslationResult;
using kelvara_ide::ui::dialogs::ExportDialog;
using kelvara_ide::ui::dialogs::ExportDialogOptions;
using kelvara_ide::ui::dialogs::ExportMode;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TranslationResult doc(const std::string& text) {
    TranslationResult result;
    result.text = text;
    return result;
}

// A format that exports a document's text: as bytes or text, under a title
// and filter key that may have no translation; a document whose text is
// "boom" cannot be exported.
class TextExporter final : public ex::Exporter {
  public:
    TextExporter(std::string id, std::string extension, bool binary, std::string title_key,
                 std::string filter_key)
        : id_(std::move(id)),
          extension_(std::move(extension)),
          binary_(binary),
          title_key_(std::move(title_key)),
          filter_key_(std::move(filter_key)) {}
    std::string exporter_id() const override { return id_; }
    std::string title_key() const override { return title_key_; }
    std::string extension() const override { return extension_; }
    std::string filter_key() const override { return filter_key_; }
    bool is_binary() const override { return binary_; }
    bool uses_page_options() const override { return false; }
    ex::ExportPayload export_document(const TranslationResult& result,
                                      const kelvara::renderer::LayoutOptions&) const override {
        if (result.text.find("boom") != std::string::npos)
            throw kelvara::core::ValueError("cannot export boom");
        const std::string summary = result.text.empty() ? "" : "text " + result.text;
        if (binary_)
            return ex::ExportPayload(kelvara::core::RenderedBytes{result.text}, "x", summary);
        return ex::ExportPayload(kelvara::core::RenderedText{result.text}, "x", summary);
    }

  private:
    std::string id_, extension_;
    bool binary_;
    std::string title_key_, filter_key_;
};

class ExportDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = ex::exporter_registry().snapshot();
        ex::exporter_registry().clear();
        ex::exporter_registry().register_exporter(std::make_shared<TextExporter>(
            "fbrf", ".brf", true, "export.format.brf", "export.filter.brf"));
        ex::exporter_registry().register_exporter(std::make_shared<TextExporter>(
            "ftxt", ".txt", false, "no.such.title", "no.such.filter"));
    }
    void TearDown() override { ex::exporter_registry().restore(saved_); }

    // Answers message boxes (Yes to questions when `yes`) and keeps their texts.
    kelvara_test::ScopedPrompt boxes(bool yes = false) {
        return kelvara_test::ScopedPrompt([this, yes](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                box_texts_.push_back(box->text());
                return static_cast<int>(yes && box->icon() == QMessageBox::Question
                                            ? QMessageBox::Yes
                                            : QMessageBox::No);
            }
            return static_cast<int>(QDialog::Rejected);
        });
    }

    // The options of a dialog whose pickers answer `file` and `folder`.
    ExportDialogOptions options(const QString& file, const QString& folder = {}) {
        ExportDialogOptions o;
        o.start_dir = scratch_.path();
        o.file_dialog_factory = [this, file](QWidget*, const QString&, const QString& suggested,
                                             const QString& filter) {
            suggested_ = suggested;
            filter_ = filter;
            return file;
        };
        o.dir_dialog_factory = [this, folder](QWidget*, const QString&, const QString& start) {
            ++folder_asks_;
            folder_start_ = start;
            return folder;
        };
        return o;
    }

    kelvara_test::ScopedLocale locale_{"en_US"};
    kelvara_test::ScratchDir scratch_{"export_dialog"};
    decltype(ex::exporter_registry().snapshot()) saved_;
    std::vector<QString> box_texts_;
    QString suggested_, filter_, folder_start_;
    int folder_asks_ = 0;
};

std::vector<QString> row_texts(const ExportDialog& dialog) {
    std::vector<QString> out;
    for (int i = 0; i < dialog.tabs_list()->count(); ++i) {
        out.push_back(dialog.tabs_list()->item(i)->text());
    }
    return out;
}

TEST_F(ExportDialogTest, TheFormFollowsTheScope) {
    ExportDialog single(doc("one"));
    EXPECT_FALSE(single.has_extras());
    EXPECT_EQ(single.mode_combo(), nullptr);
    EXPECT_EQ(single.tabs_list(), nullptr);
    EXPECT_EQ(single.size(), QSize(480, 220));
    EXPECT_EQ(single.checked_documents(), std::vector<std::size_t>{0});
    EXPECT_TRUE(single.export_button()->isDefault());

    ExportDialogOptions o;
    o.extra_documents.emplace_back(doc("two"), "");
    ExportDialog batch(doc("one"), std::move(o));
    EXPECT_EQ(batch.size(), QSize(560, 540));
    EXPECT_EQ(batch.mode(), ExportMode::single);
    EXPECT_EQ(row_texts(batch), (std::vector<QString>{"untitled", "untitled"}));
    const struct {
        ExportMode mode;
        bool tabs, folder;
    } cases[] = {{ExportMode::batch_merge, true, false},
                 {ExportMode::batch_separate, true, true},
                 {ExportMode::single, false, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(batch.select_mode(c.mode));
        EXPECT_EQ(batch.mode(), c.mode);
        EXPECT_EQ(batch.tabs_list()->isVisibleTo(&batch), c.tabs);
        EXPECT_EQ(batch.move_up_button()->isVisibleTo(&batch), c.tabs);
        EXPECT_EQ(batch.output_dir_edit()->isVisibleTo(&batch), c.folder);
        EXPECT_EQ(batch.output_dir_browse()->isVisibleTo(&batch), c.folder);
        EXPECT_TRUE(batch.mode_combo()->isVisibleTo(&batch));
        EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(batch).empty());
    }
    // In the single scope the active document is exported, ticked or not.
    batch.tabs_list()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(batch.checked_documents(), std::vector<std::size_t>{0});
    EXPECT_EQ(batch.preview_label()->text(), QString("text one"));
}

// The widgets Tab reaches, from `first` round the chain once.
std::vector<QWidget*> tab_chain(QWidget& top, QWidget* first) {
    std::vector<QWidget*> chain = {first};
    for (QWidget* w = first->nextInFocusChain(); w != first; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&top) && w->isEnabled() &&
            w != &top) {
            chain.push_back(w);
        }
    }
    return chain;
}

TEST_F(ExportDialogTest, TabRunsInTheOrderTheFormIsBuilt) {
    ExportDialogOptions o;
    o.extra_documents.emplace_back(doc("two"), "two");
    ExportDialog dialog(doc("one"), std::move(o));
    dialog.select_mode(ExportMode::batch_separate);
    EXPECT_EQ(tab_chain(dialog, dialog.mode_combo()),
              (std::vector<QWidget*>{dialog.mode_combo(), dialog.tabs_list(),
                                     dialog.move_up_button(), dialog.move_down_button(),
                                     dialog.output_dir_edit(), dialog.output_dir_browse(),
                                     dialog.format_combo(), dialog.preview_label(),
                                     dialog.export_button(), dialog.cancel_button()}));
    dialog.select_mode(ExportMode::single);
    EXPECT_EQ(
        tab_chain(dialog, dialog.mode_combo()),
        (std::vector<QWidget*>{dialog.mode_combo(), dialog.format_combo(), dialog.preview_label(),
                               dialog.export_button(), dialog.cancel_button()}));
}

TEST_F(ExportDialogTest, FormatsAreListedInRegistryOrderAndAnUntranslatedTitleByItsId) {
    ExportDialog dialog(doc("one"));
    ASSERT_EQ(dialog.format_combo()->count(), 2);
    EXPECT_EQ(dialog.format_combo()->itemData(0).toString(), QString("fbrf"));
    EXPECT_EQ(dialog.format_combo()->itemText(0), QString("BRF (embosser file)"));
    EXPECT_EQ(dialog.format_combo()->itemText(1), QString("ftxt"));
    EXPECT_FALSE(dialog.no_exporters_label()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.field_label("format")->buddy(), dialog.format_combo());
    EXPECT_EQ(dialog.field_label("preview")->buddy(), dialog.preview_label());
    EXPECT_EQ(dialog.preview_label()->focusPolicy(), Qt::StrongFocus);

    ex::exporter_registry().clear();
    ExportDialog empty(doc("one"));
    EXPECT_EQ(empty.format_combo()->count(), 0);
    EXPECT_TRUE(empty.no_exporters_label()->isVisibleTo(&empty));
    EXPECT_EQ(empty.no_exporters_label()->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(empty.export_button()->isEnabled());
    EXPECT_TRUE(empty.preview_label()->text().isEmpty());
    EXPECT_FALSE(empty.export_now());
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(empty).empty());
}

TEST_F(ExportDialogTest, PreviewsAreSpokenOnlyAfterOpeningAndAFailureIsLoggedAndSaid) {
    kelvara_test::AccessibilityCapture capture;
    kelvara_test::QtLogCapture log("kelvara_ide.ui.dialogs.export");
    ExportDialogOptions o;
    o.extra_documents.emplace_back(doc("boom"), "bad");
    ExportDialog dialog(doc("good"), std::move(o));
    EXPECT_EQ(dialog.preview_label()->text(), QString("text good"));
    EXPECT_TRUE(capture.announcements().empty());
    ASSERT_TRUE(dialog.last_payload().has_value());

    dialog.select_mode(ExportMode::batch_merge);
    EXPECT_EQ(dialog.preview_label()->text(),
              QString("Preview failed — retry or try another format."));
    EXPECT_FALSE(dialog.last_payload().has_value());
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines().front(), "export preview failed: cannot export boom");
    // Pressing Export after a failed preview does nothing.
    {
        auto prompt = boxes();
        EXPECT_FALSE(dialog.export_now());
        EXPECT_TRUE(box_texts_.empty());
    }
    dialog.tabs_list()->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog.preview_label()->text(), QString("text good"));
    const auto said = capture.announcements();
    ASSERT_EQ(said.size(), 2U);
    EXPECT_EQ(said[0].text, QString("Preview failed — retry or try another format."));
    EXPECT_FALSE(said[0].assertive);
    EXPECT_EQ(said[1].text, QString("text good"));
    EXPECT_EQ(said[1].window(), &dialog);

    // An empty summary leaves the preview empty and says nothing.
    capture.clear();
    ExportDialog blank(doc(""));
    blank.select_format("ftxt");
    EXPECT_TRUE(blank.preview_label()->text().isEmpty());
    EXPECT_TRUE(capture.announcements().empty());
    EXPECT_TRUE(blank.last_payload().has_value());
}

// Space on a tab's row said nothing of its tick: the row's new tick is
// spoken, named by the row, and then the preview it changed (the preview
// came first, and the result of the key was heard late or lost).
TEST_F(ExportDialogTest, SpaceOnATabRowSpeaksItsNewTick) {
    ExportDialogOptions o;
    o.extra_documents.emplace_back(doc("B"), "second");
    ExportDialog dialog(doc("A"), std::move(o));
    dialog.select_mode(ExportMode::batch_merge);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.tabs_list()->setCurrentRow(1);
    dialog.tabs_list()->setFocus(Qt::OtherFocusReason);
    kelvara_test::AccessibilityCapture capture;
    QTest::keyClick(dialog.tabs_list(), Qt::Key_Space);
    ASSERT_EQ(dialog.tabs_list()->item(1)->checkState(), Qt::Unchecked);
    QStringList said;
    for (const kelvara_test::SeenEvent& event : capture.announcements()) said << event.text;
    EXPECT_EQ(said, (QStringList{"second not checked", "text A"}));
}

TEST_F(ExportDialogTest, TicksAndMovesSetTheBatchAndItsOrder) {
    kelvara_test::AccessibilityCapture capture;
    ExportDialogOptions o;
    o.extra_documents.emplace_back(doc("B"), "same");
    o.extra_documents.emplace_back(doc("C"), "same");
    ExportDialog dialog(doc("A"), std::move(o));
    dialog.select_mode(ExportMode::batch_merge);
    const auto merged_text = [&] {
        return dialog.last_payload() ? dialog.last_payload()->content() : std::string("-");
    };
    const std::string abc = merged_text();
    capture.clear();
    // Move up on the first row changes and says nothing.
    dialog.tabs_list()->setCurrentRow(0);
    dialog.move_up_button()->click();
    EXPECT_TRUE(capture.announcements().empty());
    dialog.tabs_list()->setCurrentRow(2);
    dialog.move_down_button()->click();
    EXPECT_TRUE(capture.announcements().empty());
    // Two rows with the same stem keep their own documents through moves.
    dialog.move_up_button()->click();
    EXPECT_EQ(dialog.checked_documents(), (std::vector<std::size_t>{0, 2, 1}));
    EXPECT_EQ(dialog.tabs_list()->currentRow(), 1);
    EXPECT_EQ(capture.announcements().size(), 1U);
    const std::vector<TranslationResult> acb = {doc("A"), doc("C"), doc("B")};
    EXPECT_EQ(
        merged_text(),
        ex::exporter_registry()
            .get("fbrf")
            ->export_document(kelvara_ide::ui::main_window::merge_translation_results(acb), {})
            .content());
    EXPECT_NE(merged_text(), abc);

    for (int row = 0; row < 3; ++row) dialog.tabs_list()->item(row)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog.preview_label()->text(), QString("Tick at least one tab."));
    EXPECT_FALSE(dialog.last_payload().has_value());
    auto prompt = boxes();
    EXPECT_FALSE(dialog.export_now());
    EXPECT_EQ(box_texts_, std::vector<QString>{"Tick at least one tab."});
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(ExportDialogTest, ThePerTabPreviewCountsFilesAndBytes) {
    ExportDialogOptions o;
    o.extra_documents.emplace_back(doc("\u2801\u2803"), "two");
    ExportDialog dialog(doc("0123456789"), std::move(o));
    // Ten bytes, and two braille patterns of three UTF-8 bytes each.
    dialog.select_mode(ExportMode::batch_separate);
    EXPECT_EQ(dialog.preview_label()->text(), QString("2 file(s) / 16 bytes total."));
    EXPECT_FALSE(dialog.last_payload().has_value());
}

TEST_F(ExportDialogTest, TheChosenNameTakesTheFormatsSuffix) {
    fs::create_directories(scratch_.path() / "out");
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {{"notes", "notes.brf"},
                 {"notes.txt", "notes.brf"},
                 {"minutes.final", "minutes.brf"},
                 {"Notes.BRF", "Notes.BRF"},
                 {".hidden", ".hidden.brf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        auto prompt = boxes();
        const fs::path chosen = scratch_.path() / "out" / c.chosen;
        ExportDialog dialog(doc("abc"), options(QString::fromStdString(chosen.string())));
        EXPECT_TRUE(dialog.export_now());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.saved_path(), scratch_.path() / "out" / c.written);
        EXPECT_TRUE(dialog.saved_paths().empty());
        EXPECT_EQ(read_all(scratch_.path() / "out" / c.written), "abc");
        EXPECT_TRUE(box_texts_.empty());
        fs::remove(scratch_.path() / "out" / c.written);
    }
}

TEST_F(ExportDialogTest, AReSuffixedNameThatExistsIsAskedAbout) {
    const fs::path target = scratch_.path() / "notes.brf";
    std::ofstream(target) << "old";
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        auto prompt = boxes(yes);
        ExportDialog dialog(doc("new"),
                            options(QString::fromStdString((scratch_.path() / "notes").string())));
        EXPECT_EQ(dialog.export_now(), yes);
        EXPECT_EQ(box_texts_, std::vector<QString>{"notes.brf already exists. Overwrite it?"});
        EXPECT_EQ(read_all(target), yes ? "new" : "old");
        EXPECT_EQ(dialog.saved_path().has_value(), yes);
        box_texts_.clear();
    }
    // The name the save dialog returned with the suffix is not asked again.
    auto prompt = boxes();
    ExportDialog again(doc("newer"), options(QString::fromStdString(target.string())));
    EXPECT_TRUE(again.export_now());
    EXPECT_TRUE(box_texts_.empty());
    EXPECT_EQ(read_all(target), "newer");
}

TEST_F(ExportDialogTest, TheSuggestionAndFilterComeFromStemAndFormat) {
    const struct {
        const char* format;
        std::string stem;
        const char* suggested;
        const char* filter;
    } cases[] = {{"fbrf", "", "untitled.brf", "BRF file (*.brf)"},
                 {"ftxt", "report", "report.txt", "*.txt"}};
    for (const auto& c : cases) {
        ExportDialogOptions o = options(QString());
        o.suggested_stem = c.stem;
        ExportDialog dialog(doc("x"), std::move(o));
        dialog.select_format(c.format);
        EXPECT_FALSE(dialog.export_now());  // cancelled
        EXPECT_EQ(suggested_, QString::fromStdString((scratch_.path() / c.suggested).string()));
        EXPECT_EQ(filter_, QString(c.filter));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.saved_path().has_value());
    }
}

TEST_F(ExportDialogTest, PerTabNamesCountPastNamesAlreadyUsed) {
    const struct {
        std::vector<std::string> stems;
        std::vector<std::string> names;
    } cases[] = {
        {{"report", "report", "report"}, {"report.brf", "report-1.brf", "report-2.brf"}},
        {{"report", "report-1", "report"}, {"report.brf", "report-1.brf", "report-2.brf"}},
        {{"", ""}, {"untitled.brf", "untitled-1.brf"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path out = scratch_.path() / ("batch" + std::to_string(++n)) / "deep";
        ExportDialogOptions o = options(QString(), QString::fromStdString(out.string()));
        o.suggested_stem = c.stems.front();
        for (std::size_t i = 1; i < c.stems.size(); ++i) {
            o.extra_documents.emplace_back(doc("doc" + std::to_string(i)), c.stems[i]);
        }
        ExportDialog dialog(doc("doc0"), std::move(o));
        dialog.select_mode(ExportMode::batch_separate);
        // Blank but for spaces: the folder is asked for, then created.
        dialog.output_dir_edit()->setText("   ");
        EXPECT_TRUE(dialog.export_now());
        EXPECT_EQ(folder_start_, QString::fromStdString(scratch_.path().string()));
        std::vector<fs::path> expected;
        for (const std::string& name : c.names) expected.push_back(out / name);
        EXPECT_EQ(dialog.saved_paths(), expected);
        EXPECT_EQ(dialog.saved_path(), expected.front());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(read_all(expected[i]), "doc" + std::to_string(i));
        }
        // The list handed out is a copy.
        auto copy = dialog.saved_paths();
        copy.clear();
        EXPECT_EQ(dialog.saved_paths().size(), expected.size());
    }
}

TEST_F(ExportDialogTest, ABatchThatFailsMidwayKeepsWhatWasWrittenAndStaysOpen) {
    const fs::path out = scratch_.path() / "out";
    auto prompt = boxes();
    ExportDialogOptions o = options(QString(), QString::fromStdString(out.string()));
    o.suggested_stem = "first";
    o.extra_documents.emplace_back(doc("boom"), "second");
    o.extra_documents.emplace_back(doc("third"), "third");
    ExportDialog dialog(doc("first"), std::move(o));
    dialog.select_mode(ExportMode::batch_separate);
    EXPECT_FALSE(dialog.export_now());
    // The box names the file that failed, the one written before it and the
    // ones left unwritten.
    EXPECT_EQ(box_texts_, std::vector<QString>{"Failed to write second.brf:\n\ncannot export "
                                               "boom\n\nWritten: first.brf\nNot written: "
                                               "second.brf, third.brf"});
    EXPECT_TRUE(fs::exists(out / "first.brf"));
    EXPECT_FALSE(fs::exists(out / "third.brf"));
    EXPECT_TRUE(dialog.saved_paths().empty());
    EXPECT_FALSE(dialog.saved_path().has_value());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The picked folder stays for the next attempt.
    EXPECT_EQ(dialog.output_dir_edit()->text(), QString::fromStdString(out.string()));
    EXPECT_EQ(folder_asks_, 1);

    // A writer failure names the file; a cancelled folder writes nothing.
    box_texts_.clear();
    ExportDialogOptions w = options(QString(), QString());
    w.extra_documents.emplace_back(doc("two"), "two");
    w.writer = [](const fs::path& path, const ex::ExportPayload&) {
        throw kelvara::core::PermissionError("[Errno 13] Permission denied: '" + path.string() +
                                             "'");
    };
    ExportDialog failing(doc("one"), std::move(w));
    failing.select_mode(ExportMode::batch_separate);
    EXPECT_FALSE(failing.export_now());
    EXPECT_TRUE(box_texts_.empty());
    failing.output_dir_edit()->setText(QString::fromStdString(out.string()));
    EXPECT_FALSE(failing.export_now());
    ASSERT_EQ(box_texts_.size(), 1U);
    EXPECT_TRUE(box_texts_.front().startsWith("Failed to write untitled.brf:\n\n[Errno 13]"))
        << box_texts_.front().toStdString();
}

TEST_F(ExportDialogTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    // A folder stands where the file would go: the rename cannot replace it.
    const fs::path target = scratch_.path() / "taken.brf";
    fs::create_directories(target);
    std::ofstream(target / "keep") << "kept";
    auto prompt = boxes();
    ExportDialog dialog(doc("abc"), options(QString::fromStdString(target.string())));
    EXPECT_FALSE(dialog.export_now());
    ASSERT_EQ(box_texts_.size(), 1U);
    EXPECT_TRUE(box_texts_.front().startsWith("Failed to write taken.brf:"));
    EXPECT_EQ(read_all(target / "keep"), "kept");
    EXPECT_FALSE(dialog.saved_path().has_value());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
        EXPECT_NE(entry.path().filename().string().rfind(".export-", 0), 0U)
            << entry.path().string();
    }
}

TEST_F(ExportDialogTest, TheWriterKeepsBytesAndWritesTextAsUtf8WithoutAMark) {
    const fs::path bytes = scratch_.path() / "b.brf";
    const fs::path text = scratch_.path() / "t.txt";
    kelvara_ide::ui::dialogs::write_payload_to_disk(
        bytes, ex::ExportPayload(kelvara::core::RenderedBytes{std::string("\x00\xff\r\n", 4)}));
    kelvara_ide::ui::dialogs::write_payload_to_disk(
        text, ex::ExportPayload(kelvara::core::RenderedText{"\u2801\n\u2803"}));
    EXPECT_EQ(read_all(bytes), std::string("\x00\xff\r\n", 4));
    EXPECT_EQ(read_all(text), "\u2801\n\u2803");
}

TEST_F(ExportDialogTest, TheBrowseButtonFillsTheFolderFieldUnlessCancelled) {
    ExportDialogOptions o = options(QString(), "/picked");
    o.extra_documents.emplace_back(doc("two"), "two");
    ExportDialog dialog(doc("one"), std::move(o));
    dialog.select_mode(ExportMode::batch_separate);
    dialog.output_dir_edit()->setText(" /typed ");
    dialog.output_dir_browse()->click();
    EXPECT_EQ(folder_start_, QString("/typed"));
    EXPECT_EQ(dialog.output_dir_edit()->text(), QString("/picked"));

    ExportDialogOptions c = options(QString(), QString());
    c.extra_documents.emplace_back(doc("two"), "two");
    ExportDialog cancelled(doc("one"), std::move(c));
    cancelled.select_mode(ExportMode::batch_separate);
    cancelled.output_dir_edit()->setText("/kept");
    cancelled.output_dir_browse()->click();
    EXPECT_EQ(cancelled.output_dir_edit()->text(), QString("/kept"));
}

}  // namespace

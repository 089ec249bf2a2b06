#pragma once
// A small stand-in for a document tab, for tests of the tab machinery. It
// keeps the tab contract the way the real sessions do: a braille document
// saved to a project file writes the project, to any other file its text; a
// graphic document always writes a project and announces its path after
// every save. Saves to `refused_target` fail before anything is written.
#include <QPointer>
#include <QWidget>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara_ide/domain/dirty_tracker.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/domain/source_format.hpp"
#include "kelvara_ide/ui/shared/tab_session.hpp"

namespace kelvara_ide::testing {

class FakeTabSession final : public ui::main_window::TabSession {
  public:
    enum class Kind { braille, graphic };

    explicit FakeTabSession(Kind kind = Kind::braille)
        : kind_(kind),
          widget_(new QWidget()),
          signals_(std::make_unique<ui::main_window::DocumentSignals>()),
          dirty_([this](bool dirty) { Q_EMIT signals_->dirty_changed(dirty); }) {}

    ~FakeTabSession() override { delete widget_.data(); }

    QWidget* widget() const override { return widget_.data(); }
    ui::main_window::OptionalPath current_path() const override { return model_.current_path(); }
    bool is_dirty() const override { return dirty_.is_dirty(); }
    std::string_view current_format() const override {
        if (kind_ == Kind::graphic) {
            return model_.current_path() ? domain::FORMAT_KVR : domain::FORMAT_NONE;
        }
        return model_.current_format();
    }
    ui::main_window::DocumentSignals* document_signals() const override { return signals_.get(); }

    void shutdown() override {
        if (shut_down_) return;
        shut_down_ = true;
        ++teardowns;
        if (widget_) widget_->deleteLater();
    }

    void save_to_path(const std::filesystem::path& path) override {
        if (refused_target && *refused_target == path) {
            throw std::runtime_error("refused target: " + path.string());
        }
        const bool as_project = kind_ == Kind::graphic || is_project_path(path);
        if (as_project) {
            domain::project::save_project(to_project(), path);
        } else {
            kelvara::core::write_text_atomic(path, model_.source_text());
        }
        // Written; only now does the bookkeeping change.
        const bool rebinds = model_.current_path() != path;
        model_.record_save(path, as_project ? "plain" : domain::project::infer_source_format(path));
        dirty_.mark(false);
        if (rebinds || kind_ == Kind::graphic) Q_EMIT signals_->path_changed(path);
    }

    domain::project::Project to_project() const override {
        domain::project::Project project;
        project.kind = kind_ == Kind::graphic ? "graphic" : "braille";
        project.source_text = model_.source_text();
        return project;
    }

    // A user's edit: new text, the document becomes dirty.
    void edit(std::string text) {
        if (model_.set_source(std::move(text), 0)) dirty_.mark(true);
    }

    std::optional<std::filesystem::path> refused_target;
    int teardowns = 0;

  private:
    static bool is_project_path(const std::filesystem::path& path) {
        std::string suffix = path.extension().string();
        for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return suffix == domain::project::KVR_SUFFIX;
    }

    Kind kind_;
    QPointer<QWidget> widget_;
    std::unique_ptr<ui::main_window::DocumentSignals> signals_;
    domain::DocumentModel model_;
    domain::DirtyTracker dirty_;
    bool shut_down_ = false;
};

}  // namespace kelvara_ide::testing

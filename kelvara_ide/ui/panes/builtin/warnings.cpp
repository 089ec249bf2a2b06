#include "kelvara_ide/ui/panes/builtin/warnings.hpp"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/domain/case_store.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "kelvara_ide/ui/dialogs/override_change.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/keyboard_speech.hpp"

Q_LOGGING_CATEGORY(warnings_pane_log, "kelvara_ide.ui.panes.builtin.warnings")

namespace kelvara_ide::ui::panes::builtin {

namespace {

using kelvara::core::Json;
using kelvara::core::Warning;
using kelvara::core::WarningLevel;

constexpr widgets::SlotGuard guarded{warnings_pane_log};

void name_by_rows(QListWidget* list) {
    widgets::name_by_rows(list, i18n::qtr("pane.warnings.accessible_name"),
                          i18n::qtr("pane.warnings.accessible_name_empty"));
}

const resources::Theme& active_or_default_theme(std::shared_ptr<const resources::Theme>& holder) {
    holder = resources::theme_registry().active_theme();
    return holder ? *holder : resources::DEFAULT_THEME;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string display_name(const domain::Identity& who) { return who.display_name; }

// The payload entry of an ignore override as text; absent when missing or
// not a text.
std::optional<std::string> payload_text(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A warning's text as the pane shows and a screen reader speaks it. A
// picture carried in its own address (a "data:" URL, as converters keep a
// page's icons) is named by the address's head up to its comma: the data
// after it, thousands of characters of base64, tells a reader nothing.
std::string shown_surface(const std::string& surface) {
    if (!surface.starts_with("data:")) return surface;
    const std::size_t comma = surface.find(',');
    if (comma == std::string::npos || comma + 1 == surface.size()) return surface;
    return surface.substr(0, comma + 1) + "\u2026";
}

// The texts rows are put together from, each looked up once per rebuild
// instead of once per row: the severity words, the row template and each
// code's description. A template is filled as tr fills it (a malformed one
// shows as it is).
class RowTexts {
  public:
    std::optional<std::string> description(const Warning& warning) {
        auto found = descriptions_.find(warning.code);
        if (found == descriptions_.end()) {
            found = descriptions_
                        .emplace(warning.code,
                                 i18n::translator_registry().lookup("warning.code." + warning.code))
                        .first;
        }
        if (!found->second) return std::nullopt;
        return fill(*found->second,
                    {{"surface", shown_surface(warning.surface.value_or(std::string()))}});
    }

    std::string format(const Warning& warning,
                       const std::optional<mapping::SourcePlace>& place = std::nullopt) {
        std::string text;
        if (auto described = description(warning)) {
            text = std::move(*described);
        } else if (warning.surface && !warning.surface->empty()) {
            text = "[" + warning.code + "] " +
                   kelvara::core::repr(shown_surface(*warning.surface)) + " \u2014 " +
                   warning.message;
        } else {
            text = "[" + warning.code + "] " + warning.message;
        }
        // Warnings of one kind in different measures would otherwise read
        // the same: a score warning says where it stands.
        const std::string measure =
            warning.anchor ? warning.anchor->get("measure_number", std::string()) : std::string();
        if (!measure.empty()) {
            if (!measure_template_) measure_template_ = i18n::tr("pane.warnings.row_placed");
            text =
                fill(*measure_template_, {{"text", text},
                                          {"part", warning.anchor->get("part_id", std::string())},
                                          {"measure", measure}});
        }
        if (place) {
            if (!placed_template_) placed_template_ = i18n::tr("pane.warnings.row_at");
            return fill(*placed_template_, {{"level", level_word(warning.level)},
                                            {"text", text},
                                            {"line", place->line},
                                            {"column", place->column}});
        }
        if (!row_template_) row_template_ = i18n::tr("pane.warnings.row");
        return fill(*row_template_, {{"level", level_word(warning.level)}, {"text", text}});
    }

  private:
    static std::string fill(const std::string& text, const i18n::TrFields& fields) {
        auto filled = i18n::format_template(text, fields);
        return filled ? std::move(*filled) : text;
    }

    const std::string& level_word(WarningLevel level) {
        auto& word = level_words_[static_cast<std::size_t>(level)];
        if (!word) {
            word = i18n::tr("pane.warnings.level." + std::string(kelvara::core::to_string(level)));
        }
        return *word;
    }

    std::optional<std::string> level_words_[3];
    std::optional<std::string> row_template_;
    std::optional<std::string> placed_template_;
    std::optional<std::string> measure_template_;
    std::unordered_map<std::string, std::optional<std::string>> descriptions_;
};

}  // namespace

// ---- row texts and rules ----------------------------------------------------------------

int level_rank(const Warning& warning) noexcept {
    switch (warning.level) {
        case WarningLevel::error:
            return 0;
        case WarningLevel::warn:
            return 1;
        case WarningLevel::info:
            return 2;
    }
    return 1;
}

std::optional<std::string> level_color(WarningLevel level, const resources::Theme& theme) {
    if (level == WarningLevel::error) return theme.warning_error_fg;
    return std::nullopt;
}

std::optional<std::string> localized_warning_description(const Warning& warning) {
    return RowTexts().description(warning);
}

std::string format_warning(const Warning& warning) { return RowTexts().format(warning); }

std::optional<WarningIdentity> warning_identity(const Warning* warning) {
    if (warning == nullptr) return std::nullopt;
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    if (warning->span) span.emplace(warning->span->start(), warning->span->end());
    return WarningIdentity(warning->code, warning->surface.value_or(std::string()), span);
}

std::vector<std::pair<std::string, std::string>> case_action_entries(
    const domain::WarningCase* warning_case) {
    using domain::WarningStatus;
    const WarningStatus status = warning_case ? warning_case->status : WarningStatus::open;
    std::vector<std::pair<std::string, std::string>> entries;
    if (status == WarningStatus::open || status == WarningStatus::rejected) {
        entries.emplace_back("pane.warnings.case.btn.claim", "claim");
    }
    if (status == WarningStatus::claimed || status == WarningStatus::suggested) {
        entries.emplace_back("pane.warnings.case.btn.unclaim", "unclaim");
    }
    if (status == WarningStatus::suggested) {
        entries.emplace_back("pane.warnings.case.btn.submit", "submit");
    }
    if (status == WarningStatus::submitted) {
        entries.emplace_back("pane.warnings.case.btn.approve", "approve");
        entries.emplace_back("pane.warnings.case.btn.reject", "reject");
    }
    if (status == WarningStatus::approved || status == WarningStatus::rejected) {
        entries.emplace_back("pane.warnings.case.btn.reopen", "reopen");
    }
    if (first_unadopted_suggestion_id(warning_case)) {
        entries.emplace_back("pane.warnings.case.suggestion_adopt", "adopt");
    }
    entries.emplace_back("pane.warnings.case.btn.add_comment", "comment");
    return entries;
}

std::optional<std::string> first_unadopted_suggestion_id(const domain::WarningCase* warning_case) {
    if (warning_case == nullptr) return std::nullopt;
    for (const auto& suggestion : warning_case->suggestions) {
        if (!suggestion.adopted_as) return suggestion.suggestion_id;
    }
    return std::nullopt;
}

std::string format_suggestion_payload(std::string_view kind, const Json& payload,
                                      std::string_view surface) {
    return dialogs::change_in_words(kind, payload, surface);
}

std::string suggestion_kind_label(std::string_view kind) {
    const std::string key = "override.kind." + std::string(kind) + ".label";
    const std::string label = i18n::tr(key);
    return label == key ? std::string(kind) : label;
}

std::string case_id_for(const Warning& warning) {
    return domain::derive_case_id(domain::case_key_for_warning(warning));
}

std::string format_details(const Warning& warning, const domain::WarningCase* warning_case,
                           const std::optional<mapping::SourcePlace>& place) {
    using i18n::tr;
    std::vector<std::string> lines;
    lines.push_back(tr("pane.warnings.details.level",
                       {{"value", tr("pane.warnings.level." +
                                     std::string(kelvara::core::to_string(warning.level)))}}));
    if (auto description = localized_warning_description(warning)) {
        lines.push_back(tr("pane.warnings.details.description", {{"value", *description}}));
    }
    lines.push_back(tr("pane.warnings.details.code", {{"value", warning.code}}));
    if (warning.surface && !warning.surface->empty()) {
        lines.push_back(
            tr("pane.warnings.details.surface", {{"value", shown_surface(*warning.surface)}}));
    }
    lines.push_back(tr("pane.warnings.details.message", {{"value", warning.message}}));
    if (place) {
        lines.push_back(
            tr("pane.warnings.details.place", {{"line", place->line}, {"column", place->column}}));
    } else if (warning.span) {
        lines.push_back(tr("pane.warnings.details.span",
                           {{"start", warning.span->start()}, {"end", warning.span->end()}}));
    }
    if (!warning.candidates.empty()) {
        lines.push_back(
            tr("pane.warnings.details.candidates", {{"value", join(warning.candidates, " / ")}}));
    }
    lines.emplace_back();
    const auto status = warning_case ? warning_case->status : domain::WarningStatus::open;
    lines.push_back(tr(
        "pane.warnings.case.status_label",
        {{"status", tr("pane.warnings.case.status." + std::string(domain::to_string(status)))}}));
    if (warning_case != nullptr && warning_case->assignee) {
        lines.push_back(tr("pane.warnings.case.assignee_label",
                           {{"name", display_name(*warning_case->assignee)}}));
    } else {
        lines.push_back(tr("pane.warnings.case.no_assignee"));
    }
    if (warning_case != nullptr &&
        (!warning_case->comments.empty() || !warning_case->suggestions.empty())) {
        lines.emplace_back();
        lines.push_back(tr("pane.warnings.case.comments_heading"));
        for (const auto& comment : warning_case->comments) {
            lines.push_back("  " + display_name(comment.author) + ": " + comment.text);
        }
        for (const auto& suggestion : warning_case->suggestions) {
            std::string line =
                "  " + display_name(suggestion.author) + ": [" +
                suggestion_kind_label(suggestion.kind) + "] " +
                format_suggestion_payload(suggestion.kind, suggestion.payload,
                                          warning.surface ? *warning.surface : std::string());
            if (suggestion.adopted_as && !suggestion.adopted_as->empty()) {
                line += ' ' + tr("pane.warnings.case.adopted_mark");
            }
            if (!suggestion.note.empty()) line += " (" + suggestion.note + ")";
            lines.push_back(std::move(line));
        }
    }
    return join(lines, "\n");
}

// ---- the list and the details view ------------------------------------------------------

WarningList::WarningList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("WarningsList"));
    setAlternatingRowColors(true);
    // Every row is one line of the same font: with uniform sizes the view
    // measures one row instead of shaping the text of thousands whenever the
    // current row is set after a rebuild.
    setUniformItemSizes(true);
    // Reached through the pane's focus proxy, never as a stop of the Tab chain.
    setFocusPolicy(Qt::ClickFocus);
    name_by_rows(this);
}

void WarningList::contextMenuEvent(QContextMenuEvent* event) {
    const auto [item, pos] = resolve_context_menu_target(this, event);
    if (item == nullptr) {
        event->ignore();
        return;
    }
    const QPoint global_pos = viewport()->mapToGlobal(pos);
    guarded("asking for a warning's menu",
            [&, item = item] { Q_EMIT context_menu_requested(item, global_pos); });
    event->accept();
}

void WarningList::keyPressEvent(QKeyEvent* event) {
    if (open_context_menu_from_key(this, event)) return;
    QListWidget::keyPressEvent(event);
}

DetailsView::DetailsView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("WarningsDetails"));
    setReadOnly(true);
    // Read-only drops keyboard selection and lowers the focus policy; a
    // screen-reader user needs both to walk the text.
    setTextInteractionFlags(textInteractionFlags() | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(i18n::qtr("pane.warnings.details.accessible_name"));
    setPlaceholderText(i18n::qtr("pane.warnings.details.empty"));
}

// ---- the pane ---------------------------------------------------------------------------

WarningsPane::WarningsPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WarningsPane"));
    setAccessibleName(i18n::qtr("pane.warnings.accessible_name"));
    setAccessibleDescription(QString());
    setFocusPolicy(Qt::ClickFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("WarningsTabs"));
    // Only the pages take focus: the tab widget would otherwise hand it to
    // its bar, a stop with nothing to read.
    tabs_->setFocusPolicy(Qt::NoFocus);
    tabs_->tabBar()->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(tabs_);

    list_ = new WarningList(tabs_);
    connect(list_, &QListWidget::currentItemChanged, this, &WarningsPane::on_current_changed);
    connect(list_, &QListWidget::itemActivated, this, &WarningsPane::on_item_activated);
    connect(list_, &WarningList::context_menu_requested, this, &WarningsPane::on_list_context_menu);
    details_ = new DetailsView(tabs_);
    tabs_->addTab(list_, i18n::qtr("pane.warnings.tab.list"));
    tabs_->addTab(details_, i18n::qtr("pane.warnings.tab.details"));
    list_->installEventFilter(this);
    details_->installEventFilter(this);
    setFocusProxy(list_);
}

void WarningsPane::apply_texts() {
    setAccessibleName(i18n::qtr("pane.warnings.accessible_name"));
    name_by_rows(list_);
    details_->setAccessibleName(i18n::qtr("pane.warnings.details.accessible_name"));
    details_->setPlaceholderText(i18n::qtr("pane.warnings.details.empty"));
    tabs_->setTabText(0, i18n::qtr("pane.warnings.tab.list"));
    tabs_->setTabText(1, i18n::qtr("pane.warnings.tab.details"));
}

void WarningsPane::attach_bus(controllers::SelectionBus& bus) { bus_ = &bus; }

void WarningsPane::attach_translation_bus(controllers::TranslationBus& bus) {
    connect(&bus, &controllers::TranslationBus::translation_changed, this,
            &WarningsPane::on_translation_changed, Qt::UniqueConnection);
}

void WarningsPane::attach_graphic_bus(controllers::GraphicBus& bus) {
    graphic_ = true;
    spans_from_.reset();
    set_overrides({});
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &WarningsPane::on_graphic_changed, Qt::UniqueConnection);
}

void WarningsPane::set_warnings(std::vector<Warning> warnings) {
    current_warnings_ = std::move(warnings);
    if (!suppress_refresh_) refresh_list();
}

void WarningsPane::set_overrides(const std::vector<domain::Override>& overrides) {
    active_overrides_.clear();
    for (const auto& ov : overrides) {
        if (ov.kind == "ignore_warning" && ov.status == domain::OverrideStatus::active &&
            ov.anchor_state != domain::AnchorState::lost) {
            active_overrides_.push_back(ov);
        }
    }
    if (!suppress_refresh_) refresh_list();
}

void WarningsPane::retranslate() {
    apply_texts();
    refresh_list();
}

bool WarningsPane::is_ignored(const Warning& warning) const {
    const std::string surface = warning.surface.value_or(std::string());
    for (const auto& ov : active_overrides_) {
        const auto code = payload_text(ov.payload, "code");
        if (!code || *code != warning.code) continue;
        // A missing, null or empty surface hides every warning of the code;
        // any other value hides only a warning of exactly that surface.
        const auto found = ov.payload.find("surface");
        if (found == ov.payload.end() || found->is_null()) return true;
        if (!found->is_string()) continue;
        const auto& ov_surface = found->get_ref<const std::string&>();
        if (ov_surface.empty() || ov_surface == surface) return true;
    }
    return false;
}

std::vector<std::optional<mapping::SourcePlace>> WarningsPane::places_of(
    const std::vector<const Warning*>& displayed) const {
    std::vector<std::optional<mapping::SourcePlace>> places(displayed.size());
    const compile::SnapshotPtr& snap = spans_from_;
    // A source shown read-only (a notice in its place) has no lines to name.
    if (!snap || snap->is_empty() || !snap->source_editable) return places;
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < displayed.size(); ++i) {
        if (displayed[i]->span) placed.push_back(i);
    }
    if (placed.empty()) return places;
    // Spans count display characters (the leaves' texts); the line and the
    // column are the raw source's, as the user edits it.
    const mapping::OffsetMap to_raw = mapping::align_offsets(snap->leaves, snap->source_text);
    if (to_raw.empty()) return places;
    const auto last = static_cast<std::int64_t>(to_raw.size()) - 1;
    std::vector<std::int64_t> raw;
    raw.reserve(placed.size());
    for (const std::size_t i : placed) {
        const std::int64_t start = std::clamp<std::int64_t>(displayed[i]->span->start(), 0, last);
        raw.push_back(to_raw[static_cast<std::size_t>(start)]);
    }
    const std::vector<mapping::SourcePlace> found =
        mapping::source_places(snap->source_text.str(), raw);
    for (std::size_t k = 0; k < placed.size(); ++k) places[placed[k]] = found[k];
    return places;
}

void WarningsPane::refresh_list() {
    std::shared_ptr<const resources::Theme> holder;
    const resources::Theme& theme = active_or_default_theme(holder);
    // The displayed order is worked out on pointers: a book's thousands of
    // warnings are copied only when the rows are really rebuilt.
    std::vector<const Warning*> displayed;
    displayed.reserve(current_warnings_.size());
    for (const auto& warning : current_warnings_) {
        if (!is_ignored(warning)) displayed.push_back(&warning);
    }
    std::stable_sort(displayed.begin(), displayed.end(), [](const Warning* a, const Warning* b) {
        return level_rank(*a) < level_rank(*b);
    });
    std::string locale = i18n::current_locale();
    std::vector<std::optional<mapping::SourcePlace>> places = places_of(displayed);
    const bool unchanged =
        render_sig_ && render_sig_->locale == locale && render_sig_->places == places &&
        render_sig_->error_fg == theme.warning_error_fg &&
        std::equal(displayed.begin(), displayed.end(), render_sig_->displayed.begin(),
                   render_sig_->displayed.end(),
                   [](const Warning* now, const Warning& shown) { return *now == shown; });
    if (unchanged) {
        sync_current_row(false);
        return;
    }
    const auto previous_key = warning_identity(warning_at(list_->currentItem()));
    const int previous_row = list_->currentRow();
    if (!render_sig_) render_sig_.emplace();
    render_sig_->locale = std::move(locale);
    render_sig_->error_fg = theme.warning_error_fg;
    render_sig_->places = std::move(places);
    // Assigning over the last rebuild's records reuses their storage.
    auto& shown = render_sig_->displayed;
    shown.resize(displayed.size());
    for (std::size_t i = 0; i < displayed.size(); ++i) shown[i] = *displayed[i];
    const auto error_color = level_color(WarningLevel::error, theme);
    const QBrush error_brush(error_color ? QColor(QString::fromStdString(*error_color)) : QColor());
    {
        const QSignalBlocker block(list_);
        list_->clear();
        int restore_row = -1;
        RowTexts texts;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const Warning& warning = shown[i];
            auto* item = new QListWidgetItem(
                QString::fromStdString(texts.format(warning, render_sig_->places[i])));
            if (warning.level == WarningLevel::error && error_color) {
                item->setForeground(error_brush);
            }
            list_->addItem(item);
            // The last matching row wins.
            if (previous_key && warning_identity(&warning) == previous_key) {
                restore_row = list_->count() - 1;
            }
        }
        // A row gone (ignored, fixed) leaves the user on the row that took
        // its place, or the new last row, not back at the top.
        if (restore_row < 0 && previous_key && previous_row >= 0) {
            restore_row = std::min(previous_row, list_->count() - 1);
        }
        if (list_->count() > 0) {
            widgets::set_current_quietly(
                list_, list_->model()->index(restore_row >= 0 ? restore_row : 0, 0),
                QItemSelectionModel::ClearAndSelect);
        }
    }
    sync_current_row(false);
    widgets::notify_table_reset(list_);
    name_by_rows(list_);
    // The reset makes a screen reader forget the row it was on.
    if (list_->hasFocus()) widgets::speak_current_row(list_);
}

const Warning* WarningsPane::warning_at(const QListWidgetItem* item) const {
    if (item == nullptr || !render_sig_) return nullptr;
    const int row = list_->row(item);
    if (row < 0 || static_cast<std::size_t>(row) >= render_sig_->displayed.size()) return nullptr;
    return &render_sig_->displayed[static_cast<std::size_t>(row)];
}

const domain::WarningCase* WarningsPane::case_for(const Warning& warning) const {
    const auto found = warning_cases_.find(case_id_for(warning));
    return found == warning_cases_.end() ? nullptr : &found->second;
}

std::optional<Warning> WarningsPane::current_selected_warning() const {
    const Warning* warning = warning_at(list_->currentItem());
    return warning ? std::optional<Warning>(*warning) : std::nullopt;
}

void WarningsPane::sync_current_row(bool broadcast) {
    const auto warning = current_selected_warning();
    if (!warning) {
        // Every publish of a document without warnings comes here: the
        // empty details are not cleared and laid out again.
        if (!details_->document()->isEmpty()) details_->setPlainText(QString());
        return;
    }
    if (broadcast && bus_ != nullptr && warning->span) {
        bus_->emit_from_source_span(*warning->span);
    }
    const int row = list_->currentRow();
    std::optional<mapping::SourcePlace> place;
    if (render_sig_ && row >= 0 && static_cast<std::size_t>(row) < render_sig_->places.size()) {
        place = render_sig_->places[static_cast<std::size_t>(row)];
    }
    details_->setPlainText(
        QString::fromStdString(format_details(*warning, case_for(*warning), place)));
}

void WarningsPane::toggle_tab() {
    const int page = 1 - tabs_->currentIndex();
    tabs_->setCurrentIndex(page);
    QWidget* target = page == 0 ? static_cast<QWidget*>(list_) : details_;
    target->setFocus(Qt::TabFocusReason);
}

bool WarningsPane::event(QEvent* event) {
    if (resources::is_theme_change_event(event) && resources::theme_registry().active_theme()) {
        guarded("applying a theme", [&] { refresh_list(); });
    }
    return QWidget::event(event);
}

bool WarningsPane::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == list_ || watched == details_) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            toggle_tab();
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- bus slots --------------------------------------------------------------------------

void WarningsPane::on_translation_changed(const compile::SnapshotPtr& snap) {
    bool applied = false;
    suppress_refresh_ = true;
    spans_from_ = snap;
    try {
        if (snap) {
            set_overrides(*snap->overrides);
            warning_cases_ = snap->warning_cases;
            set_warnings(snap->warnings);
        } else {
            set_overrides({});
            warning_cases_.clear();
            set_warnings({});
        }
        applied = true;
    } catch (const std::exception& error) {
        qCWarning(warnings_pane_log, "showing a translation snapshot failed: %s", error.what());
    }
    suppress_refresh_ = false;
    if (applied) guarded("showing a translation snapshot", [&] { refresh_list(); });
}

void WarningsPane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snap) {
    guarded("showing a graphic snapshot",
            [&] { set_warnings(snap ? snap->warnings : std::vector<Warning>{}); });
}

// ---- row slots --------------------------------------------------------------------------

void WarningsPane::on_current_changed(QListWidgetItem* current, QListWidgetItem* previous) {
    static_cast<void>(current);
    static_cast<void>(previous);
    guarded("publishing the current warning", [&] { sync_current_row(true); });
}

void WarningsPane::on_item_activated(QListWidgetItem* item) {
    guarded("activating a warning", [&] {
        if (const Warning* warning = warning_at(item)) Q_EMIT warning_activated(*warning);
    });
}

void WarningsPane::on_list_context_menu(QListWidgetItem* item, const QPoint& global_pos) {
    guarded("showing a warning's menu", [&] {
        const auto* found = warning_at(item);
        if (found == nullptr) return;
        // A copy: a snapshot published while the menu runs rebuilds the rows.
        const Warning warning = *found;
        // The pane may go with its tab while the menu runs its own loop.
        const QPointer<QMenu> menu = build_context_menu(warning);
        if (menu == nullptr) return;
        menu->exec(global_pos);
        if (menu != nullptr) menu->deleteLater();
    });
}

QMenu* WarningsPane::build_context_menu(const Warning& warning) {
    // A figure's tab routes neither quick fixes nor case steps anywhere, so
    // entries there would do nothing.
    if (graphic_) return nullptr;
    auto menu = std::make_unique<QMenu>(list_);
    bool any_fix = false;
    for (const auto& fix : core::quickfix_registry().for_warning(warning)) {
        if (!core::override_registry().get(fix.kind)) continue;
        std::string label = i18n::tr(fix.label_key);
        if (label == fix.label_key) label = fix.kind;
        auto* action = new QAction(QString::fromStdString(label), menu.get());
        connect(action, &QAction::triggered, this, [this, warning, fix](bool) {
            guarded("running a quick fix", [&] { Q_EMIT quickfix_invoked(warning, fix); });
        });
        menu->addAction(action);
        any_fix = true;
    }
    const domain::WarningCase* found = case_for(warning);
    const std::optional<domain::WarningCase> warning_case =
        found ? std::optional<domain::WarningCase>(*found) : std::nullopt;
    const std::string case_id = case_id_for(warning);
    const auto entries = case_action_entries(found);
    if (entries.empty()) return any_fix ? menu.release() : nullptr;
    if (any_fix) menu->addSeparator();
    for (const auto& [label_key, verb] : entries) {
        auto* action = new QAction(i18n::qtr(label_key), menu.get());
        connect(action, &QAction::triggered, this,
                [this, verb = verb, warning, case_id, warning_case](bool) {
                    guarded("running a case step",
                            [&] { run_case_action(verb, warning, case_id, warning_case); });
                });
        menu->addAction(action);
    }
    return menu.release();
}

void WarningsPane::run_case_action(const std::string& verb, const Warning& warning,
                                   const std::string& case_id,
                                   const std::optional<domain::WarningCase>& warning_case) {
    if (verb == "claim") {
        Q_EMIT case_claim_requested(warning, case_id);
    } else if (verb == "unclaim") {
        Q_EMIT case_unclaim_requested(warning, case_id);
    } else if (verb == "submit") {
        Q_EMIT case_submit_requested(warning, case_id);
    } else if (verb == "approve") {
        Q_EMIT case_approve_requested(warning, case_id);
    } else if (verb == "reject") {
        Q_EMIT case_reject_requested(warning, case_id);
    } else if (verb == "reopen") {
        Q_EMIT case_reopen_requested(warning, case_id);
    } else if (verb == "adopt") {
        const auto suggestion_id =
            first_unadopted_suggestion_id(warning_case ? &*warning_case : nullptr);
        if (suggestion_id) Q_EMIT case_adopt_requested(warning, case_id, *suggestion_id);
    } else if (verb == "comment") {
        prompt_and_emit_comment(warning, case_id);
    }
}

void WarningsPane::prompt_and_emit_comment(const Warning& warning, const std::string& case_id) {
    const auto [text, accepted] =
        dialogs::get_multiline_text(this, i18n::qtr("pane.warnings.case.btn.add_comment"),
                                    i18n::qtr("pane.warnings.case.comment_placeholder"), QString());
    if (!accepted) return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    Q_EMIT case_comment_requested(warning, case_id, trimmed.toStdString());
}

// ---- registration -----------------------------------------------------------------------

std::unique_ptr<QWidget> make_warnings_pane() { return std::make_unique<WarningsPane>(); }

void register_warnings_pane() {
    pane_registry().register_entry(PaneEntry{.pane_id = std::string(WARNINGS_PANE_ID),
                                             .title_key = "pane.warnings.label",
                                             .factory = &make_warnings_pane,
                                             .region = std::string(REGION_BOTTOM),
                                             .order = 0,
                                             .kinds = {"braille", "graphic"}});
}

}  // namespace kelvara_ide::ui::panes::builtin

#include "kelvara_ide/ui/dialogs/figure_wizard.hpp"

#include <unicode/uchar.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/graphic_json.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {
namespace {

using i18n::qtr;
using kelvara::core::Json;

// The bound of a spin box made without bounds.
constexpr double RANGE = 9999.0;

// ---- typed text ---------------------------------------------------------------------------

std::u32string to_u32(std::string_view text) {
    const QList<uint> units =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    return std::u32string(units.begin(), units.end());
}

std::string to_utf8(const std::u32string& text) {
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

bool is_white(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1C && c <= 0x1F);
}

std::u32string trimmed(const std::u32string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_white(text[begin])) ++begin;
    while (end > begin && is_white(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The lines of a text (every Unicode line boundary, CR LF as one), without
// those that are empty or blank.
std::vector<std::u32string> content_lines(const std::u32string& text) {
    std::vector<std::u32string> lines;
    std::u32string line;
    const auto flush = [&] {
        if (!trimmed(line).empty()) lines.push_back(line);
        line.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_line_break(text[i])) {
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            flush();
        } else {
            line += text[i];
        }
    }
    flush();
    return lines;
}

std::vector<std::u32string> split_commas(const std::u32string& text) {
    std::vector<std::u32string> parts(1);
    for (const char32_t c : text) {
        if (c == U',') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::u32string lower_ascii(std::u32string text) {
    for (char32_t& c : text) {
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    }
    return text;
}

// The digits of a run with single underscores between them, as ASCII; false
// when the run is not of that form.
bool take_digits(const std::u32string& text, std::size_t& at, std::string& out) {
    const std::size_t first = at;
    bool last_was_digit = false;
    while (at < text.size()) {
        const char32_t c = text[at];
        if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
            out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
            last_was_digit = true;
        } else if (c == U'_' && last_was_digit && at + 1 < text.size() &&
                   u_charType(static_cast<UChar32>(text[at + 1])) == U_DECIMAL_DIGIT_NUMBER) {
            last_was_digit = false;
        } else {
            break;
        }
        ++at;
    }
    return at > first;
}

std::optional<double> read_number_u32(const std::u32string& raw) {
    const std::u32string text = trimmed(raw);
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    bool negative = false;
    if (text[0] == U'+' || text[0] == U'-') {
        negative = text[0] == U'-';
        at = 1;
    }
    const std::u32string word = lower_ascii(text.substr(at));
    if (word == U"inf" || word == U"infinity") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (word == U"nan") return std::numeric_limits<double>::quiet_NaN();

    std::string numeral = negative ? "-" : "";
    const bool whole = take_digits(text, at, numeral);
    bool fraction = false;
    if (at < text.size() && text[at] == U'.') {
        numeral += '.';
        ++at;
        fraction = take_digits(text, at, numeral);
    }
    if (!whole && !fraction) return std::nullopt;
    if (at < text.size() && (text[at] == U'e' || text[at] == U'E')) {
        numeral += 'e';
        ++at;
        if (at < text.size() && (text[at] == U'+' || text[at] == U'-')) {
            numeral += static_cast<char>(text[at]);
            ++at;
        }
        if (!take_digits(text, at, numeral)) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(numeral.data(), numeral.data() + numeral.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Beyond the double range: an infinity; below it: zero.
        const std::size_t exponent = numeral.find('e');
        const bool tiny = exponent != std::string::npos && numeral[exponent + 1] == '-';
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }
    if (error != std::errc() || end != numeral.data() + numeral.size()) return std::nullopt;
    return value;
}

// ---- widgets ------------------------------------------------------------------------------

QPlainTextEdit* data_edit(const QString& accessible_name, const QString& help_text,
                          const QString& placeholder) {
    auto* edit = new QPlainTextEdit();
    edit->setAccessibleName(accessible_name);
    edit->setAccessibleDescription(help_text);
    edit->setPlaceholderText(placeholder);
    edit->setTabChangesFocus(true);
    return edit;
}

QDoubleSpinBox* spin(double value, double lo = -RANGE, double hi = RANGE) {
    auto* box = new QDoubleSpinBox();
    box->setRange(lo, hi);
    box->setDecimals(2);
    box->setValue(value);
    return box;
}

std::string plain(const QPlainTextEdit* edit) { return edit->toPlainText().toStdString(); }

class BarPage final : public FigurePage {
  public:
    explicit BarPage(QWidget* parent) : FigurePage(parent) {
        auto* form = new QFormLayout(this);
        data_ = data_edit(qtr("figure_wizard.bar.data"), qtr("figure_wizard.bar.data_help"),
                          qtr("figure_wizard.bar.data_placeholder"));
        data_->setObjectName(QStringLiteral("FigureWizardBarData"));
        widgets::buddy_row(form, qtr("figure_wizard.bar.data"), data_, this);
    }
    Json collect() const override {
        Json out = Json::object();
        out["data"] = figure_text::parse_pairs(plain(data_));
        return out;
    }

  private:
    QPlainTextEdit* data_;
};

class LinePage final : public FigurePage {
  public:
    explicit LinePage(QWidget* parent) : FigurePage(parent) {
        auto* form = new QFormLayout(this);
        mode_ = new QComboBox();
        mode_->addItem(qtr("figure_wizard.line.mode.points"), QStringLiteral("points"));
        mode_->addItem(qtr("figure_wizard.line.mode.values"), QStringLiteral("values"));
        widgets::buddy_row(form, qtr("figure_wizard.line.mode"), mode_, this);
        data_ = data_edit(qtr("figure_wizard.line.data"), qtr("figure_wizard.line.data_help"),
                          qtr("figure_wizard.line.data_placeholder"));
        data_->setObjectName(QStringLiteral("FigureWizardLineData"));
        widgets::buddy_row(form, qtr("figure_wizard.line.data"), data_, this);
    }
    Json collect() const override {
        Json out = Json::object();
        if (mode_->currentData().toString() == QStringLiteral("values")) {
            out["values"] = figure_text::parse_values(plain(data_));
        } else {
            out["points"] = figure_text::parse_points(plain(data_));
        }
        return out;
    }

  private:
    QComboBox* mode_;
    QPlainTextEdit* data_;
};

class NumberLinePage final : public FigurePage {
  public:
    explicit NumberLinePage(QWidget* parent) : FigurePage(parent) {
        auto* form = new QFormLayout(this);
        min_ = spin(0.0);
        max_ = spin(10.0);
        step_ = spin(1.0, 0.01, RANGE);
        spin_row(form, qtr("figure_wizard.number_line.min"), min_, this);
        spin_row(form, qtr("figure_wizard.number_line.max"), max_, this);
        spin_row(form, qtr("figure_wizard.number_line.step"), step_, this);
        points_ = new QLineEdit();
        points_->setAccessibleName(qtr("figure_wizard.number_line.points"));
        points_->setAccessibleDescription(qtr("figure_wizard.number_line.points_help"));
        widgets::buddy_row(form, qtr("figure_wizard.number_line.points"), points_, this);
    }
    Json collect() const override {
        Json out = Json::object();
        out["min"] = min_->value();
        out["max"] = max_->value();
        out["step"] = step_->value();
        out["points"] = figure_text::parse_csv_numbers(points_->text().toStdString());
        return out;
    }

  private:
    QDoubleSpinBox* min_;
    QDoubleSpinBox* max_;
    QDoubleSpinBox* step_;
    QLineEdit* points_;
};

class AxesPage final : public FigurePage {
  public:
    explicit AxesPage(QWidget* parent) : FigurePage(parent) {
        auto* form = new QFormLayout(this);
        boxes_ = {{"xmin", spin(-5.0)},
                  {"xmax", spin(5.0)},
                  {"ymin", spin(-5.0)},
                  {"ymax", spin(5.0)},
                  {"xstep", spin(1.0, 0.01, RANGE)},
                  {"ystep", spin(1.0, 0.01, RANGE)}};
        for (const auto& [name, box] : boxes_) {
            spin_row(form, qtr("figure_wizard.axes." + name), box, this);
        }
        grid_ = new QCheckBox(qtr("figure_wizard.axes.grid"));
        form->addRow(QString(), grid_);
    }
    Json collect() const override {
        Json out = Json::object();
        for (const auto& [name, box] : boxes_) out[name] = box->value();
        out["grid"] = grid_->isChecked();
        return out;
    }

  private:
    std::vector<std::pair<std::string, QDoubleSpinBox*>> boxes_;
    QCheckBox* grid_;
};

class TablePage final : public FigurePage {
  public:
    explicit TablePage(QWidget* parent) : FigurePage(parent) {
        auto* form = new QFormLayout(this);
        rows_ = data_edit(qtr("figure_wizard.table.rows"), qtr("figure_wizard.table.rows_help"),
                          qtr("figure_wizard.table.rows_placeholder"));
        rows_->setObjectName(QStringLiteral("FigureWizardTableRows"));
        widgets::buddy_row(form, qtr("figure_wizard.table.rows"), rows_, this);
    }
    Json collect() const override {
        Json out = Json::object();
        out["rows"] = figure_text::parse_rows(plain(rows_));
        return out;
    }

  private:
    QPlainTextEdit* rows_;
};

using PageFactory = std::function<FigurePage*(QWidget*)>;

// Which kinds have a page; the order of offering comes from the generators.
const std::map<std::string, PageFactory, std::less<>>& page_factories() {
    static const std::map<std::string, PageFactory, std::less<>> table = {
        {"bar", [](QWidget* parent) -> FigurePage* { return new BarPage(parent); }},
        {"line", [](QWidget* parent) -> FigurePage* { return new LinePage(parent); }},
        {"number_line", [](QWidget* parent) -> FigurePage* { return new NumberLinePage(parent); }},
        {"axes", [](QWidget* parent) -> FigurePage* { return new AxesPage(parent); }},
        {"table", [](QWidget* parent) -> FigurePage* { return new TablePage(parent); }},
    };
    return table;
}

}  // namespace

namespace figure_text {

std::optional<double> read_number(std::string_view text) { return read_number_u32(to_u32(text)); }

Json parse_pairs(std::string_view text) {
    Json out = Json::array();
    for (const std::u32string& line : content_lines(to_u32(text))) {
        const std::size_t comma = line.find(U',');
        const std::u32string label = comma == std::u32string::npos ? line : line.substr(0, comma);
        const std::u32string value =
            comma == std::u32string::npos ? std::u32string() : line.substr(comma + 1);
        Json bar = Json::object();
        bar["label"] = to_utf8(trimmed(label));
        bar["value"] = read_number_u32(value).value_or(0.0);
        out.push_back(std::move(bar));
    }
    return out;
}

Json parse_points(std::string_view text) {
    Json out = Json::array();
    for (const std::u32string& line : content_lines(to_u32(text))) {
        const std::vector<std::u32string> parts = split_commas(line);
        if (parts.size() < 2) continue;
        const std::optional<double> x = read_number_u32(parts[0]);
        const std::optional<double> y = read_number_u32(parts[1]);
        if (x && y) out.push_back(Json::array({*x, *y}));
    }
    return out;
}

Json parse_values(std::string_view text) {
    Json out = Json::array();
    for (const std::u32string& line : content_lines(to_u32(text))) {
        if (const std::optional<double> value = read_number_u32(line)) out.push_back(*value);
    }
    return out;
}

Json parse_csv_numbers(std::string_view text) {
    Json out = Json::array();
    for (const std::u32string& piece : split_commas(to_u32(text))) {
        if (trimmed(piece).empty()) continue;
        if (const std::optional<double> value = read_number_u32(piece)) out.push_back(*value);
    }
    return out;
}

Json parse_rows(std::string_view text) {
    Json out = Json::array();
    for (const std::u32string& line : content_lines(to_u32(text))) {
        Json row = Json::array();
        for (const std::u32string& cell : split_commas(line)) row.push_back(to_utf8(trimmed(cell)));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace figure_text

QLabel* spin_row(QFormLayout* form, const QString& label_text, QAbstractSpinBox* box,
                 QWidget* parent) {
    QLabel* label = widgets::buddy_row(form, label_text, box, parent);
    QString name = label_text;
    name.remove(QLatin1Char('&'));
    box->setAccessibleName(name);
    if (auto* field = box->findChild<QLineEdit*>()) field->setAccessibleName(name);
    return label;
}

std::vector<std::string> builtin_generator_kinds() {
    return {"axes", "bar", "line", "number_line", "table"};
}

std::vector<std::string> supported_kinds(const std::vector<std::string>& generator_kinds) {
    std::vector<std::string> out;
    for (const std::string& kind : generator_kinds) {
        if (page_factories().contains(kind)) out.push_back(kind);
    }
    return out;
}

FigureWizardDialog::FigureWizardDialog(QWidget* parent, const std::vector<std::string>& kinds)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FigureWizardDialog"));
    setWindowTitle(qtr("figure_wizard.title"));
    setAccessibleName(qtr("figure_wizard.title"));
    setModal(true);
    resize(440, 420);

    auto* root = new QVBoxLayout(this);
    auto* top = new QFormLayout();
    kind_combo_ = new QComboBox(this);
    kind_combo_->setObjectName(QStringLiteral("FigureWizardKind"));
    for (const std::string& kind : kinds) {
        kind_combo_->addItem(qtr("figure_wizard.kind." + kind), QString::fromStdString(kind));
    }
    widgets::buddy_row(top, qtr("figure_wizard.field.kind"), kind_combo_, this);
    title_edit_ = new QLineEdit(this);
    title_edit_->setAccessibleName(qtr("figure_wizard.field.title"));
    widgets::buddy_row(top, qtr("figure_wizard.field.title"), title_edit_, this);
    root->addLayout(top);

    stack_ = new QStackedWidget(this);
    for (const std::string& kind : kinds) {
        FigurePage* page = page_factories().find(kind)->second(this);
        pages_.push_back(page);
        stack_->addWidget(page);
    }
    root->addWidget(stack_, 1);
    connect(kind_combo_, &QComboBox::currentIndexChanged, stack_, &QStackedWidget::setCurrentIndex);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(qtr("dialog.button.ok"));
    box->button(QDialogButtonBox::Cancel)->setText(qtr("dialog.button.cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &FigureWizardDialog::on_accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(box);

    kind_combo_->setFocus(Qt::OtherFocusReason);
}

void FigureWizardDialog::on_accept() {
    const int index = kind_combo_->currentIndex();
    const QVariant kind = kind_combo_->currentData();
    if (index < 0 || index >= static_cast<int>(pages_.size()) || !kind.isValid()) {
        reject();
        return;
    }
    Json figure = Json::object();
    figure["kind"] = kind.toString().toStdString();
    const std::u32string title = trimmed(to_u32(title_edit_->text().toStdString()));
    if (!title.empty()) figure["title"] = to_utf8(title);
    const Json fields = pages_[static_cast<std::size_t>(index)]->collect();
    for (const auto& [key, value] : fields.items()) figure[key] = value;
    result_json_ = write_graphic_json(figure);
    accept();
}

}  // namespace kelvara_ide::ui::dialogs

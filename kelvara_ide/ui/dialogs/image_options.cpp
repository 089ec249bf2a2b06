#include "kelvara_ide/ui/dialogs/image_options.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/figure_wizard.hpp"
#include "kelvara_ide/ui/dialogs/file_filters.hpp"
#include "kelvara_ide/ui/dialogs/graphic_json.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {
namespace {

using i18n::qtr;
using kelvara::core::Json;

constexpr std::array<const char*, 3> MODES = {"threshold", "grayscale", "edge"};
constexpr std::int64_t DEFAULT_THRESHOLD = 128;
constexpr double MM_RANGE = 9999.0;

// Stands for a bare NaN or Infinity of the text while the JSON library,
// which knows neither, reads it; no text typed by a person holds it.
constexpr std::string_view NON_FINITE_MARK = "\x01kelvara-non-finite:";

// The text with every bare NaN, Infinity and -Infinity outside strings
// replaced by a marked string.
std::string mark_non_finite(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') in_string = true;
        bool replaced = false;
        for (const std::string_view word : {"-Infinity", "Infinity", "NaN"}) {
            if (text.substr(i).starts_with(word)) {
                // The mark's first character written as an escape: raw, a
                // control character is not allowed in a JSON string.
                out += "\"\\u0001";
                out += NON_FINITE_MARK.substr(1);
                out += word;
                out += "\"";
                i += word.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += c;
    }
    return out;
}

std::optional<double> marked_non_finite(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.starts_with(NON_FINITE_MARK)) return std::nullopt;
    const std::string_view word = std::string_view(text).substr(NON_FINITE_MARK.size());
    if (word == "NaN") return std::numeric_limits<double>::quiet_NaN();
    return word == "Infinity" ? std::numeric_limits<double>::infinity()
                              : -std::numeric_limits<double>::infinity();
}

bool truthy(const Json& value) {
    if (marked_non_finite(value)) return true;
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return value != 0;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

// A number as a double: JSON numbers, booleans (1 and 0), and strings that
// read as a number; absent for anything else.
std::optional<double> as_double(const Json& value) {
    if (const auto marked = marked_non_finite(value)) return marked;
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return figure_text::read_number(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::int64_t as_int(const Json& value, std::int64_t fallback) {
    const std::optional<double> number = as_double(value);
    // Whatever is not finite, or lies beyond what the field could show
    // anyway, takes the default.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > 1e15) return fallback;
    // Ties go to the even neighbour (the default rounding mode).
    return static_cast<std::int64_t>(std::nearbyint(*number));
}

double as_float(const Json& value, double fallback = 0.0) {
    return as_double(value).value_or(fallback);
}

std::string as_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

QDoubleSpinBox* mm_spin(double value, QWidget* parent) {
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(0.0, MM_RANGE);
    box->setDecimals(1);
    // NaN has no place in the range: automatic.
    box->setValue(std::isnan(value) ? 0.0 : value);
    return box;
}

}  // namespace

ImageSourceFields parse_image_source(std::string_view raw) {
    const QString text =
        QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).trimmed();
    ImageSourceFields fields;
    if (text.isEmpty()) return fields;
    const std::string trimmed = text.toStdString();
    if (trimmed.front() != '{') {
        // One line that is not markup (an SVG document, say) is a path.
        if (trimmed.front() == '<' || text.contains(QLatin1Char('\n')) ||
            text.contains(QLatin1Char('\r'))) {
            return fields;
        }
        fields.path = trimmed;
        return fields;
    }
    Json written;
    try {
        written = Json::parse(mark_non_finite(trimmed));
    } catch (const Json::exception&) {
        return fields;
    }
    if (!written.is_object()) return fields;
    const auto member = [&](const char* key) -> const Json* {
        const auto found = written.find(key);
        return found == written.end() ? nullptr : &*found;
    };
    if (const Json* path = member("path"); path != nullptr && truthy(*path)) {
        fields.path = as_text(*path);
    } else if (const Json* href = member("href"); href != nullptr && truthy(*href)) {
        fields.path = as_text(*href);
    }
    if (const Json* mode = member("mode"); mode != nullptr && mode->is_string()) {
        for (const char* name : MODES) {
            if (mode->get_ref<const std::string&>() == name) fields.mode = name;
        }
    }
    if (const Json* threshold = member("threshold")) {
        fields.threshold = as_int(*threshold, DEFAULT_THRESHOLD);
    }
    if (const Json* invert = member("invert")) fields.invert = truthy(*invert);
    if (const Json* width = member("width_mm")) fields.width_mm = as_float(*width);
    if (const Json* height = member("height_mm")) fields.height_mm = as_float(*height);
    return fields;
}

ImageOptionsDialog::ImageOptionsDialog(QWidget* parent, std::string_view initial_source)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ImageOptionsDialog"));
    setWindowTitle(qtr("graphic_editor.image.title"));
    setAccessibleName(qtr("graphic_editor.image.title"));
    setModal(true);
    resize(440, 320);
    const ImageSourceFields initial = parse_image_source(initial_source);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    path_edit_ = new QLineEdit(this);
    path_edit_->setObjectName(QStringLiteral("ImageOptionsPath"));
    path_edit_->setAccessibleName(qtr("graphic_editor.image.field.path"));
    path_edit_->setText(QString::fromStdString(initial.path));
    widgets::buddy_row(form, qtr("graphic_editor.image.field.path"), path_edit_, this);

    browse_ = new QPushButton(qtr("graphic_editor.image.browse"), this);
    browse_->setObjectName(QStringLiteral("ImageOptionsBrowse"));
    connect(browse_, &QPushButton::clicked, this, &ImageOptionsDialog::on_browse);
    form->addRow(QString(), browse_);

    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("ImageOptionsMode"));
    for (const char* name : MODES) {
        mode_->addItem(qtr(std::string("graphic_editor.image.mode.") + name),
                       QString::fromLatin1(name));
    }
    if (const int index = mode_->findData(QString::fromStdString(initial.mode)); index >= 0) {
        mode_->setCurrentIndex(index);
    }
    widgets::buddy_row(form, qtr("graphic_editor.image.field.mode"), mode_, this);

    threshold_ = new QSpinBox(this);
    threshold_->setObjectName(QStringLiteral("ImageOptionsThreshold"));
    threshold_->setRange(0, 255);
    threshold_->setValue(static_cast<int>(std::clamp<std::int64_t>(initial.threshold, 0, 255)));
    spin_row(form, qtr("graphic_editor.image.field.threshold"), threshold_, this);

    invert_ = new QCheckBox(qtr("graphic_editor.image.field.invert"), this);
    invert_->setObjectName(QStringLiteral("ImageOptionsInvert"));
    invert_->setChecked(initial.invert);
    form->addRow(QString(), invert_);

    width_ = mm_spin(initial.width_mm, this);
    width_->setObjectName(QStringLiteral("ImageOptionsWidth"));
    spin_row(form, qtr("graphic_editor.image.field.width_mm"), width_, this);
    height_ = mm_spin(initial.height_mm, this);
    height_->setObjectName(QStringLiteral("ImageOptionsHeight"));
    spin_row(form, qtr("graphic_editor.image.field.height_mm"), height_, this);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = box->button(QDialogButtonBox::Ok);
    ok_->setText(qtr("dialog.button.ok"));
    box->button(QDialogButtonBox::Cancel)->setText(qtr("dialog.button.cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &ImageOptionsDialog::on_accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    connect(mode_, &QComboBox::currentIndexChanged, this,
            &ImageOptionsDialog::sync_threshold_enabled);
    connect(path_edit_, &QLineEdit::textChanged, this, &ImageOptionsDialog::sync_ok_enabled);
    sync_threshold_enabled();
    sync_ok_enabled();
    path_edit_->setFocus(Qt::OtherFocusReason);
}

void ImageOptionsDialog::sync_threshold_enabled() {
    threshold_->setEnabled(mode_->currentData().toString() != QStringLiteral("grayscale"));
}

void ImageOptionsDialog::sync_ok_enabled() {
    ok_->setEnabled(!path_edit_->text().trimmed().isEmpty());
}

void ImageOptionsDialog::on_browse() {
    const QString typed = path_edit_->text().trimmed();
    QString start = QDir::homePath();
    if (!typed.isEmpty() && QFileInfo(typed).isAbsolute()) {
        const qsizetype cut =
            std::max(typed.lastIndexOf(QLatin1Char('/')), typed.lastIndexOf(QLatin1Char('\\')));
        if (cut >= 0) start = typed.left(cut);
    }
    // Run through the prompt service like every other question of the studio.
    auto* chooser = new QFileDialog(this, qtr("graphic_editor.image.open_title"), start);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setNameFilters(image_open_filter().split(QStringLiteral(";;"), Qt::SkipEmptyParts));
    chooser->setAccessibleName(qtr("graphic_editor.image.open_title"));
    if (run_modal(chooser) != QDialog::Accepted) return;
    const QStringList picked = chooser->selectedFiles();
    const QString chosen = picked.isEmpty() ? QString() : picked.front();
    if (!chosen.isEmpty()) path_edit_->setText(chosen);
}

void ImageOptionsDialog::on_accept() {
    const QString path = path_edit_->text().trimmed();
    if (path.isEmpty()) return;
    QString mode = mode_->currentData().toString();
    if (mode.isEmpty()) mode = QStringLiteral("threshold");
    Json written = Json::object();
    written["path"] = path.toStdString();
    written["mode"] = mode.toStdString();
    if (mode != QStringLiteral("grayscale") && threshold_->value() != DEFAULT_THRESHOLD) {
        written["threshold"] = threshold_->value();
    }
    if (invert_->isChecked()) written["invert"] = true;
    const auto two_decimals = [](double value) { return std::round(value * 100.0) / 100.0; };
    if (width_->value() > 0.0) written["width_mm"] = two_decimals(width_->value());
    if (height_->value() > 0.0) written["height_mm"] = two_decimals(height_->value());
    result_json_ = write_graphic_json(written);
    accept();
}

}  // namespace kelvara_ide::ui::dialogs

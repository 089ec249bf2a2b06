#pragma once
// ImageOptionsDialog: how a picture becomes a tactile graphic, without
// typing the image source JSON: the file, the conversion mode (threshold,
// grayscale, edge), the threshold cut, whether raised and flat areas swap,
// and the printed size in millimetres (0 = follow the picture). Built on the
// graphic's current source, which it pre-reads, so reopening it on an image
// source adjusts that image instead of starting over.
//
// It forwards the file name and mode as they stand: it decodes no picture
// and opens no file (Browse only asks the platform's file chooser for a
// name). Where a named picture may be read from is the compile's business.
// OK is offered only with a path; it writes the members in a fixed order,
// leaving out those that equal the engine's defaults (write_graphic_json's
// layout). One-shot and modal; GUI thread only.
#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kelvara_ide::ui::dialogs {

// What an image source says, field by field; the blank defaults for a
// field it does not say, or says in a form that cannot be read.
struct ImageSourceFields {
    std::string path{};
    std::string mode = "threshold";
    std::int64_t threshold = 128;
    bool invert = false;
    // 0.0: automatic.
    double width_mm = 0.0;
    double height_mm = 0.0;

    bool operator==(const ImageSourceFields&) const = default;
};

// Reads an image source: a JSON object (NaN and Infinity read as numbers),
// or a bare path (one line of text that is not markup). Anything else gives
// the blank defaults. Never fails; touches no file.
ImageSourceFields parse_image_source(std::string_view text);

class ImageOptionsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ImageOptionsDialog(QWidget* parent = nullptr, std::string_view initial_source = {});

    // The image source JSON once OK accepted the form; absent otherwise.
    const std::optional<std::string>& image_json() const noexcept { return result_json_; }

    QLineEdit* path_edit() const noexcept { return path_edit_; }
    QComboBox* mode_box() const noexcept { return mode_; }
    QSpinBox* threshold_box() const noexcept { return threshold_; }
    QCheckBox* invert_box() const noexcept { return invert_; }
    QDoubleSpinBox* width_box() const noexcept { return width_; }
    QDoubleSpinBox* height_box() const noexcept { return height_; }
    QPushButton* ok_button() const noexcept { return ok_; }

  private:
    void sync_threshold_enabled();
    void sync_ok_enabled();
    void on_browse();
    void on_accept();

    std::optional<std::string> result_json_;
    QLineEdit* path_edit_;
    QPushButton* browse_;
    QComboBox* mode_;
    QSpinBox* threshold_;
    QCheckBox* invert_;
    QDoubleSpinBox* width_;
    QDoubleSpinBox* height_;
    QPushButton* ok_;
};

}  // namespace kelvara_ide::ui::dialogs

#pragma once
// The name filters of the file dialogs, built from what the studio can
// actually open: the suffixes the registered input adapters claim, the
// project suffix and the engine's score and Word suffix sets. Only the group
// labels are translated. Both functions are evaluated on every call, so the
// result follows the current registrations and interface language. GUI
// thread; no state of their own.
#include <QString>
#include <functional>
#include <set>
#include <string>

namespace kelvara_ide::ui::dialogs {

using SuffixSet = std::set<std::string, std::less<>>;

// Raster images a graphic can be made from.
inline const SuffixSet GRAPHIC_IMAGE_SUFFIXES = {".tiff", ".tif", ".jpeg", ".jpg",
                                                 ".png",  ".gif", ".webp", ".bmp"};
// The image suffixes and ".svg".
inline const SuffixSet GRAPHIC_SUFFIXES = {".tiff", ".tif",  ".jpeg", ".jpg", ".png",
                                           ".gif",  ".webp", ".bmp",  ".svg"};

// The Open dialog's filter: documents (every claimed suffix and ".kvr"),
// Word documents, music scores (each the claimed part of its family, empty
// parentheses when nothing of it is claimed), then all files. No graphics
// group: a standalone image or SVG is declined when opened.
QString open_file_filter();

// The filter for choosing one image or SVG file, then all files.
QString image_open_filter();

}  // namespace kelvara_ide::ui::dialogs

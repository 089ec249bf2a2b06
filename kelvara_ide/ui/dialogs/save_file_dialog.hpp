#pragma once
// The save-file question of the window's flows (Save As, figure and tactile
// page exports), with the result of the toolkit's static getter: the chosen
// path and the filter picked, an empty path when the user cancelled. The
// dialog is built here and run through run_modal, so a test answers it
// through the prompt service (select a file and a filter, accept) instead of
// a nested event loop.
//
// no_user_to_answer tells the flows when a modal question would hang: the
// offscreen platform with nobody to click, and no prompt service installed
// to answer in the user's place.
//
// GUI thread only.
#include <QString>

class QWidget;

namespace kelvara_ide::ui::dialogs {

// Dynamic property of the file dialog: the full path first proposed, for a
// test or an accessibility audit to read back.
inline constexpr const char* PROPOSED_PATH_PROPERTY = "kelvara_proposed_path";

struct SaveFileChoice {
    // Empty: cancelled.
    QString path;
    // The name filter selected when the dialog was accepted.
    QString selected_filter;
};

// Asks for a file to write, starting at `proposed` (a folder joined with a
// file name), offering `filters` (";;"-separated, the first selected). The
// dialog confirms the overwrite of the name it returns.
SaveFileChoice get_save_file_name(QWidget* parent, const QString& caption, const QString& proposed,
                                  const QString& filters);

// Asks for a folder, starting in `start`; empty when cancelled.
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& start);

// True when the prompt service in use has no user behind it.
bool no_user_to_answer();

}  // namespace kelvara_ide::ui::dialogs

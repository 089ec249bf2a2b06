#pragma once
// What the override editors send to the personal dictionary rather than to
// the document: the split and merge editors' "also add to my dictionary"
// tick (the payload's "add_to_dictionary" list of pieces) and the pinyin
// editor's dictionary scope ("scope" = "dictionary" with its "pinyin").
//
// The window that the context's dialog_parent() returns owns the dictionary
// and offers the two operations through UserDictHost; a window without them
// gets "No override handler available." instead. Every outcome is reported
// politely through the context's report_status, except a host's answer that
// the file could not be written, which the host has already reported
// assertively and which is therefore not announced again as a success or a
// refusal. (The window's own dictionary saves in the background: an entry
// it takes is announced as added at once, and a save that fails later is
// reported by the dictionary flow when it ends.) A dictionary entry applies
// to every document, so none of this goes on a document's undo stack.
//
// GUI thread only.
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::ui::main_window {

class WindowContext;

// Carries out a split or merge editor's dictionary request and returns the
// record to store: the same record when it holds no usable request (no
// entry, an empty list or a value that is not a list), else a copy without
// the "add_to_dictionary" entry, whatever the dictionary answered.
domain::Override consume_dictionary_division(WindowContext& ctx, const domain::Override& result);

// Stores a pinyin editor's reading (the payload's "pinyin", empty when
// missing) under the result's surface. Nothing is stored in the document.
void commit_pinyin_to_dictionary(WindowContext& ctx, const domain::Override& result);

// True for a pinyin editor result whose chosen scope is the dictionary.
bool is_dictionary_reading(const domain::Override& result);

}  // namespace kelvara_ide::ui::main_window

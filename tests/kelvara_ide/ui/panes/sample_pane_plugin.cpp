// A tiny pane plug-in for the discovery test. Its hooks register into the
// studio library's process-wide pane registry, which the test program shares
// through the same libkelvara_ide.
#include <QLabel>
#include <memory>
#include <stdexcept>

#include "kelvara_ide/ui/panes/registry.hpp"

extern "C" {

// Two panes of its own at the bottom of braille tabs, and one that reuses a
// built-in id (which the registry ignores).
__attribute__((visibility("default"))) void kelvara_sample_panes_notes() {
    using kelvara_ide::ui::panes::PaneEntry;
    auto& registry = kelvara_ide::ui::panes::pane_registry();
    registry.register_entry(PaneEntry{
        .pane_id = "notes",
        .title_key = "pane.notes.label",
        .factory = [] { return std::make_unique<QLabel>("notes"); },
        .region = "bottom",
        .order = 5,
        .kinds = {"braille"},
    });
    registry.register_entry(PaneEntry{
        .pane_id = "source",
        .title_key = "pane.plugin_source.label",
        .factory = [] { return std::make_unique<QLabel>("not the source"); },
        .region = "top",
        .order = -1,
        .kinds = {"braille"},
    });
}

__attribute__((visibility("default"))) void kelvara_sample_panes_throw() {
    throw std::runtime_error("pane plug-in broke");
}
}

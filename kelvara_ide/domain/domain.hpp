#pragma once
// Start-up wiring of the studio's domain layer.

namespace kelvara_ide::domain {

// Installs the built-in override kinds that the overrides module does not
// register itself: the two music kinds. Start-up calls it once, after the
// panes and before the override handlers are discovered; calling it again
// changes nothing, and a later registration for a music kind wins.
void register_builtin_overrides();

}  // namespace kelvara_ide::domain

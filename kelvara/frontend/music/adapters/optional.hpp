#pragma once
// The adapter whose converter this build does not carry yet: MIDI.
// Each stays registered under its name; its loader reports the missing
// component, so the registry answers MissingExtraError.
#include <memory>
#include <string_view>

#include "kelvara/core/protocols.hpp"

namespace kelvara::frontend::music {

inline constexpr std::string_view MIDI_EXTRA = "midi";
inline constexpr std::string_view MIDI_MODULE = "partitura";

// ModuleNotFoundError for "partitura" (the registry turns it into
// MissingExtraError naming the extra "midi").
std::shared_ptr<core::MusicSourceAdapter> load_midi_adapter();

}  // namespace kelvara::frontend::music

#pragma once
// The table of music layout schemes the block layout hands "score" and
// "music_block" blocks to. The table keeps the order in which names were
// first registered and is filled with the built-in formats of
// music_layout.hpp ("single_line", then "bar_over_bar") before its first
// use. `get_scheme` never fails: an empty or unknown name gives the scheme
// registered as "single_line", and while none is registered under that name
// (only after unregister_music_scheme) a stand-in keeps each row between
// forced breaks on one line, unwrapped, with region markers dropped (the
// block layout then breaks a row wider than the line). Every operation is
// thread-safe.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/display_line.hpp"
#include "kelvara/renderer/layout_options.hpp"

namespace kelvara::renderer {

class MusicLayoutScheme {
  public:
    virtual ~MusicLayoutScheme() = default;
    virtual std::string name() const = 0;
    // The block's finished lines; the block layout adds no indent or
    // alignment, only the blank lines around them.
    virtual DisplayLines lay_out(const std::vector<ir::BrailleCell>& cells,
                                 const LayoutOptions& options) const = 0;
};

// Registers the scheme under `name`: a name already present is replaced in
// place and keeps its position, a new one goes last. A null scheme is
// ignored.
void register_music_scheme(const std::string& name,
                           std::shared_ptr<const MusicLayoutScheme> scheme);
// The same, under the scheme's own name.
void register_scheme(std::shared_ptr<const MusicLayoutScheme> scheme);
// Registered names in registration order.
std::vector<std::string> scheme_names();
// Removes the scheme under `name`; nothing happens for an unknown name.
void unregister_music_scheme(const std::string& name);

std::shared_ptr<const MusicLayoutScheme> get_scheme(std::optional<std::string_view> name);

// Rows split at "line_break" cells, markers of SENTINEL_ROLES dropped,
// nothing wrapped; used by the verbatim block rule and the placeholder scheme.
DisplayLines split_verbatim_rows(const std::vector<ir::BrailleCell>& cells);

}  // namespace kelvara::renderer

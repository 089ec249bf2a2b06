#pragma once
// The one entry into the music frontend: one score fragment, in the format its
// context's `source` names, into the music IR (the normalized MusicXML tree).
//
// The adapter registered under the source converts the fragment into a
// MusicXML tree (parsed once) and `normalize` tidies it; a failure the
// adapter reports is built as the soft-failure tree, never as text. In normal and
// lenient runs nothing about a score makes the entry fail: a failed
// conversion comes back as the soft-failure score, which the music backend
// reports when it renders it. Only a source without an adapter (unregistered,
// or its library missing), or a failure of that fallback itself, gives no
// tree, with a warning (source "frontend.music"). A strict-mode stop and
// programming errors always pass through unchanged.
//
// Stateless and safe to call from several compile threads at once.
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::music {

// A fragment held as bytes (a score file's contents), handed to the adapter
// undecoded.
struct MusicBytes {
    std::string_view data;
};

// How much of a fragment the soft-failure score of an adapter failure echoes,
// in characters.
inline constexpr std::size_t ADAPTER_FAILURE_SURFACE_LIMIT = 200;

// Returns the root of the normalized tree, owned by the caller, or null when
// no adapter could be had. The root is `score-partwise` for every partwise
// score and every soft-failure score, but a timewise score keeps its root.
core::ElementPtr parse_music_tree(std::string_view src, const core::MusicContext& ctx);
core::ElementPtr parse_music_tree(MusicBytes src, const core::MusicContext& ctx);

}  // namespace kelvara::frontend::music

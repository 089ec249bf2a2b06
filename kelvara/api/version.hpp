#pragma once
// The engine's version, for a program that names it (the command line's
// --version) without the facade's list of published names. The one place
// the text is written: the pipeline's fingerprint folds this same text,
// which is why the header sits in the lowest layer of kelvara/layers.txt.
#include <string_view>

namespace kelvara::api {

// The engine's version text; folded into every configuration fingerprint.
inline constexpr std::string_view VERSION = "0.1.0";

}  // namespace kelvara::api

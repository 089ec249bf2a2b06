#pragma once
// Segment: one coarse region of a block's raw text, classified by type only.
// It is what segmentation and a language frontend's `segment` produce and what
// normalization consumes; it never reaches the document IR and has no JSON
// form. It lives here, apart from producer and consumers, so that neither end
// depends on the other.
#include <optional>
#include <string>

#include "kelvara/core/span.hpp"

namespace kelvara::core {

struct Segment {
    // The region's class. Free text: the names belong to segmentation and to
    // the language frontends, which may add their own.
    std::string type;
    std::string surface;
    // Where the region lies in the segmented text. Segmentation always sets
    // it; a hand-built segment may leave it out, and normalization carries
    // that absence over rather than invent an empty span.
    std::optional<Span> span = std::nullopt;

    friend bool operator==(const Segment&, const Segment&) = default;
};

}  // namespace kelvara::core

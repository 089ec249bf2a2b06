#pragma once
// The IR package: the stable data contracts between adjacent layers of the
// engine. Code outside the engine (the studio, the command line, plug-ins)
// includes this header, never the concrete modules behind it, so that those
// can be reorganised without breaking callers.
//
// Semantic IR, which frontends fill and backends read: DocumentIR with its
// blocks (Block, EmbeddedBlock and the fifteen kinds) and the inline tokens
// (InlineNode, its eleven kinds and DateComponent); the math, music and
// graphics IR are the XML element trees the embedded blocks hold.
// Product IR, which backends produce and renderers encode: BrailleCell
// (with BLANK_CELL), BrailleSequence, BrailleBlock, BrailleDocument and
// TactileRaster. The encoded bytes belong to the renderers, not here.
// The records' JSON form (to_dict and the readers, serialize.hpp) comes with
// them here; the record headers alone leave it out.
//
// The serialization rules (serde.hpp) and the sentinel cells other than
// BLANK_CELL are not part of this surface; the engine's own modules reach
// them through their modules.
//
// This header brings in the core primitives only: never the profile loader,
// a backend or a renderer.
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/ir/tactile.hpp"

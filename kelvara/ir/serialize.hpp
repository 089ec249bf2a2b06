#pragma once
// The JSON form of the document IR and of the braille IR: writing each
// record as its object and reading it back. Apart from the record headers
// (document.hpp, braille.hpp) so that code which only builds or reads the
// records, and the engine's facade, never sees a JSON type; only the code
// that writes or reads the JSON form (the proofreading form, the cell
// renderer's dump, the tests) includes this header.
//
// A payload that is written is a payload that reloads: to_dict refuses what
// the readers would not rebuild as it was, and every reader refuses a
// malformed payload at its field (see serde.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline_json.hpp"

namespace kelvara::ir {

// ---- document IR ------------------------------------------------------------

// The block object. TypeError when the tree breaks the shape contract
// (nested blocks without or of the wrong child kind, an empty entry).
KELVARA_API core::Json to_dict(const Block& block);

// The kind registered under a tag (the fifteen concrete kinds; "block" is
// not one). ValueError:
//   "block 'type' must be a string, got {type}"
//   "unknown block type: {tag}" (the failed lookup attached as its cause)
KELVARA_API const BlockKindInfo& block_for(const core::Json& type_name);

// Rebuilds one block (and its nested blocks) from its decoded JSON object.
// ValueError for malformed payloads, TypeError for nested blocks of the
// wrong kind or under a kind that declares none.
KELVARA_API BlockPtr block_from_dict(const core::Json& payload);

// "version", "type" ("document"), "metadata", "blocks", in this order.
// ValueError "document metadata must be an object, got {type}" for metadata
// that the loader would refuse; what to_dict(const Block&) raises for any
// block.
KELVARA_API core::Json to_dict(const DocumentIR& document);

// Rebuilds a document from its decoded JSON object; `assets` stays empty.
KELVARA_API DocumentIR document_from_dict(const core::Json& payload);

namespace detail {
// Refuses a version that is not a string or not supported; `action` words
// the message ("writes and reads", "loads").
KELVARA_API void check_ir_version(const core::Json& version, std::string_view action);
}  // namespace detail

// ---- braille IR -------------------------------------------------------------

// Dots that arrive loosely typed (a JSON array, or values from a plug-in):
// booleans and every non-integer are refused, never converted or truncated.
KELVARA_API BrailleCell
braille_cell_from_values(const core::Json& dots, std::optional<std::string> role = std::nullopt,
                         std::optional<Span> source_span = std::nullopt,
                         std::optional<std::string> source_text = std::nullopt);

// {"dots": [...], "role": .., "source_span": [s, e], "source_text": ..};
// only absent fields are left out.
KELVARA_API core::Json to_dict(const BrailleCell& cell);
// Reads the object form back; every refusal is a ValueError naming
// "braille cell" or the field.
KELVARA_API BrailleCell braille_cell_from_dict(const core::Json& payload);

KELVARA_API core::Json to_dict(const BrailleSequence& sequence);
KELVARA_API BrailleSequence braille_sequence_from_dict(const core::Json& payload);

KELVARA_API core::Json to_dict(const BrailleBlock& block);
KELVARA_API BrailleBlock braille_block_from_dict(const core::Json& payload);

// ValueError when the metadata is not an object (the reader would refuse it).
KELVARA_API core::Json to_dict(const BrailleDocument& document);
KELVARA_API BrailleDocument braille_document_from_dict(const core::Json& payload);

}  // namespace kelvara::ir

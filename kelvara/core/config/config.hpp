#pragma once
// The configuration package: braille profiles and their tables.
//
// The one name promised to outside code is BrailleProfile (every language
// backend takes one). Everything else reachable from here is the engine's
// own plumbing, gathered in one namespace for the loaders, the validator and
// tests; front-ends load a profile by name through the pipeline.
#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/loader/letters.hpp"
#include "kelvara/core/config/loader/math.hpp"
#include "kelvara/core/config/loader/numbers.hpp"
#include "kelvara/core/config/loader/punct.hpp"
#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/validator.hpp"

namespace kelvara::core::config {

// Table references, cell descriptions and the cell pool.
using loader::coerce_dots_field;
using loader::desc_to_cells;
using loader::extract_cells;
using loader::is_cell_object;
using loader::load_cells_pool;
using loader::load_table;
using loader::read_section;
using loader::resolve_digits;
using loader::resolve_dots_table;
using loader::resolve_single;
using loader::resolve_table;
using loader::section;
using loader::table_ref;

// Symbols, structures, spacing and flag tables.
using loader::flag_dict_bool;
using loader::flag_dict_str;
using loader::normalise_one_ref;
using loader::normalise_symbols_payload;
using loader::normalise_symbols_value;
using loader::resolve_nested_structures;
using loader::symbol_spacing_dict;

// Topic table loaders.
using loader::load_letters_table;
using loader::load_math_table;
using loader::load_numbers_table;
using loader::load_punct_spacing;
using loader::load_punct_table;

}  // namespace kelvara::core::config

#pragma once
// The IR and profile types that core's interfaces name, declared only. Core
// sits below the IR and the profile loader and may not include them, yet the
// plug-in interfaces (protocols.hpp) take and return IR values: these
// declarations are the one place core names those types, with the very
// class-key each is defined with. tests/kelvara/core/ir_fwd_test.cpp includes
// this header before the defining ones with -Wmismatched-tags as an error, so
// a type that changes between class and struct fails the build there.
//
// Code that uses the values includes kelvara/ir/... and
// kelvara/core/config/profile.hpp itself.

namespace kelvara::ir {
class Block;
class InlineNode;
class Word;
struct DateComponent;
class BrailleCell;
struct BrailleSequence;
struct BrailleDocument;
class TactileRaster;
}  // namespace kelvara::ir

namespace kelvara::core::config {
class BrailleProfile;
}  // namespace kelvara::core::config

// The declarations of ir/fwd.hpp and core/config/fwd.hpp must use the
// class-key each type is defined with: a mismatch is harmless to g++ but changes the mangled names
// on other compilers, and the declarations exist to stand in for the real ones. With the warning
// made an error here, a type that moves between class and struct breaks this test's build until the
// declaring header follows.
#pragma GCC diagnostic error "-Wmismatched-tags"

#include "kelvara/core/config/fwd.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/fwd.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace {

// Every declared type is the one the IR defines (complete here).
template <class T>
constexpr bool complete = sizeof(T) > 0;

TEST(IrForwardDeclarations, NameTheDefinedTypes) {
    static_assert(complete<kelvara::ir::Block> && complete<kelvara::ir::InlineNode> &&
                  complete<kelvara::ir::Word> && complete<kelvara::ir::DateComponent> &&
                  complete<kelvara::ir::BrailleCell> && complete<kelvara::ir::BrailleSequence> &&
                  complete<kelvara::ir::BrailleDocument> && complete<kelvara::ir::TactileRaster> &&
                  complete<kelvara::core::config::BrailleProfile>);
}

}  // namespace

#pragma once
// The math frontend's entry points for a program built against the engine:
// one formula read into the math tree the document IR holds, and formula
// dialects of a program's own, where it adds or replaces the reader of a
// dialect. The registry of dialects and the adapter interface stay inside
// the engine.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/api/warning.hpp"

namespace kelvara::api::math {

// The normalized MathML tree of one formula, held by handle: copies share
// the one immutable tree. A program reads it as MathML text; one that puts
// it into the document IR takes the tree itself from kelvara/math_tree.hpp.
class KELVARA_API MathTree {
  public:
    // What the handle holds; only the engine's side (kelvara/math_tree.hpp)
    // defines it.
    struct Held;

    MathTree() noexcept = default;
    explicit MathTree(std::shared_ptr<const Held> held) noexcept : held_(std::move(held)) {}

    // False for the null tree.
    explicit operator bool() const noexcept { return held_ != nullptr; }
    // The tree written as the engine writes XML; empty for the null tree.
    std::string mathml() const;

    const std::shared_ptr<const Held>& held() const noexcept { return held_; }

  private:
    std::shared_ptr<const Held> held_;
};

// How a formula is read: the dialect it is written in, the profile it is
// read for, and "inline" or "display".
struct FormulaOptions {
    std::string source = "plain";
    std::string profile;
    std::string mode = "inline";
};

struct ParsedFormula {
    // Null only when no reader could be had for the dialect (a warning says
    // why); a formula that cannot be read comes back as an `merror` tree.
    MathTree tree;
    std::vector<Warning> warnings;
};

// One formula into its normalized MathML tree. Safe from several threads.
KELVARA_API ParsedFormula parse_math_tree(std::string_view formula, const FormulaOptions& options);

// What a dialect of a program's own is told about the formula it reads.
struct DialectCall {
    std::string profile;
    std::string mode;
    // Records a warning of the reading.
    std::function<void(std::string code, std::string message)> warn;
};
// A dialect's reader: the formula (text, or the bytes a document held) in,
// its MathML text out.
using DialectReader = std::function<std::string(std::string_view formula, const DialectCall&)>;

// Reads the formulas of dialect `name` with `reader` from now on, in place
// of the reader registered under that name before, if any. ValueError for
// an empty name, TypeError for a null reader.
KELVARA_API void register_dialect(const std::string& name, DialectReader reader);
// Forgets dialect `name` (nothing happens when it is unknown).
KELVARA_API void unregister_dialect(const std::string& name);

}  // namespace kelvara::api::math

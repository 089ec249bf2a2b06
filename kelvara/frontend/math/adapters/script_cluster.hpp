#pragma once
// "script_cluster" and "script_cluster_chem": Word text whose characters were
// raised or lowered by character formatting (x², H₂O). The Word reader writes
// each such stretch as compact cluster text: baseline characters as they are,
// a raised run as "^{...}", a lowered run as "_{...}". This adapter reads that
// text back into characters with their vertical positions and builds
// presentation MathML (msub, msup, msubsup) from them. The "_chem" instance
// first tries to read the cluster as a chemical formula
// (script_cluster_chem.hpp) and falls back to the script build.
//
// Reading is lenient: any text gives MathML, malformed groups become baseline
// characters. Two budgets keep hostile text cheap: a cluster longer than
// MAX_CLUSTER_CHARS code points, and one whose scripts would nest deeper than
// the normalizer accepts, give an merror document instead.
//
// Instances hold two constant fields and nothing else, so one instance serves
// every compile thread without a lock.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

// Where one character of a cluster sits.
enum class Vert { baseline, super, sub };

// One character of a cluster with its vertical position.
struct ClusterAtom {
    char32_t ch;
    Vert vert;

    bool operator==(const ClusterAtom&) const = default;
};

// Word clusters are a handful of characters; far longer text is not a formula
// typed with raised and lowered letters, and is refused before any work.
inline constexpr std::size_t MAX_CLUSTER_CHARS = 10000;

class ScriptClusterMathSourceAdapter final : public core::MathSourceAdapter {
  public:
    explicit ScriptClusterMathSourceAdapter(std::string source = "script_cluster",
                                            bool chem = false)
        : source_(std::move(source)), chem_(chem) {}

    std::string source() const override { return source_; }
    // Whether the chemistry reading is tried before the script build.
    bool chem() const noexcept { return chem_; }

    // Cluster text to MathML; `ctx` is not read. Raises nothing.
    std::string to_mathml(std::string_view text,
                          const core::MathContext* ctx = nullptr) const override;
    // The same for undecoded bytes: each ill-formed UTF-8 sequence reads as
    // U+FFFD.
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx = nullptr) const override;

  private:
    std::string source_;
    bool chem_;
};

// The registry's factories: source "script_cluster" without the chemistry
// reading, and "script_cluster_chem" with it.
std::shared_ptr<core::MathSourceAdapter> load_script_cluster_adapter();
std::shared_ptr<core::MathSourceAdapter> load_script_cluster_chem_adapter();

}  // namespace kelvara::frontend::math::adapters

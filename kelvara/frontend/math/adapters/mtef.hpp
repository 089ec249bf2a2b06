#pragma once
// The "mtef" math source adapter: one equation in the binary MathType
// Equation Format (versions 2 to 5), as a Word "Equation Native" stream with
// its 28-byte header or as bare MTEF data, into a MathML document.
//
// Bytes go to to_mathml_bytes; to_mathml takes the same bytes written as
// hexadecimal text (white space anywhere ignored). The header is dropped when
// the payload is at least 28 bytes long and starts 1C 00. The version byte
// then picks the walk: 5 and above the version 5 walk (mtef_v5.hpp), 2 to 4
// the older one (mtef_v3.hpp); 0 and 1 are refused.
//
// Nothing raises: unreadable input becomes an merror document whose reason
// says why ("empty mtef payload", "mtef hex decode error: ...", "mtef parse
// error: ...", "unsupported mtef version: N", "mtef convert error: ...") and
// whose surface is the MTEF data in lower-case hexadecimal. The context is
// accepted and not read. Stateless: one instance serves every thread.
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/frontend/math/utils.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

// The length of the stream header of an embedded equation object.
inline constexpr std::size_t MTEF_STREAM_HEADER_SIZE = 28;

class MtefMathSourceAdapter final : public TreeMathSourceAdapter {
  public:
    std::string source() const override { return "mtef"; }
    // The converted tree (bare tags), with no parse of MathML. `formula` is
    // the payload in hexadecimal; `bytes` the stream (header optional) or
    // the bare MTEF data.
    core::SourceTree to_mathml_tree(std::string_view formula,
                                    const core::MathContext* ctx = nullptr) const override;
    core::SourceTree to_mathml_tree_bytes(std::string_view bytes,
                                          const core::MathContext* ctx = nullptr) const override;
};

// The registry's factory for "mtef": a new adapter.
std::shared_ptr<core::MathSourceAdapter> load_mtef_adapter();

}  // namespace kelvara::frontend::math::adapters

#pragma once
// Compressed MusicXML (.mxl): a ZIP archive whose META-INF/container.xml
// names the score member. The archive is opened in memory after the engine's
// ZIP pre-flight check, the score member is inflated a chunk at a time under
// a per-member and a per-conversion cap, and its bytes go to the MusicXML
// adapter. A bad archive never raises: it yields the soft-failure score.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::music {

// Most central-directory records an archive may hold (also bounds the scan
// for a score member when the container names none).
inline constexpr std::int64_t MXL_MAX_MEMBERS = 1024;
// Most decompressed bytes read from one member.
inline constexpr std::int64_t MXL_MAX_MEMBER_BYTES = std::int64_t{64} * 1024 * 1024;
// Most decompressed bytes read from one archive in one conversion.
inline constexpr std::int64_t MXL_MAX_TOTAL_BYTES = std::int64_t{128} * 1024 * 1024;
// Decompressed bytes requested per read of a member.
inline constexpr std::int64_t MXL_READ_CHUNK = std::int64_t{1024} * 1024;

// `src` is always taken as the archive's bytes (the protocol's string cannot
// tell text from bytes); MusicXML text goes to the "musicxml" adapter.
// Failures of the ZIP reader other than a bad archive, an unreadable member
// or a missing name (running out of memory) pass out as RuntimeError.
class MxlSourceAdapter final : public core::MusicSourceAdapter {
  public:
    explicit MxlSourceAdapter(std::string source = "mxl") : source_(std::move(source)) {}
    std::string source() const override { return source_; }
    std::string to_musicxml(std::string_view src,
                            const core::MusicContext* ctx = nullptr) const override;
    // Text is taken to be MusicXML already and goes to the "musicxml" adapter.
    std::string to_musicxml_text(std::string_view text,
                                 const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree(std::string_view src,
                                      const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree_text(std::string_view text,
                                           const core::MusicContext* ctx = nullptr) const override;

  private:
    std::string source_;
};

std::shared_ptr<core::MusicSourceAdapter> load_mxl_adapter();

namespace mxl_detail {
// Decompressed bytes the calling thread's conversions have inflated so far;
// tests use it to see that a bomb is stopped at the cap.
std::uint64_t inflated_bytes_this_thread() noexcept;
}  // namespace mxl_detail

}  // namespace kelvara::frontend::music

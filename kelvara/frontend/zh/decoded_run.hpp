#pragma once
// A run of Chinese text as code points, decoded once by the step that reads
// it first (the analyzer's cut) and read from there by the next one (the
// pinyin converter), which would otherwise decode the same bytes again from
// the tokens' surfaces. Both halves of the frontend speak it, as they speak
// tokens; neither reaches the other through it.
#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvara::frontend::zh {

class DecodedRun {
  public:
    // Longer runs give their room back when cleared, so that one long
    // paragraph does not hold its code points for the rest of the thread.
    static constexpr std::size_t KEPT_LENGTH = std::size_t{1} << 16;

    // Whether a step decoded the run: its tokens' surfaces, one after
    // another, are then exactly chars().
    bool decoded() const noexcept { return decoded_; }
    // The run's code points; empty unless decoded().
    std::u32string_view chars() const noexcept {
        return decoded_ ? std::u32string_view(held_.data(), size_) : std::u32string_view();
    }

    // Room for `capacity` code points, for the step that decodes the run;
    // the run counts as not decoded until it says how many it wrote.
    char32_t* prepare(std::size_t capacity) {
        decoded_ = false;
        size_ = 0;
        if (held_.size() < capacity) held_.resize(capacity);
        return held_.data();
    }
    // The first `size` code points of the room are the run.
    void set_decoded(std::size_t size) noexcept {
        size_ = size;
        decoded_ = true;
    }
    // Forgets the run: a step that changed its tokens (regrouped them) says
    // so, and the next reads the surfaces themselves.
    void clear() noexcept {
        decoded_ = false;
        size_ = 0;
        if (held_.size() > KEPT_LENGTH) std::vector<char32_t>().swap(held_);
    }

  private:
    std::vector<char32_t> held_;
    std::size_t size_ = 0;
    bool decoded_ = false;
};

}  // namespace kelvara::frontend::zh

#pragma once
// The resolver behind the name `null`: reads nothing and leaves every token's
// reading as it came. The last resort of the `auto` resolver; it needs
// nothing installed and never reports anything itself.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kelvara/frontend/zh/pinyin.hpp"

namespace kelvara::frontend::zh {

class NullPinyinResolver final : public PinyinResolver {
  public:
    explicit NullPinyinResolver(std::string name = "null") : name_(std::move(name)) {}
    const std::string& name() const noexcept { return name_; }

    // A new sequence holding the given tokens unchanged; `ctx` is not read.
    std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                      const core::FrontendContext* ctx) const override;
    // Leaves the tokens as they are.
    bool resolve_in_place(std::span<ChineseToken> tokens,
                          const core::FrontendContext* ctx) const override;

  private:
    std::string name_;
};

std::shared_ptr<PinyinResolver> load_null_resolver();

}  // namespace kelvara::frontend::zh

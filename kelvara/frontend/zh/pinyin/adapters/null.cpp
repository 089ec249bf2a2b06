#include "kelvara/frontend/zh/pinyin/adapters/null.hpp"

namespace kelvara::frontend::zh {

std::vector<ChineseToken> NullPinyinResolver::resolve(std::span<const ChineseToken> tokens,
                                                      const core::FrontendContext* /*ctx*/) const {
    return {tokens.begin(), tokens.end()};
}

bool NullPinyinResolver::resolve_in_place(std::span<ChineseToken> /*tokens*/,
                                          const core::FrontendContext* /*ctx*/) const {
    return true;
}

std::shared_ptr<PinyinResolver> load_null_resolver() {
    return std::make_shared<NullPinyinResolver>();
}

}  // namespace kelvara::frontend::zh

#include "kelvara/frontend/zh/pinyin/adapters/null.hpp"

namespace kelvara::frontend::zh {

std::vector<ChineseToken> NullPinyinResolver::resolve(std::span<const ChineseToken> tokens,
                                                      const core::FrontendContext* /*ctx*/) const {
    return {tokens.begin(), tokens.end()};
}

std::shared_ptr<PinyinResolver> load_null_resolver() {
    return std::make_shared<NullPinyinResolver>();
}

}  // namespace kelvara::frontend::zh

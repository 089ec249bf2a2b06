#include "kelvara/backend/zh/ncb.hpp"

#include <memory>
#include <variant>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"

namespace kelvara::backend::zh {

const core::config::NcbExceptions* ncb_exceptions(const core::config::BrailleProfile& profile) {
    const core::config::LangRecord* value = profile.lang_record(NCB_EXCEPTIONS_SLOT);
    if (value == nullptr) return nullptr;
    const auto* record = std::get_if<std::shared_ptr<const core::config::NcbExceptions>>(value);
    return record != nullptr ? record->get() : nullptr;
}

}  // namespace kelvara::backend::zh

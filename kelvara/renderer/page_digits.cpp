#include "kelvara/renderer/page_digits.hpp"

#include <mutex>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/renderer/brf.hpp"
#include "kelvara/renderer/unicode_braille.hpp"

namespace kelvara::renderer {
namespace {

std::mutex cells_lock;
std::shared_ptr<const PageCells> cells_cache;

// The masks of the page number's cells: number sign first.
std::vector<std::uint8_t> page_masks(std::int64_t page_num) {
    const auto cells = page_cells();
    std::vector<std::uint8_t> masks{cells->number_sign.mask()};
    for (const char digit : std::to_string(page_num)) {
        const std::string key(1, digit);
        const core::config::CellMask* cell = cells->digits.find(key);
        if (cell == nullptr) throw core::KeyError(core::repr(key));
        masks.push_back(cell->mask());
    }
    return masks;
}

}  // namespace

std::shared_ptr<const PageCells> page_cells() {
    std::lock_guard guard(cells_lock);
    if (!cells_cache) {
        const auto table = core::config::load_builtin_numbers_table();
        cells_cache =
            std::make_shared<const PageCells>(PageCells{table->number_sign, table->digits});
    }
    return cells_cache;
}

std::string page_number_chars(std::int64_t page_num) {
    std::string out;
    for (const std::uint8_t mask : page_masks(page_num)) out += mask_to_char(mask);
    return out;
}

std::string page_number_brf(std::int64_t page_num) {
    std::string out;
    for (const std::uint8_t mask : page_masks(page_num)) out += mask_to_brf(mask);
    return out;
}

}  // namespace kelvara::renderer

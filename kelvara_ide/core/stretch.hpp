#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kelvara_ide::core {

// `v` held a stretch of `old_mid` elements after its first `head`; makes
// room for `new_mid` there instead, the elements after the stretch moved
// along in order (moved, not copied). What the stretch holds afterwards is
// for the caller to write.
template <class T>
void resize_stretch(std::vector<T>& v, std::size_t head, std::size_t old_mid, std::size_t new_mid) {
    const std::size_t size = v.size();
    const auto from = static_cast<std::ptrdiff_t>(head + old_mid);
    if (new_mid > old_mid) {
        v.resize(size + (new_mid - old_mid));
        std::move_backward(v.begin() + from, v.begin() + static_cast<std::ptrdiff_t>(size),
                           v.end());
    } else if (new_mid < old_mid) {
        std::move(v.begin() + from, v.end(),
                  v.begin() + static_cast<std::ptrdiff_t>(head + new_mid));
        v.resize(size - (old_mid - new_mid));
    }
}

}  // namespace kelvara_ide::core

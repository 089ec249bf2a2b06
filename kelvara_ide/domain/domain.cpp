#include "kelvara_ide/domain/domain.hpp"

#include "kelvara_ide/domain/overrides_music.hpp"

namespace kelvara_ide::domain {

void register_builtin_overrides() { overrides_music::register_music_overrides(); }

}  // namespace kelvara_ide::domain

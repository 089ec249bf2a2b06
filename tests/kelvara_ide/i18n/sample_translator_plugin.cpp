// A tiny translator plug-in for the discovery test. Its hooks register into
// the studio library's process-wide registry, which the test program shares
// through the same libkelvara_ide.
#include <memory>
#include <stdexcept>

#include "kelvara_ide/i18n/i18n.hpp"

namespace {

std::shared_ptr<kelvara_ide::i18n::DictTranslator> table(std::string locale,
                                                         kelvara_ide::i18n::StringTable strings) {
    return std::make_shared<kelvara_ide::i18n::DictTranslator>(
        std::move(locale),
        std::make_shared<const kelvara_ide::i18n::StringTable>(std::move(strings)));
}

}  // namespace

extern "C" {

// Replaces the built-in English table.
__attribute__((visibility("default"))) void kelvara_sample_translator_en() {
    kelvara_ide::i18n::translator_registry().register_item(
        table("en_US", {{"menu.file", "Plug-in &File"}}));
}

// A new locale that asks to become the active one.
__attribute__((visibility("default"))) void kelvara_sample_translator_fr() {
    kelvara_ide::i18n::translator_registry().register_item(
        table("fr_FR", {{"menu.file", "&Fichier"}}), {.as_default = true});
}

__attribute__((visibility("default"))) void kelvara_sample_translator_throw() {
    throw std::runtime_error("translation server offline");
}
}

#include "kelvara_ide/ui/controllers/translation_bus.hpp"

#include <memory>
#include <utility>

namespace kelvara_ide::ui::controllers {

TranslationBus::TranslationBus(QObject* parent) : QObject(parent) {}

void TranslationBus::publish(compile::SnapshotPtr snap) { Q_EMIT translation_changed(snap); }

void TranslationBus::clear() { publish(std::make_shared<const compile::TranslationSnapshot>()); }

}  // namespace kelvara_ide::ui::controllers

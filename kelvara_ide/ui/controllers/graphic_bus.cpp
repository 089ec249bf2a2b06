#include "kelvara_ide/ui/controllers/graphic_bus.hpp"

#include <utility>

namespace kelvara_ide::ui::controllers {

GraphicBus::GraphicBus(QObject* parent) : QObject(parent) {}

void GraphicBus::publish(GraphicSnapshotPtr snap) { Q_EMIT graphic_changed(snap); }

void GraphicBus::clear() { publish(std::make_shared<const GraphicSnapshot>()); }

}  // namespace kelvara_ide::ui::controllers

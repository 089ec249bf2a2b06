#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"

#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "kelvara/core/xml.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/svg_element.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(graphic_ir_pane_log, "kelvara_ide.ui.panes.builtin.graphic_ir")

namespace kelvara_ide::ui::panes::builtin {
namespace {

namespace core = kelvara::core;
constexpr widgets::SlotGuard guarded{graphic_ir_pane_log};

std::unique_ptr<QWidget> make_graphic_ir_pane() { return std::make_unique<GraphicIrPane>(); }

QString q(const std::string& text) { return QString::fromStdString(text); }

bool is_text_tag(const std::string& tag) {
    return tag == "text" || tag == "tspan" || tag == "desc" || tag == "title";
}

bool is_internal(const std::string& name) { return name.starts_with("data-bk-"); }

// The row of an element and of its whole subtree. The normalizer's limit of
// nesting keeps the recursion short.
QTreeWidgetItem* build_svg_item(const core::Element& element) {
    auto* item = new QTreeWidgetItem(QStringList{svg_element_label(element)});
    if (const std::string* gid = element.get(domain::GID_ATTRIBUTE))
        item->setData(0, Qt::UserRole, q(*gid));
    for (const core::ElementChild& child : element.children) {
        if (child && child->is_element()) item->addChild(build_svg_item(*child));
    }
    return item;
}

void strip_gids(core::Element& root) {
    std::vector<core::Element*> stack{&root};
    while (!stack.empty()) {
        core::Element* element = stack.back();
        stack.pop_back();
        std::erase_if(element->attributes, [](const core::XmlAttribute& attribute) {
            return attribute.name == domain::GID_ATTRIBUTE;
        });
        for (core::ElementChild& child : element->children) {
            if (child && child->is_element()) stack.push_back(child.get());
        }
    }
}

template <class Node>
Node* find_in(Node& root, const std::string& gid) {
    std::vector<Node*> stack{&root};
    while (!stack.empty()) {
        Node* element = stack.back();
        stack.pop_back();
        if (!element->is_element()) continue;
        const std::string* own = element->get(domain::GID_ATTRIBUTE);
        if (own != nullptr && *own == gid) return element;
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
    return nullptr;
}

bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.value_or(std::string()) == b.value_or(std::string());
}

}  // namespace

QString svg_element_label(const core::Element& element) {
    const QString tag = q(element.tag);
    const QString text = element.text ? q(*element.text).trimmed() : QString();
    if (is_text_tag(element.tag) && !text.isEmpty()) {
        return tag + QStringLiteral(" \u201C") + text + QStringLiteral("\u201D");
    }
    QString label = tag + QLatin1Char(' ');
    QStringList shown;
    for (const core::XmlAttribute& attribute : element.attributes) {
        if (!is_internal(attribute.name)) {
            shown.append(q(attribute.name) + QLatin1Char('=') + q(attribute.value));
        }
    }
    label += shown.join(QLatin1Char(' '));
    while (!label.isEmpty() && label.back().isSpace()) label.chop(1);
    return label;
}

core::Element* find_by_gid(core::Element& root, const std::string& gid) {
    return find_in(root, gid);
}

const core::Element* find_by_gid(const core::Element& root, const std::string& gid) {
    return find_in(root, gid);
}

GraphicIrPane::GraphicIrPane(QWidget* parent) : FocusTrapMixin<QTreeWidget>(parent) {
    setObjectName(QStringLiteral("GraphicIrPane"));
    setColumnCount(1);
    setHeaderLabels({i18n::qtr("pane.graphic_ir.label")});
    setAccessibleName(i18n::qtr("pane.graphic_ir.label"));
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        guarded("element edit", [&] { on_item_activated(item); });
    });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                guarded("current element", [&] { on_current_item_changed(current); });
            });
}

void GraphicIrPane::retranslate() {
    setHeaderLabels({i18n::qtr("pane.graphic_ir.label")});
    setAccessibleName(i18n::qtr("pane.graphic_ir.label"));
}

void GraphicIrPane::attach_graphic_bus(controllers::GraphicBus& bus) {
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &GraphicIrPane::on_graphic_changed);
}

void GraphicIrPane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot) return;
    guarded("graphic snapshot", [&] { set_svg(snapshot->svg_tree); });
}

std::optional<std::string> GraphicIrPane::current_element() const {
    const QTreeWidgetItem* item = currentItem();
    if (item == nullptr) return std::nullopt;
    const QVariant gid = item->data(0, GID_ROLE);
    if (gid.typeId() != QMetaType::QString) return std::nullopt;
    return gid.toString().toStdString();
}

QTreeWidgetItem* GraphicIrPane::find_item_by_gid(const std::string& gid) const {
    const QString wanted = q(gid);
    for (QTreeWidgetItemIterator it(const_cast<GraphicIrPane*>(this)); *it != nullptr; ++it) {
        const QVariant data = (*it)->data(0, GID_ROLE);
        if (data.typeId() == QMetaType::QString && data.toString() == wanted) return *it;
    }
    return nullptr;
}

void GraphicIrPane::set_svg(const kelvara::ir::serde::XmlTree& svg_root) {
    std::optional<std::string> signature;
    if (svg_root) signature = domain::write_svg_text(*svg_root);
    if (render_sig_ && *render_sig_ == signature) {
        svg_root_ = svg_root;
        return;
    }
    render_sig_ = signature;
    svg_root_ = svg_root;
    const std::optional<std::string> remembered = current_element();
    {
        const QSignalBlocker quiet(this);
        clear();
        if (svg_root) {
            for (const core::ElementChild& child : svg_root->children) {
                if (child && child->is_element()) addTopLevelItem(build_svg_item(*child));
            }
            expandAll();
        }
        if (remembered) {
            QTreeWidgetItem* target = find_item_by_gid(*remembered);
            if (target == nullptr) target = topLevelItem(0);
            if (target != nullptr) setCurrentItem(target);
        }
    }
    widgets::notify_table_reset(this);
}

void GraphicIrPane::on_current_item_changed(QTreeWidgetItem* current) {
    std::optional<std::string> gid;
    if (current != nullptr) {
        const QVariant data = current->data(0, GID_ROLE);
        if (data.typeId() == QMetaType::QString) gid = data.toString().toStdString();
    }
    Q_EMIT element_highlighted(gid);
}

void GraphicIrPane::select_element(const std::optional<std::string>& gid) {
    if (!gid) return;
    QTreeWidgetItem* item = find_item_by_gid(*gid);
    if (item == nullptr || item == currentItem()) return;
    setCurrentItem(item);
}

void GraphicIrPane::on_item_activated(QTreeWidgetItem* item) {
    if (!svg_root_ || item == nullptr) return;
    const QVariant data = item->data(0, GID_ROLE);
    if (data.typeId() != QMetaType::QString) return;
    const std::string gid = data.toString().toStdString();
    const core::Element* element = find_by_gid(*svg_root_, gid);
    if (element == nullptr) return;
    auto* dialog = new dialogs::SvgElementDialog(*element, this);
    if (dialogs::run_modal(dialog) != QDialog::Accepted || !dialog->applied()) return;
    apply_edit(gid, dialog->result_attrs(), dialog->result_text());
}

void GraphicIrPane::apply_edit(const std::string& gid,
                               const std::vector<std::pair<std::string, std::string>>& attrs,
                               const std::optional<std::string>& text) {
    if (!svg_root_) return;
    // The latest tree, which a snapshot may have replaced while the form
    // was open; the snapshot's own tree is never touched.
    const core::ElementPtr copy = core::deep_copy(*svg_root_);
    core::Element* element = find_by_gid(*copy, gid);
    if (element == nullptr) return;
    const std::size_t brace = element->tag.rfind('}');
    const std::string tag =
        brace == std::string::npos ? element->tag : element->tag.substr(brace + 1);
    const std::vector<core::XmlAttribute> before = element->attributes;
    const std::optional<std::string> text_before = element->text;

    for (const auto& attr : attrs) {
        // Named apart: clang 14's lambdas cannot capture a structured binding.
        const std::string& name = attr.first;
        const std::string value = QString::fromStdString(attr.second).trimmed().toStdString();
        if (!value.empty()) {
            element->set(name, value);
        } else {
            std::erase_if(element->attributes, [&](const core::XmlAttribute& attribute) {
                return attribute.name == name;
            });
        }
    }
    if (text) element->text = text->empty() ? std::nullopt : std::optional<std::string>(*text);

    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> values;
    for (const core::XmlAttribute& attribute : before)
        values[attribute.name].first = attribute.value;
    for (const core::XmlAttribute& attribute : element->attributes) {
        values[attribute.name].second = attribute.value;
    }
    std::vector<std::string> changed;
    for (const auto& [name, pair] : values) {
        if (!is_internal(name) && pair.first != pair.second) changed.push_back(name);
    }
    if (!same_text(text_before, element->text)) changed.emplace_back("text");

    strip_gids(*copy);
    Q_EMIT element_edited(gid, tag, changed);
    Q_EMIT source_edited(domain::write_svg_text(*copy));
    widgets::announce(
        i18n::qtr("graphic_editor.announce.element_edited", {{"tag", tag}, {"gid", gid}}),
        {.source = this});
}

void register_graphic_ir_pane() {
    pane_registry().register_entry(PaneEntry{
        .pane_id = "graphic_ir",
        .title_key = "pane.graphic_ir.label",
        .factory = &make_graphic_ir_pane,
        .region = std::string(REGION_TOP),
        .order = 10,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin

#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QScopedValueRollback>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <exception>
#include <memory>
#include <set>
#include <utility>

#include "kelvara/core/xml.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(graphic_ir_pane_log, "kelvara_ide.ui.panes.builtin.graphic_ir")

namespace kelvara_ide::ui::panes::builtin {
namespace {

namespace core = kelvara::core;

constexpr widgets::SlotGuard guarded{graphic_ir_pane_log};

std::unique_ptr<QWidget> make_graphic_ir_pane() { return std::make_unique<GraphicIrPane>(); }

// The in-place editor of the attribute column, named for screen readers
// like the column it edits.
class AttributeDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor != nullptr) {
            editor->setAccessibleName(i18n::qtr("pane.graphic_ir.col.attributes"));
            editor->setAccessibleDescription(i18n::qtr("pane.graphic_ir.accessible_description"));
        }
        return editor;
    }
};

std::string gid_of(const core::Element& element) {
    const std::string* gid = element.get(domain::GID_ATTRIBUTE);
    return gid != nullptr ? *gid : std::string();
}

QString element_label(const core::Element& element) {
    QString label = QString::fromStdString(element.tag);
    if (const std::string* id = element.get("id")) {
        label += QStringLiteral(" #") + QString::fromStdString(*id);
    }
    return label;
}

// What the attribute column shows and F2 edits: name="value" pairs (a value
// holding a double quote is put in single quotes), then the element's own
// text in curly quotes when it has any.
QString attributes_label(const core::Element& element) {
    QStringList parts;
    for (const core::XmlAttribute& attribute : element.attributes) {
        if (attribute.name == domain::GID_ATTRIBUTE || attribute.name == "id") continue;
        const QString value = QString::fromStdString(attribute.value);
        const QChar quote = value.contains(QLatin1Char('"')) ? QLatin1Char('\'') : QLatin1Char('"');
        parts << QString::fromStdString(attribute.name) + QLatin1Char('=') + quote + value + quote;
    }
    if (element.text && !element.text->empty()) {
        parts << QStringLiteral("\u201C") + QString::fromStdString(*element.text) +
                     QStringLiteral("\u201D");
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace

std::optional<ParsedAttributes> parse_attributes_label(const QString& label) {
    ParsedAttributes out;
    const qsizetype n = label.size();
    qsizetype i = 0;
    while (true) {
        while (i < n && label[i].isSpace()) ++i;
        if (i == n) return out;
        if (label[i] == QChar(0x201C)) {
            const qsizetype close = label.lastIndexOf(QChar(0x201D));
            if (close <= i) return std::nullopt;
            for (qsizetype j = close + 1; j < n; ++j) {
                if (!label[j].isSpace()) return std::nullopt;
            }
            out.text = label.mid(i + 1, close - i - 1).toStdString();
            return out;
        }
        const qsizetype name_start = i;
        while (i < n && label[i] != QLatin1Char('=') && !label[i].isSpace()) ++i;
        const QString name = label.mid(name_start, i - name_start);
        if (name.isEmpty() || i + 1 >= n || label[i] != QLatin1Char('=')) return std::nullopt;
        const QChar quote = label[i + 1];
        if (quote != QLatin1Char('"') && quote != QLatin1Char('\'')) return std::nullopt;
        const qsizetype close = label.indexOf(quote, i + 2);
        if (close < 0) return std::nullopt;
        const std::string key = name.toStdString();
        for (const auto& [seen, value] : out.attributes) {
            if (seen == key) return std::nullopt;
        }
        out.attributes.emplace_back(key, label.mid(i + 2, close - i - 2).toStdString());
        i = close + 1;
    }
}

namespace {

// The element with the id, found in pre-order; null when none has it.
template <class Node>
Node* find_element(Node& root, const std::string& gid) {
    std::vector<Node*> stack{&root};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (!node->is_element()) continue;
        if (gid_of(*node) == gid) return node;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
    return nullptr;
}

}  // namespace

std::string svg_text_of(const core::Element& tree) {
    return domain::write_svg_text(tree, {.drop_ids = true});
}

GraphicIrPane::GraphicIrPane(QWidget* parent) : FocusTrapMixin<QTreeWidget>(parent) {
    setObjectName(QStringLiteral("GraphicIrPane"));
    setColumnCount(2);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::ClickFocus);
    header()->setStretchLastSection(true);
    // Only the attribute column is edited, and only through F2 (or a double
    // click on it); see keyPressEvent.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegateForColumn(1, new AttributeDelegate(this));
    retranslate();
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        if (quiet_ || column != 1 || row == nullptr) return;
        guarded("attribute edit", [&] { commit_row_edit(row); });
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row, int column) {
        if (row != nullptr && column == 1) editItem(row, 1);
    });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                if (quiet_) return;
                guarded("row change", [&] {
                    std::optional<std::string> gid;
                    if (current != nullptr) {
                        gid = current->data(0, GID_ROLE).toString().toStdString();
                    }
                    Q_EMIT element_highlighted(gid);
                });
            });
}

void GraphicIrPane::retranslate() {
    setHeaderLabels(
        {i18n::qtr("pane.graphic_ir.col.element"), i18n::qtr("pane.graphic_ir.col.attributes")});
    setAccessibleName(i18n::qtr("pane.graphic_ir.accessible_name"));
    setAccessibleDescription(i18n::qtr("pane.graphic_ir.accessible_description"));
}

void GraphicIrPane::attach_graphic_bus(controllers::GraphicBus& bus) {
    connect(&bus, &controllers::GraphicBus::graphic_changed, this,
            &GraphicIrPane::on_graphic_changed, Qt::UniqueConnection);
}

void GraphicIrPane::on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot) {
    if (!snapshot) return;
    guarded("graphic snapshot", [&] {
        if (snapshot->svg_tree == tree_) return;
        if (snapshot->svg_tree && tree_ && core::trees_equal(*snapshot->svg_tree, *tree_)) {
            tree_ = snapshot->svg_tree;
            return;
        }
        tree_ = snapshot->svg_tree;
        rebuild();
    });
}

void GraphicIrPane::rebuild() {
    const std::optional<std::string> current = current_element();
    std::set<std::string> expanded;
    for (QTreeWidgetItemIterator it(this); *it != nullptr; ++it) {
        if ((*it)->isExpanded()) expanded.insert((*it)->data(0, GID_ROLE).toString().toStdString());
    }
    const QScopedValueRollback<bool> applying(quiet_, true);
    clear();
    if (!tree_) return;
    // (element, parent row or null for the root)
    std::vector<std::pair<const core::Element*, QTreeWidgetItem*>> stack{{tree_.get(), nullptr}};
    bool first_open = expanded.empty();
    while (!stack.empty()) {
        auto [element, parent_row] = stack.back();
        stack.pop_back();
        if (!element->is_element()) continue;
        auto* row =
            parent_row != nullptr ? new QTreeWidgetItem(parent_row) : new QTreeWidgetItem(this);
        const std::string gid = gid_of(*element);
        row->setData(0, GID_ROLE, QString::fromStdString(gid));
        row->setText(0, element_label(*element));
        row->setText(1, attributes_label(*element));
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        // A first tree opens at its root; later ones keep what was open.
        row->setExpanded(first_open ? parent_row == nullptr : expanded.count(gid) != 0);
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
            if (*it) stack.emplace_back(it->get(), row);
        }
    }
    if (current) {
        if (QTreeWidgetItem* row = item_for(*current)) {
            widgets::set_current_quietly(
                this, indexFromItem(row),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    widgets::notify_table_reset(this);
}

QTreeWidgetItem* GraphicIrPane::item_for(const std::string& gid) const {
    const QString wanted = QString::fromStdString(gid);
    for (QTreeWidgetItemIterator it(const_cast<GraphicIrPane*>(this)); *it != nullptr; ++it) {
        if ((*it)->data(0, GID_ROLE).toString() == wanted) return *it;
    }
    return nullptr;
}

std::optional<std::string> GraphicIrPane::current_element() const {
    const QTreeWidgetItem* row = currentItem();
    if (row == nullptr) return std::nullopt;
    return row->data(0, GID_ROLE).toString().toStdString();
}

void GraphicIrPane::select_element(const std::string& gid) {
    guarded("element selection", [&] {
        if (current_element() == gid) return;
        QTreeWidgetItem* row = item_for(gid);
        if (row == nullptr) return;
        const QScopedValueRollback<bool> applying(quiet_, true);
        for (QTreeWidgetItem* up = row->parent(); up != nullptr; up = up->parent()) {
            up->setExpanded(true);
        }
        widgets::set_current_quietly(
            this, indexFromItem(row),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollToItem(row);
    });
}

bool GraphicIrPane::apply_element_edit(const std::string& gid, const ElementEdit& edit) {
    if (!tree_) return false;
    core::ElementPtr copy = core::deep_copy(*tree_);
    core::Element* element = find_element(*copy, gid);
    if (element == nullptr) return false;
    std::vector<std::string> changed;
    for (const auto& [name, value] : edit.attributes) {
        if (name == domain::GID_ATTRIBUTE) continue;
        const std::string* old = element->get(name);
        if (value) {
            if (old != nullptr && *old == *value) continue;
            element->set(name, *value);
        } else {
            if (old == nullptr) continue;
            std::erase_if(element->attributes, [&name = name](const core::XmlAttribute& attribute) {
                return attribute.name == name;
            });
        }
        changed.push_back(name);
    }
    if (edit.text && element->text.value_or(std::string()) != *edit.text) {
        element->text = *edit.text;
        changed.emplace_back("text");
    }
    const std::string tag = element->tag;
    const std::string text = svg_text_of(*copy);
    Q_EMIT source_edited(text);
    Q_EMIT element_edited(gid, tag, changed);
    return true;
}

void GraphicIrPane::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier &&
        currentItem() != nullptr) {
        editItem(currentItem(), 1);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void GraphicIrPane::commit_row_edit(QTreeWidgetItem* row) {
    const std::string gid = row->data(0, GID_ROLE).toString().toStdString();
    const core::Element* element = tree_ ? find_element(*tree_, gid) : nullptr;
    const std::optional<ParsedAttributes> parsed = parse_attributes_label(row->text(1));
    if (element == nullptr || !parsed) {
        // Unreadable: the row shows the element as it is again.
        const QScopedValueRollback<bool> applying(quiet_, true);
        if (element != nullptr) row->setText(1, attributes_label(*element));
        return;
    }
    ElementEdit edit;
    for (const core::XmlAttribute& attribute : element->attributes) {
        if (attribute.name == domain::GID_ATTRIBUTE || attribute.name == "id") continue;
        edit.attributes[attribute.name] = std::nullopt;
    }
    for (const auto& [name, value] : parsed->attributes) {
        if (name == domain::GID_ATTRIBUTE || name == "id") continue;
        edit.attributes[name] = value;
    }
    edit.text = parsed->text.value_or(std::string());
    apply_element_edit(gid, edit);
}

void register_graphic_ir_pane() {
    pane_registry().register_spec(PaneSpec{
        .pane_id = "graphic_ir",
        .title_key = "pane.graphic_ir.label",
        .factory = &make_graphic_ir_pane,
        .region = std::string(REGION_TOP),
        .order = 10,
        .kinds = {"graphic"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin

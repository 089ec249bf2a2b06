#include "kelvara_ide/domain/graphic_document.hpp"

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>
#include <memory>
#include <utility>
#include <vector>

#include "kelvara/api.hpp"
#include "kelvara/renderer/tactile_preview.hpp"

namespace kelvara_ide::domain {
namespace {

// One compile: the engine reads, normalizes and rasterizes the source (and
// translates its labels with the braille profile); the preview is read from
// that same raster.
template <class Source>
GraphicCompileResult compile_with_engine(Source source, const CompileGraphicOptions& options) {
    // Normal mode: warnings are stored, none raises or is downgraded.
    auto warnings =
        std::make_shared<kelvara::core::WarningCollector>(kelvara::core::RunMode::normal);
    kelvara::GraphicResult compiled =
        kelvara::translate_graphic(source, {.source_format = options.source,
                                            .tactile_profile = options.tactile_profile,
                                            .braille_profile = options.braille_profile,
                                            .record_provenance = options.record_provenance,
                                            .warnings = warnings});
    std::string preview = kelvara::renderer::raster_to_braille(
        compiled.raster, {.width_cells = options.preview_width_cells});
    return GraphicCompileResult{
        .raster = std::move(compiled.raster),
        .preview = std::move(preview),
        .warnings = warnings->warnings(),
        .svg_tree = std::move(compiled.svg_tree),
    };
}

}  // namespace

std::string write_svg_text(const kelvara::core::Element& tree, const SvgTextOptions& options) {
    namespace core = kelvara::core;
    QByteArray out;
    QXmlStreamWriter writer(&out);
    const QString xlink =
        QString::fromUtf8(XLINK_NAMESPACE.data(), static_cast<qsizetype>(XLINK_NAMESPACE.size()));
    const QString xlink_href = QStringLiteral("{") + xlink + QStringLiteral("}href");
    // (node, closing)
    std::vector<std::pair<const core::Element*, bool>> stack{{&tree, false}};
    while (!stack.empty()) {
        const auto [node, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            writer.writeEndElement();
            if (node != &tree && node->tail) {
                writer.writeCharacters(QString::fromStdString(*node->tail));
            }
            continue;
        }
        if (!node->is_element()) continue;
        writer.writeStartElement(QString::fromStdString(node->tag));
        if (node == &tree) {
            writer.writeDefaultNamespace(QString::fromUtf8(
                SVG_NAMESPACE.data(), static_cast<qsizetype>(SVG_NAMESPACE.size())));
            writer.writeNamespace(xlink, QStringLiteral("xlink"));
        }
        for (const core::XmlAttribute& attribute : node->attributes) {
            if (options.drop_ids && attribute.name == GID_ATTRIBUTE) continue;
            const QString name = QString::fromStdString(attribute.name);
            const QString value = QString::fromStdString(attribute.value);
            if (name == xlink_href || (options.links_as_xlink && name == QLatin1String("href"))) {
                writer.writeAttribute(xlink, QStringLiteral("href"), value);
            } else if (name.startsWith(QLatin1Char('{'))) {
                const qsizetype close = name.indexOf(QLatin1Char('}'));
                if (close > 0) {
                    writer.writeAttribute(name.mid(1, close - 1), name.mid(close + 1), value);
                }
            } else {
                writer.writeAttribute(name, value);
            }
        }
        if (node->text) writer.writeCharacters(QString::fromStdString(*node->text));
        stack.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) stack.emplace_back(it->get(), false);
        }
    }
    return out.toStdString();
}

GraphicCompileResult compile_graphic(std::string_view svg_source,
                                     const CompileGraphicOptions& options) {
    return compile_with_engine(svg_source, options);
}

GraphicCompileResult compile_graphic(kelvara::pipeline::GraphicSourceBytes source,
                                     const CompileGraphicOptions& options) {
    return compile_with_engine(source, options);
}

}  // namespace kelvara_ide::domain

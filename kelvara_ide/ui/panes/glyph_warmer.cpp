#include "kelvara_ide/ui/panes/glyph_warmer.hpp"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::panes {

namespace {

Q_LOGGING_CATEGORY(glyph_warmer_log, "kelvara_ide.ui.panes.glyph_warmer")

constexpr char32_t BRAILLE_FIRST = 0x2800;
constexpr int BRAILLE_PATTERNS = 256;
// The horizontal positions within a pixel that the font engines rasterise a
// glyph for.
constexpr int SUBPIXEL_POSITIONS = 4;

// Whether the characters from `at` on start with a surrogate pair.
bool pair_at(QStringView text, qsizetype at) {
    return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate();
}

}  // namespace

QString distinct_characters(QStringView text, qsizetype limit) {
    QString out;
    if (limit <= 0) return out;
    std::unordered_set<char32_t> seen;
    qsizetype count = 0;
    for (qsizetype at = 0; at < text.size() && count < limit;) {
        const bool pair = pair_at(text, at);
        const char32_t cp =
            pair ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
        const qsizetype width = pair ? 2 : 1;
        // A lone surrogate draws nothing of its own.
        const bool drawn = (pair || !text[at].isSurrogate()) && !QChar::isSpace(cp) &&
                           QChar::category(cp) != QChar::Other_Control;
        if (drawn && seen.insert(cp).second) {
            out.append(text.mid(at, width));
            ++count;
        }
        at += width;
    }
    return out;
}

QString braille_patterns() {
    QString out;
    out.reserve(BRAILLE_PATTERNS);
    // Dots 1 to 6 are the low six bits: U+2800 to U+283F hold every six-dot
    // pattern.
    for (int bits = 0; bits < BRAILLE_PATTERNS; ++bits) {
        out.append(QChar(static_cast<char16_t>(BRAILLE_FIRST + static_cast<char32_t>(bits))));
    }
    return out;
}

GlyphWarmer::GlyphWarmer(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] {
        widgets::run_guarded(glyph_warmer_log, "warming glyphs", [this] { run_slice(); });
    });
}

void GlyphWarmer::warm(std::vector<GlyphWarmRequest> requests) {
    pending_.clear();
    for (auto& request : requests) {
        if (request.characters.isEmpty()) continue;
        pending_.push_back(Pending{.request = std::move(request), .next = 0});
    }
    run_slice();
}

void GlyphWarmer::cancel() {
    timer_.stop();
    pending_.clear();
}

void GlyphWarmer::run_slice() {
    timer_.stop();
    if (pending_.empty()) {
        Q_EMIT finished();
        return;
    }
    ++slices_;
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    // Whole rounds: every request moves on in every slice.
    while (!pending_.empty()) {
        for (std::size_t at = 0; at < pending_.size();) {
            Pending& pending = pending_[at];
            const QString& characters = pending.request.characters;
            // The next CHUNK_CHARACTERS characters, a surrogate pair never cut.
            qsizetype end = pending.next;
            qsizetype taken = 0;
            while (end < characters.size() && taken < CHUNK_CHARACTERS) {
                end += pair_at(characters, end) ? 2 : 1;
                ++taken;
            }
            draw(pending.request.font, characters.mid(pending.next, end - pending.next));
            warmed_ += taken;
            done += taken;
            pending.next = end;
            if (end >= characters.size()) {
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                ++at;
            }
        }
        if (done >= SLICE_MAX_CHARACTERS ||
            static_cast<double>(clock.nsecsElapsed()) / 1e6 >= SLICE_BUDGET_MS) {
            break;
        }
    }
    if (pending_.empty()) {
        Q_EMIT finished();
    } else {
        timer_.start();
    }
}

void GlyphWarmer::draw(const QFont& font, const QString& chunk) {
    // Room for the chunk on one line whatever the script: a glyph is never
    // wider than two line heights.
    const QFontMetrics metrics(font);
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    const int width = static_cast<int>(2 * CHUNK_CHARACTERS * metrics.height() + 8);
    const int height = 2 * metrics.height() + 8;
    if (canvas_.isNull() || canvas_.width() < width * ratio || canvas_.height() < height * ratio) {
        // Drawn at the screens' pixel ratio, so that the glyphs rasterised
        // are the ones the panes draw.
        canvas_ = QImage(static_cast<int>(width * ratio), static_cast<int>(height * ratio),
                         QImage::Format_ARGB32_Premultiplied);
        canvas_.setDevicePixelRatio(ratio);
        canvas_.fill(Qt::transparent);
    }
    // Shaping loads the fallback fonts and the advances; drawing rasterises
    // the glyphs into the font engines' caches.
    QTextLayout layout(chunk, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(width);
    layout.endLayout();
    QPainter painter(&canvas_);
    painter.setPen(Qt::black);
    // A glyph is rasterised once for each quarter pixel it may start at,
    // and a pane's text starts at any of them (after a letter of a
    // fractional width): each is drawn.
    for (int quarter = 0; quarter < SUBPIXEL_POSITIONS; ++quarter) {
        layout.draw(&painter, QPointF(quarter / (SUBPIXEL_POSITIONS * ratio), 0));
    }
}

}  // namespace kelvara_ide::ui::panes

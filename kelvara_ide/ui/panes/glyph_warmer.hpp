#pragma once
// Lays out and draws, ahead of time, what the panes' first paint of a
// document will draw. Qt keeps its fonts, their fallbacks for scripts the
// chosen font lacks, the shaped advances and the rasterised glyphs in caches
// of the thread that paints; the first paint of a page of hanzi or of braille
// filled them in one turn (tens of milliseconds, most of a frame budget
// twice over), and laying out a long text just set into a pane did the same.
// The warmer fills those caches beforehand in slices, one per turn of the
// event loop, while the file is read and compiled.
//
// A slice lays out and draws CHUNK_CHARACTERS characters of each request in
// turn, so that every pane's first characters are ready first, and goes on
// round after round until a few milliseconds have passed or
// SLICE_MAX_CHARACTERS characters are warm, whichever comes first.
// Drawing goes to a small image of the warmer's own: no pane changes.
//
// GUI thread only (the caches it fills are that thread's).
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <cstddef>
#include <vector>

#include "kelvara_ide/ui/panes/bus_hooks.hpp"

namespace kelvara_ide::ui::panes {

// The distinct characters of `text` in order of first appearance, at most
// `limit` of them, without white space and control characters; a character
// outside the Basic Multilingual Plane counts once, as its surrogate pair.
QString distinct_characters(QStringView text, qsizetype limit);

// Every braille pattern (U+2800 to U+28FF), the 64 of six dots first.
QString braille_patterns();

class GlyphWarmer : public QObject {
    Q_OBJECT

  public:
    // Characters laid out and drawn together.
    static constexpr qsizetype CHUNK_CHARACTERS = 16;
    // A slice ends after the round in which this long has passed, or this
    // many characters were warmed; a round is a chunk of each request.
    static constexpr double SLICE_BUDGET_MS = 3.0;
    static constexpr qsizetype SLICE_MAX_CHARACTERS = 8 * CHUNK_CHARACTERS;

    explicit GlyphWarmer(QObject* parent = nullptr);

    // Replaces what is pending by `requests` and runs their first slice at
    // once; the rest follows in later turns.
    void warm(std::vector<GlyphWarmRequest> requests);
    // Drops what is pending.
    void cancel();
    bool idle() const noexcept { return pending_.empty(); }
    // Requests not yet warm to their end.
    std::size_t pending_requests() const noexcept { return pending_.size(); }
    // Characters laid out and drawn since the warmer was made.
    qsizetype warmed() const noexcept { return warmed_; }
    // Slices run since the warmer was made.
    int slices() const noexcept { return slices_; }

  Q_SIGNALS:
    // Everything asked for is warm.
    void finished();

  private:
    struct Pending {
        GlyphWarmRequest request;
        qsizetype next = 0;
    };

    void run_slice();
    // Lays out and draws `chunk` in `font`.
    void draw(const QFont& font, const QString& chunk);

    std::vector<Pending> pending_;
    qsizetype warmed_ = 0;
    int slices_ = 0;
    QImage canvas_;
    QTimer timer_;
};

}  // namespace kelvara_ide::ui::panes

/*
 * Paints upcoming notes as plain rectangles and registers the item with QML. Each paint asks the
 * source for the notes within the shown seconds, and note_rect() turns each into a rectangle or
 * skips it.
 */
#include "qt/bridge/falling_notes_item.hpp"

#include <QPainter>
#include <QQmlEngine>
#include <algorithm>
#include <array>

#include "qt/bridge/score_tile_images.hpp"

namespace cantaro::qt {
namespace {

constexpr std::array<int, 5> BLACK_PITCH_CLASSES = {1, 3, 6, 8, 10};
constexpr int PITCH_CLASSES = 12;
const QString LEFT_HAND = QStringLiteral("left");

// Pitch 61 leaves 1 and is black; 60 leaves 0 and is white.
bool on_black_key(int pitch) {
    return std::find(BLACK_PITCH_CLASSES.begin(), BLACK_PITCH_CLASSES.end(), pitch % PITCH_CLASSES) !=
           BLACK_PITCH_CLASSES.end();
}

}  // namespace

FallingNotesItem::FallingNotesItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // Opaque painting obliges paint() to cover the whole area, which its first fill does.
    setOpaquePainting(true);
    connect(this, &FallingNotesItem::lookChanged, this, [this] { update(); });
}

void FallingNotesItem::setSource(QObject* source) {
    // An object of another type casts to null, and paint() then draws the background alone.
    _source = qobject_cast<ScoreBridge*>(source);
    emit sourceChanged();
    update();
}

std::optional<QRectF> FallingNotesItem::note_rect(const ScoreBridge::FallingNote& note, QSizeF size, double seconds) {
    if (seconds <= 0.0) {
        return std::nullopt;
    }
    const double pixels_per_second = size.height() / seconds;
    const double start = size.height() - note.start_offset * pixels_per_second;
    const double bottom = std::min(size.height(), start);
    // At height 400 and 4 seconds, a second is 100 pixels: a note due in 1 s lasting 0.5 s spans
    // 252 to 300. One begun 0.2 s ago spans 372 to 400, cut off at the bottom edge.
    const double top = std::max(0.0, start - note.duration * pixels_per_second + NOTE_GAP);
    // No height is left for a note still above the area, one that is over, or one no taller than
    // the gap.
    if (bottom <= top) {
        return std::nullopt;
    }
    const double white = size.width() / WHITE_KEY_COUNT;
    const double width = white * (on_black_key(note.pitch) ? BLACK_WIDTH_RATIO : WHITE_NOTE_RATIO);
    return QRectF(note.x * size.width() - width / 2.0, top, width, bottom - top);
}

void FallingNotesItem::paint(QPainter* painter) {
    const QSizeF area = size();
    painter->fillRect(QRectF(QPointF(0.0, 0.0), area), _background);
    if (!_source) {
        return;
    }
    for (const ScoreBridge::FallingNote& note : _source->falling_notes(_seconds)) {
        if (const std::optional<QRectF> rect = note_rect(note, area, _seconds)) {
            painter->fillRect(*rect, note.hand == LEFT_HAND ? _left_hand : _right_hand);
        }
    }
}

void register_view_types(QQmlEngine& engine) {
    qmlRegisterType<FallingNotesItem>("Cantaro.View", 1, 0, "FallingNotesItem");
    // The engine owns its providers.
    engine.addImageProvider(ScoreTileImages::NAME, new ScoreTileImages);
}

}  // namespace cantaro::qt

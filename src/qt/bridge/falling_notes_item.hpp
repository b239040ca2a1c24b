#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <optional>

#include "qt/bridge/score_bridge.hpp"

namespace cantaro::qt {

// The notes about to be played, falling towards their keys on the keyboard
// below: a note reaches the bottom edge when it is due and is as tall as it
// lasts, each hand in its colour. It is drawn every frame of playback, so
// nothing of it passes through the view's script.
class FallingNotesItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double seconds MEMBER _seconds NOTIFY lookChanged)
    Q_PROPERTY(QColor background MEMBER _background NOTIFY lookChanged)
    Q_PROPERTY(QColor leftHand MEMBER _left_hand NOTIFY lookChanged)
    Q_PROPERTY(QColor rightHand MEMBER _right_hand NOTIFY lookChanged)

public:
    // The keyboard's proportions, so that every note lies over its own key.
    static constexpr int WHITE_KEY_COUNT = 52;
    static constexpr double BLACK_WIDTH_RATIO = 0.62;
    static constexpr double WHITE_NOTE_RATIO = 0.7;
    // A gap above every note, so that repeated notes of one key stay apart.
    static constexpr double NOTE_GAP = 2.0;
    static constexpr double DEFAULT_SECONDS = 4.0;

    explicit FallingNotesItem(QQuickItem* parent = nullptr);

    QObject* source() const { return _source; }
    void setSource(QObject* source);
    void paint(QPainter* painter) override;

    // Where a note falls in an area of `size` showing `seconds` ahead of
    // now; none once it is out of sight. A note that sounds already has
    // reached the keys and shortens there.
    static std::optional<QRectF> note_rect(const ScoreBridge::FallingNote& note, QSizeF size, double seconds);

signals:
    void sourceChanged();
    void lookChanged();

private:
    QPointer<ScoreBridge> _source;
    double _seconds = DEFAULT_SECONDS;
    QColor _background;
    QColor _left_hand;
    QColor _right_hand;
};

// Makes the view's own items known to QML, as "Cantaro.View", and the score's tile images to `engine`.
void register_view_types(QQmlEngine& engine);

}  // namespace cantaro::qt

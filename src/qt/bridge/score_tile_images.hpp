#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace cantaro::qt {

// The score page's tiles as images: a tile's SVG travels in its image's address and is drawn on the
// paper's white, so that the window copies the image where something moves over the page instead of
// blending a transparent one over it.
class ScoreTileImages final : public QQuickImageProvider {
public:
    static inline const QString NAME = QStringLiteral("score-tile");
    // No tile is drawn into more than this (Qt's own bound on a decoded image).
    static constexpr qint64 MAXIMUM_BYTES = qint64{256} * 1024 * 1024;

    ScoreTileImages();

    // The image address of a tile's SVG, and the SVG an address's id carries (empty for none).
    static QString source(const QByteArray& svg);
    static QByteArray svg(const QString& id);

    // The tile at the size asked for (its own with none, the width kept to its proportions with a
    // width alone); a null image for an id that holds no SVG or a size past the bound.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;
};

}  // namespace cantaro::qt

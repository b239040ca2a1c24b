/*
 * Carries a tile's SVG inside its own image address and rasterizes it on request. source() encodes
 * the SVG into the id, svg() reverses that, and requestImage() decodes, picks a size and paints.
 * No tile is stored between calls, so the address alone is enough to redraw one.
 */
#include "qt/bridge/score_tile_images.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

namespace cantaro::qt {
namespace {

// The URL alphabet has no slash or plus, and the padding is dropped, so the id passes through an
// address unescaped. Both directions must use the same options.
constexpr auto ENCODING = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr int BYTES_PER_PIXEL = 4;
const QColor PAPER = Qt::white;

// The size the tile is drawn at: as asked, a width alone kept to the drawing's proportions.
QSize drawn_size(const QSvgRenderer& renderer, const QSize& requested) {
    // A 400 by 100 view box asked for at width 200 gives height 200 * 100 / 400 = 50.
    const QSizeF own = renderer.viewBoxF().size();
    if (requested.width() > 0 && requested.height() > 0) {
        return requested;
    }
    if (requested.width() > 0 && own.width() > 0) {
        // A page not yet given its width asks for a pixel: a tile is never drawn empty.
        return {requested.width(),
                std::max(1, static_cast<int>(std::lround(requested.width() * own.height() / own.width())))};
    }
    return renderer.defaultSize();
}

}  // namespace

ScoreTileImages::ScoreTileImages()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

QString ScoreTileImages::source(const QByteArray& svg) {
    return QStringLiteral("image://") + NAME + QLatin1Char('/') + QString::fromLatin1(svg.toBase64(ENCODING));
}

QByteArray ScoreTileImages::svg(const QString& id) {
    const auto decoded =
        QByteArray::fromBase64Encoding(id.toLatin1(), ENCODING | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QImage ScoreTileImages::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
    QSvgRenderer renderer(svg(id));
    if (!renderer.isValid()) {
        return {};
    }
    const QSize drawn = drawn_size(renderer, requested_size);
    // The 64-bit product cannot overflow int: 8192 by 8192 at 4 bytes is exactly the bound and
    // still drawn.
    if (drawn.isEmpty() || qint64{drawn.width()} * drawn.height() * BYTES_PER_PIXEL > MAXIMUM_BYTES) {
        return {};
    }
    QImage image(drawn, QImage::Format_RGB32);
    image.fill(PAPER);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0.0, 0.0), QSizeF(drawn)));
    painter.end();
    if (size != nullptr) {
        *size = drawn;
    }
    return image;
}

}  // namespace cantaro::qt

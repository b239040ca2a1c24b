#include "qt/bridge/score_tile_images.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

namespace cantaro::qt {
namespace {

// A 200x100 drawing, black over its left half, nothing over its right.
const QByteArray HALF_INKED =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100" width="200" height="100">)"
    R"(<rect x="0" y="0" width="100" height="100" fill="#000000"/></svg>)";

QString id_of(const QString& source) {
    return QUrl(source).path().mid(1);
}

TEST(ScoreTileImages, ATilesAddressCarriesItsSvgWithNothingTheAddressWouldChange) {
    const QByteArray svg = HALF_INKED + QByteArray("<!-- ?&#/+= -->");
    const QString source = ScoreTileImages::source(svg);
    const QUrl url(source);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "image");
    EXPECT_EQ(url.host(), ScoreTileImages::NAME);
    EXPECT_EQ(url.toString(), source);
    EXPECT_EQ(ScoreTileImages::svg(id_of(source)), svg);
    EXPECT_TRUE(ScoreTileImages::svg(QStringLiteral("not base64!")).isEmpty());
}

// Drawn on the paper's white with no alpha channel, the image is copied into the window as it is.
TEST(ScoreTileImages, ATileIsDrawnOpaqueOnWhiteAtTheSizeAskedFor) {
    struct Case {
        QSize requested;
        QSize drawn;
    };
    const Case cases[] = {
        {{400, 200}, {400, 200}},  // both sides: the page's own rows
        {{400, 0}, {400, 200}},    // a width alone keeps the drawing's proportions
        {{1, 0}, {1, 1}},          // a page not yet given its width: a pixel, never empty
        {{}, {200, 100}},          // no size: the drawing's own
    };
    ScoreTileImages images;
    const QString id = id_of(ScoreTileImages::source(HALF_INKED));
    for (const Case& test : cases) {
        QSize size;
        const QImage image = images.requestImage(id, &size, test.requested);
        ASSERT_FALSE(image.isNull()) << test.requested.width() << "x" << test.requested.height();
        EXPECT_EQ(image.size(), test.drawn);
        EXPECT_EQ(size, test.drawn);
        EXPECT_FALSE(image.hasAlphaChannel());
        if (test.drawn.width() > 1) {
            EXPECT_EQ(image.pixelColor(test.drawn.width() / 4, test.drawn.height() / 2), QColor(Qt::black));
            EXPECT_EQ(image.pixelColor(test.drawn.width() * 3 / 4, test.drawn.height() / 2),
                      QColor(Qt::white));
        }
    }
}

TEST(ScoreTileImages, NoImageForAnAddressWithoutASvgOrASizePastTheBound) {
    ScoreTileImages images;
    QSize size;
    EXPECT_TRUE(images.requestImage(id_of(ScoreTileImages::source("<svg")), &size, {100, 100}).isNull());
    EXPECT_TRUE(images.requestImage(QString(), &size, {100, 100}).isNull());
    const QString id = id_of(ScoreTileImages::source(HALF_INKED));
    constexpr int SIDE = 16384;
    ASSERT_GT(qint64{SIDE} * SIDE * 4, ScoreTileImages::MAXIMUM_BYTES);
    EXPECT_TRUE(images.requestImage(id, &size, {SIDE, SIDE}).isNull());
    EXPECT_FALSE(images.requestImage(id, &size, {SIDE, 2}).isNull());
}

}  // namespace
}  // namespace cantaro::qt

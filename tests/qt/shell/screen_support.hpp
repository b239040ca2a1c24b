#pragma once

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

namespace cantaro::shell::test_support {

// A private X server (Xvfb) of one screen, by default of the window's preferred size, on a display
// number of its own choosing.
class VirtualDisplay {
public:
    static constexpr int WIDTH = 1280;
    static constexpr int HEIGHT = 800;

    explicit VirtualDisplay(QSize size = {WIDTH, HEIGHT});
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

// Colours of the view's theme, as the pictures show them.
namespace theme {
inline const QColor HEADER("#1E3F8C");
inline const QColor SURFACE("#FFFFFF");
inline const QColor KEY_LIT("#F2B632");
// The fill of a practised measure's outline: the accent at 12 % over the white page.
inline const QColor OUTLINE_FILL("#E6EEFB");
}  // namespace theme

// The colour within a small tolerance per channel (antialiasing, dithering).
bool close_to(const QColor& colour, const QColor& expected);
// Text and key pixels, antialiased edges included, against the light surfaces.
bool ink(const QColor& colour);

// The share of a region's pixels for which `test` holds.
template <typename Test>
double share(const QImage& image, const QRect& region, Test test) {
    int matching = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            matching += test(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return static_cast<double>(matching) / (region.width() * region.height());
}

}  // namespace cantaro::shell::test_support

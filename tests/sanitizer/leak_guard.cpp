// Leaks on purpose from a slot connected to one of Qt's own signals, or from
// a callback that Qt's code makes, the way a fault of the project's would, so
// that the sanitizer build shows its leak suppressions still report it: Qt's
// code that runs the slot stands on the leak's stack. The argument names what
// runs it: "application" (a window gains the focus), "window" (a frame is
// drawn), "picture" (an SVG picture is loaded) or "texture" (an Image item's
// texture is made by the project's own texture factory). With "painter" a
// frame's slot drops an object of its own that painted into its own image,
// at which the painter's engine points back. With "qt-texture" the block
// left is Qt's own (the texture of an Image item that goes after the
// window's last frame, as a score tile does), which the suppressions must
// hide.

#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickTextureFactory>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QTimer>

#include <array>
#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

namespace {

// A window's first frame and focus come within moments; a run without them
// ends instead of hanging until the test's timeout.
constexpr int SIGNAL_WAIT_MS = 20000;
constexpr int WINDOW_SIDE = 100;

constexpr QByteArrayView PICTURE =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";
constexpr QByteArrayView TEXTURE_ITEM = R"(import QtQuick
Image { width: 10; height: 10; source: "image://guard/texture" })";
// Score tiles as the score view shows them: an SVG picture's data, read at
// once, in an Image item that its Repeater makes.
constexpr QByteArrayView PICTURE_ITEMS = R"(import QtQuick
Item {
    property var tiles: ["data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIxMCIgaGVpZ2h0PSIxMCI+PHJlY3Qgd2lkdGg9IjEwIiBoZWlnaHQ9IjEwIi8+PC9zdmc+"]
    Repeater {
        model: parent.tiles
        Image {
            required property var modelData
            width: 10; height: 10; asynchronous: false; cache: false
            source: modelData
        }
    }
})";

// The sizes tell the test which report is the guard's own.
template <int Bytes>
struct Record {
    std::array<char, Bytes> bytes{};
};
using ApplicationRecord = Record<GUARD_APPLICATION_LEAK_BYTES>;
using WindowRecord = Record<GUARD_WINDOW_LEAK_BYTES>;
using PictureRecord = Record<GUARD_PICTURE_LEAK_BYTES>;
using TextureRecord = Record<GUARD_TEXTURE_LEAK_BYTES>;

// An object with an image of its own, painted into.
struct PaintedRecord {
    QImage image{WINDOW_SIDE, WINDOW_SIDE, QImage::Format_ARGB32};
    std::array<char, GUARD_PAINTER_LEAK_BYTES - sizeof(QImage)> bytes{};
};
static_assert(sizeof(PaintedRecord) == GUARD_PAINTER_LEAK_BYTES);

// Written through, so that the allocation is not left out; overwritten, so
// that nothing reaches the block at exit.
void* volatile last_record = nullptr;

void drop(void* block) {
    last_record = block;
    last_record = nullptr;
}

template <typename Record>
void drop_new_record() {
    drop(new Record);
}

void drop_painted_record() {
    auto* record = new PaintedRecord;
    QPainter(&record->image).fillRect(record->image.rect(), Qt::black);
    drop(record);
}

// A texture factory of the project's own, as an image provider hands out:
// the scene graph calls it beneath the Image item's paint node update.
class LeakingTextureFactory : public QQuickTextureFactory {
public:
    explicit LeakingTextureFactory(std::function<void()> on_texture)
        : on_texture_(std::move(on_texture)), image_(WINDOW_SIDE, WINDOW_SIDE, QImage::Format_ARGB32) {}

    QSGTexture* createTexture(QQuickWindow* window) const override {
        on_texture_();
        return window->createTextureFromImage(image_);
    }
    QSize textureSize() const override { return image_.size(); }
    int textureByteCount() const override { return static_cast<int>(image_.sizeInBytes()); }
    QImage image() const override { return image_; }

private:
    std::function<void()> on_texture_;
    QImage image_;
};

class LeakingTextureProvider : public QQuickImageProvider {
public:
    explicit LeakingTextureProvider(std::function<void()> on_texture)
        : QQuickImageProvider(QQmlImageProviderBase::Texture), on_texture_(std::move(on_texture)) {}

    QQuickTextureFactory* requestTexture(const QString&, QSize* size, const QSize&) override {
        auto* factory = new LeakingTextureFactory(on_texture_);
        *size = factory->textureSize();
        return factory;
    }

private:
    std::function<void()> on_texture_;
};

// What a run shows and loads: every sender's window, and the picture and the
// QML engine of two of them.
struct Guard {
    QQmlEngine engine;
    QQuickWindow window;
    QSvgRenderer picture;
};

std::function<void()> then_quit(std::function<void()> leak) {
    return [leak = std::move(leak)] {
        leak();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    };
}

// A QML item in the window; none when it cannot be made.
QQuickItem* show_item(Guard& guard, QByteArrayView qml) {
    QQmlComponent component(&guard.engine);
    component.setData(qml.toByteArray(), QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (item == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    item->setParent(&guard.window);
    item->setParentItem(guard.window.contentItem());
    return item;
}

// An Image item whose texture comes from the project's own factory.
bool show_provided_texture(Guard& guard) {
    guard.engine.addImageProvider(QStringLiteral("guard"),
                                  new LeakingTextureProvider(then_quit(drop_new_record<TextureRecord>)));
    return show_item(guard, TEXTURE_ITEM) != nullptr;
}

// Sets up the leak that `sender` runs; false when there is no such sender or
// the leak cannot be set up.
bool arm(std::string_view sender, Guard& guard) {
    if (sender == "application") {
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp,
                         then_quit(drop_new_record<ApplicationRecord>), Qt::SingleShotConnection);
    } else if (sender == "window") {
        QObject::connect(&guard.window, &QQuickWindow::frameSwapped, qApp,
                         then_quit(drop_new_record<WindowRecord>), Qt::SingleShotConnection);
    } else if (sender == "picture") {
        QObject::connect(&guard.picture, &QSvgRenderer::repaintNeeded, qApp,
                         then_quit(drop_new_record<PictureRecord>), Qt::SingleShotConnection);
        guard.picture.load(PICTURE.toByteArray());
    } else if (sender == "texture") {
        return show_provided_texture(guard);
    } else if (sender == "painter") {
        QObject::connect(&guard.window, &QQuickWindow::frameSwapped, qApp, then_quit(drop_painted_record),
                         Qt::SingleShotConnection);
    } else if (sender == "qt-texture") {
        // The tiles go after the frame that follows the first, which has
        // their textures.
        QQuickItem* const tiles = show_item(guard, PICTURE_ITEMS);
        QQuickWindow* const window = &guard.window;
        QObject::connect(window, &QQuickWindow::frameSwapped, qApp, [window, tiles] {
            QObject::connect(window, &QQuickWindow::frameSwapped, qApp,
                             then_quit([tiles] { tiles->setProperty("tiles", QVariantList()); }),
                             Qt::SingleShotConnection);
        }, Qt::SingleShotConnection);
        return tiles != nullptr;
    } else {
        std::fprintf(stderr, "usage: leak_guard application|window|picture|texture|painter|qt-texture\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    Guard guard;
    if (!arm(argc > 1 ? argv[1] : "", guard)) {
        return 2;
    }
    QTimer::singleShot(SIGNAL_WAIT_MS, &app, [&app] {
        std::fprintf(stderr, "The guard's signal never came.\n");
        app.exit(1);
    });
    guard.window.resize(WINDOW_SIDE, WINDOW_SIDE);
    guard.window.show();
    guard.window.requestActivate();
    return app.exec();
}

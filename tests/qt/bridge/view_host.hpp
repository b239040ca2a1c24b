#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include <memory>

#include "qt/bridge/falling_notes_item.hpp"

namespace cantaro::qt::test_support {

// A window that shows the view's QML files bound to a bridge as "appBridge",
// collecting every QML warning instead of printing it.
class ViewHost {
public:
    static inline const QString VIEW_DIRECTORY = QStringLiteral(CANTARO_SOURCE_DIR "/src/qt/qml/");

    ViewHost(QObject* bridge, QSize size) {
        register_view_types(engine);
        engine.setOutputWarningsToStandardError(false);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& found) {
            for (const auto& warning : found) {
                warnings.append(warning.toString());
            }
        });
        engine.rootContext()->setContextProperty(QStringLiteral("appBridge"), bridge);
        window.resize(size);
        window.show();
    }

    // The view file `name` as an item filling the window; null when it does not load.
    QQuickItem* show(const QString& name) {
        QQmlComponent component(&engine, QUrl::fromLocalFile(VIEW_DIRECTORY + name));
        auto* item = qobject_cast<QQuickItem*>(component.create());
        for (const auto& error : component.errors()) {
            warnings.append(error.toString());
        }
        if (item != nullptr) {
            item->setParent(&window);
            item->setParentItem(window.contentItem());
            item->setSize(window.size());
        }
        return item;
    }

    // The whole view (Main.qml) in its own window of `size`, as a screen that small leaves it; null
    // when it does not load.
    std::unique_ptr<QQuickWindow> show_window(QSize size) {
        QQmlComponent component(&engine, QUrl::fromLocalFile(VIEW_DIRECTORY + "Main.qml"));
        std::unique_ptr<QQuickWindow> shown(qobject_cast<QQuickWindow*>(component.create()));
        for (const auto& error : component.errors()) {
            warnings.append(error.toString());
        }
        if (shown) {
            shown->showNormal();
            shown->resize(size);
        }
        return shown;
    }

    // Whether `label` lays its text out as written, markup included: on one line and about as wide
    // as the literal text (as markup, a <br> would break the line and the tags would take no room).
    static bool shows_literally(const QObject* label) {
        constexpr double WIDTH_SHARE = 0.9;
        const QFontMetricsF metrics(label->property("font").value<QFont>());
        const double literal_width = metrics.horizontalAdvance(label->property("text").toString());
        return label->property("lineCount").toInt() == 1 &&
               label->property("contentWidth").toDouble() >= WIDTH_SHARE * literal_width;
    }

    QStringList warnings;
    QQmlEngine engine;
    QQuickWindow window;
};

}  // namespace cantaro::qt::test_support

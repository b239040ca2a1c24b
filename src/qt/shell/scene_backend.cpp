/*
 * Picks between Qt Quick's renderers by asking a throwaway OpenGL context which renderer it gets.
 * The answer, or the lack of one, goes through a case-blind name test, and a software match
 * switches the window to Qt Quick's own software backend. The probe needs an offscreen surface, so
 * the QGuiApplication must exist by then.
 */
#include "qt/shell/scene_backend.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "foundation/app_logging.hpp"

namespace cantaro::shell {
namespace {

// Mesa's software rasterisers and the generic name others report.
constexpr std::array<std::string_view, 4> SOFTWARE_RASTERISERS = {"llvmpipe", "softpipe", "swrast",
                                                                  "software rasterizer"};
constexpr const char* BACKEND_VARIABLE = "QT_QUICK_BACKEND";

std::string lowered(std::string_view text) {
    std::string lower(text);
    // The letter is taken as unsigned char because std::tolower is undefined for the negative
    // values a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
    return lower;
}

// The name of the renderer an OpenGL context gets here; none if none starts.
std::optional<std::string> opengl_renderer() {
    QOpenGLContext context;
    if (!context.create()) {
        return std::nullopt;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // The string belongs to the OpenGL implementation, so it is copied while the context is still
    // current; a null name counts as no renderer.
    std::optional<std::string> renderer = name ? std::optional<std::string>(name) : std::nullopt;
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool is_software_rasteriser(std::string_view renderer) {
    const std::string name = lowered(renderer);
    // A substring is enough, since drivers add details to the name: "llvmpipe (LLVM, 256 bits)"
    // matches "llvmpipe".
    return std::any_of(SOFTWARE_RASTERISERS.begin(), SOFTWARE_RASTERISERS.end(),
                       [&](std::string_view rasteriser) { return name.find(rasteriser) != std::string::npos; });
}

void choose_scene_backend() {
    if (!qEnvironmentVariableIsEmpty(BACKEND_VARIABLE)) {
        return;
    }
    const std::optional<std::string> renderer = opengl_renderer();
    if (!renderer || is_software_rasteriser(*renderer)) {
        LOGGER->info("The window draws with Qt Quick's software renderer (OpenGL: {})",
                     renderer.value_or("none"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace cantaro::shell

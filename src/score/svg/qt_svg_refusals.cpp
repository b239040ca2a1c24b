#include "score/svg/qt_svg_refusals.hpp"

#include <mutex>
#include <string_view>

#include <QByteArray>
#include <QSvgRenderer>
#include <QtGlobal>

namespace cantaro::score::qt_svg {
namespace {

// The messages of the reading under way on this thread, if one is.
thread_local std::vector<std::string>* heard = nullptr;

QtMessageHandler previous_handler = nullptr;

void listening_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (heard != nullptr && context.category != nullptr &&
        std::string_view(context.category) == RENDERER_LOG_CATEGORY) {
        heard->push_back(message.toStdString());
        return;
    }
    previous_handler(type, context, message);
}

// Installed once for the process: installing and restoring a handler around
// each reading would let two threads' readings undo each other's.
void listen_to_renderer() {
    static std::once_flag installed;
    std::call_once(installed, [] { previous_handler = qInstallMessageHandler(listening_handler); });
}

// This thread's reading heard for as long as it lives.
class Listening {
public:
    explicit Listening(std::vector<std::string>& messages) { heard = &messages; }
    ~Listening() { heard = nullptr; }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
};

}  // namespace

std::vector<std::string> renderer_refusals(const std::string& svg) {
    listen_to_renderer();
    std::vector<std::string> refusals;
    const Listening listening(refusals);
    const QSvgRenderer renderer(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
    return refusals;
}

}  // namespace cantaro::score::qt_svg

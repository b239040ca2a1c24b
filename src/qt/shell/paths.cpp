/*
 * Derives the QML view's path from the application root on each call.
 */
#include "qt/shell/paths.hpp"

#include "foundation/paths.hpp"

namespace cantaro::shell {

std::filesystem::path qml_directory() {
    return application_root() / "src" / "qt" / "qml";
}

}  // namespace cantaro::shell

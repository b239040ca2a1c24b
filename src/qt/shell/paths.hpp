#pragma once

#include <filesystem>

namespace cantaro::shell {

// The directory of the QML view ("Main.qml"): src/qt/qml below the
// application root. Nothing on disk is checked.
std::filesystem::path qml_directory();

}  // namespace cantaro::shell

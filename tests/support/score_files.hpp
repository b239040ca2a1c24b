#pragma once

#include <filesystem>
#include <string>

namespace cantaro::test_support {

// A MusicXML score by its name: plain (".musicxml", ".xml") or compressed (".mxl").
inline bool is_score_file(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".musicxml" || extension == ".xml" || extension == ".mxl";
}

}  // namespace cantaro::test_support

#pragma once

// What the fuzz targets share: the input as text, a scratch directory for
// readers that take a path, and a silent logger. Each target includes it once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/app_logging.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::fuzz {

inline std::string input_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One directory per fuzzing process, removed when it ends.
inline const test_support::TemporaryDirectory& scratch() {
    static const test_support::TemporaryDirectory directory;
    return directory;
}

// Writes the input to `name` in the scratch directory, for readers of files.
inline std::filesystem::path input_file(const std::uint8_t* data, std::size_t size, const std::string& name) {
    return scratch().write(name, input_text(data, size));
}

}  // namespace cantaro::fuzz

// Run once before the first input. Refused input is logged by the readers;
// thousands of such lines a second would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    cantaro::LOGGER->set_level(spdlog::level::off);
    return 0;
}

// libFuzzer target: reading the lesson catalog beside the lesson files. A
// catalog that cannot be used is logged and left out, never an error.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "qt/bridge/lesson_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cantaro::fuzz::input_file(data, size, cantaro::qt::CATALOG_FILE_NAME);
    (void)cantaro::qt::read_lesson_catalogs({cantaro::fuzz::scratch().path() / "lesson.musicxml"});
    return 0;
}

// libFuzzer target with an oracle: the text the engraving library is given
// (staves marked, measures rewritten for the library) must give the lesson
// the file gives. A file that gives no lesson or no text is no finding; a
// text that gives another lesson, or none, is one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fuzz_support.hpp"
#include "support/engraving_text_lessons.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = cantaro::fuzz::input_file(data, size, "lesson.musicxml");
    try {
        const auto lessons = cantaro::test_support::engraving_text_lessons(path, cantaro::fuzz::scratch().path() / "text");
        if (lessons && !(lessons->from_file == lessons->from_text)) {
            std::fprintf(stderr, "The engraving text gives another lesson: %s.\n",
                         cantaro::test_support::first_difference(lessons->from_file, lessons->from_text).c_str());
            std::abort();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The engraving text gives no lesson: %s\n", error.what());
        std::abort();
    }
    return 0;
}

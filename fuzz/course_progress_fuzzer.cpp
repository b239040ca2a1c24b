// libFuzzer target: reading stored course progress and everything the
// library view asks of it. A damaged file is set aside by the store, never
// an error, so nothing here may throw.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "practice/progress.hpp"

namespace {

// The lesson the generated seeds record progress for.
constexpr const char* SEED_LESSON_ID = "lesson";
constexpr int SECTIONS = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cantaro::practice::CourseProgressStore store(
        cantaro::fuzz::input_file(data, size, cantaro::practice::COURSE_PROGRESS_FILE_NAME));
    (void)store.lesson(SEED_LESSON_ID, SECTIONS);
    (void)store.last_practiced(SEED_LESSON_ID);
    (void)store.activity_summary();
    (void)store.player_state();
    return 0;
}

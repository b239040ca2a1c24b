// The program entry: the bundled-lesson check when CANTARO_BUNDLE_SMOKE_TEST
// is exactly "1", else the application. A failure that escapes either ends
// the process with status 1 after it is written to standard error.
#include <malloc.h>

#include <exception>
#include <iostream>

#include "foundation/app_logging.hpp"
#include "foundation/environment.hpp"
#include "foundation/paths.hpp"
#include "qt/shell/lesson_self_check.hpp"
#include "qt/shell/startup.hpp"

namespace {

constexpr int EXIT_FAILURE_ESCAPED = 1;
// A score's pages, tiles and texts are blocks of megabytes. The allocator
// would raise its threshold for giving such a block a mapping of its own
// each time one is freed, and then keep later ones among small blocks on its
// arenas, where they stay after the score goes: blocks from this size on
// always get their own mapping, handed back as they are freed.
constexpr int OWN_MAPPING_BYTES = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_BYTES);
    try {
        // Found before anything can replace the program's own file.
        cantaro::program_directory();
        if (cantaro::environment_variable(cantaro::shell::BUNDLE_SMOKE_TEST_VARIABLE) ==
            cantaro::shell::BUNDLE_SMOKE_TEST_ON) {
            return cantaro::shell::check_bundled_lessons(std::cout, cantaro::application_root() / "lessons");
        }
        return cantaro::shell::run_application(argc, argv);
    } catch (...) {
        cantaro::report_exception(std::current_exception());
        return EXIT_FAILURE_ESCAPED;
    }
}

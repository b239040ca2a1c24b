/*
 * Tests an installation by doing the real work: it loads the synthesizer library, then reads and
 * engraves each lesson in turn, and leaves it to exceptions to report a failure.
 */
#include "qt/shell/lesson_self_check.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "audio/fluidsynth_library.hpp"
#include "practice/loaders/musicxml.hpp"
#include "qt/shell/lesson_files.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::shell {

int check_bundled_lessons(std::ostream& out, const std::filesystem::path& lessons_directory,
                          std::shared_ptr<score::EngravingToolkit> engraver) {
    audio::load_fluidsynth_library();
    const std::vector<std::filesystem::path> lessons = bundled_lesson_files(lessons_directory);
    if (lessons.empty()) {
        throw std::runtime_error("No bundled lessons found in " + lessons_directory.string());
    }
    const practice::MusicXmlLessonLoader loader;
    score::VerovioScoreService score_service(std::move(engraver));
    for (const std::filesystem::path& lesson : lessons) {
        // The loaded lesson is dropped; what counts is that loading does not throw.
        loader.load(lesson);
        score_service.load(lesson);
        // The flush matters on failure: if the second of three lessons throws, the first one's
        // line is already out and the closing count is never written.
        out << "Loaded and engraved " << lesson.filename().string() << std::endl;
    }
    out << "Validated all " << lessons.size() << " bundled lessons" << std::endl;
    return 0;
}

}  // namespace cantaro::shell

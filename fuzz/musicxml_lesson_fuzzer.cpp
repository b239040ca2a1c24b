// libFuzzer target: the whole opening of a MusicXML lesson file (plain or
// compressed). The lesson loader reads the score and its ornaments, unfolds
// repeats, extracts the expressive performance and divides it into sections;
// the engraving input is bounded and paged from the same file. Each step
// either succeeds or refuses the file with one of its own errors.
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "foundation/exceptions.hpp"
#include "fuzz_support.hpp"
#include "practice/loaders/musicxml.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"

namespace {

constexpr int MEASURES_PER_PAGE = 4;

void load_lesson(const std::filesystem::path& path) {
    try {
        (void)cantaro::practice::MusicXmlLessonLoader().load(path);
    } catch (const cantaro::ControllerError&) {
        // A refused lesson is the expected outcome.
    }
}

// The failures the engraving service turns into a refused score.
void prepare_engraving(const std::filesystem::path& path) {
    using cantaro::score::VerovioScoreService;
    try {
        (void)VerovioScoreService::_musicxml_with_page_breaks(path, MEASURES_PER_PAGE);
        (void)VerovioScoreService::_musicxml_section(path, 1, 2);
    } catch (const cantaro::ControllerError&) {
    } catch (const cantaro::score::XmlSyntaxError&) {
    } catch (const cantaro::score::ZipArchiveError&) {
    } catch (const std::system_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = cantaro::fuzz::input_file(data, size, "lesson.musicxml");
    load_lesson(path);
    prepare_engraving(path);
    return 0;
}

// libFuzzer target: an engraved page as the engraving host renders it,
// through what the score view makes of it: the rewrite for the Qt SVG
// renderer, its view box, its cut into tiles (at the view's tile height and
// at a small one, so that short pages are cut too) and the systems the
// cursor is prepared from. A page either comes through or is refused with
// the XML reader's error (not well-formed, nested too deeply) or a number
// conversion's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "engraving_session.hpp"
#include "fuzz_support.hpp"
#include "score/score_test_support.hpp"

namespace {

constexpr double SMALL_TILE_HEIGHT = 50.0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace cantaro;
    static const std::filesystem::path score = fuzz::scratch().write("score.musicxml", fuzz::session_score());
    const auto toolkit = std::make_shared<score::testing::FakeToolkit>();
    toolkit->svg_by_page[1] = fuzz::input_text(data, size);
    toolkit->pages = 1;
    score::VerovioScoreService service(toolkit);
    service.load(score);
    try {
        fuzz::put_up_first_page(service,
                                {score::VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, SMALL_TILE_HEIGHT});
    } catch (const score::XmlSyntaxError&) {
    } catch (const score::XmlNestingError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

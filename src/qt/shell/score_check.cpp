/*
 * Runs one score through loading, layout, two renderings of its first page and a cursor lookup,
 * all without a window. The renderings are saved as files and the figures go into one line on the
 * given stream. Trouble with the score or the files leaves as an exception, while a missing path
 * is answered with a status.
 */
#include "qt/shell/score_check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "score/xml/svg_numbers.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;

constexpr double LAYOUT_WIDTH = 1100;
constexpr double LAYOUT_HEIGHT = 260;
constexpr int FIRST_PAGE = 1;
constexpr std::int64_t INITIAL_CURSOR_MILLISECONDS = 0;
constexpr const char* RAW_OUTPUT = "score-smoke-raw.svg";
constexpr const char* QT_OUTPUT = "score-smoke-qt.svg";

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes what the stream still buffers, so a full disk shows up in the test below; a
    // file that never opened fails the same test.
    file.close();
    if (!file) {
        throw PersistenceError("Could not write " + path.string());
    }
}

std::string optional_number(const std::optional<double>& value) {
    return value ? score::format_shortest(*value) : "None";
}

std::string anchor_text(const std::optional<score::CursorAnchor>& anchor) {
    if (!anchor) {
        return "None";
    }
    // An anchor with two ids and no coordinates gives "CursorAnchor(page=1, element_ids=(n1, n2),
    // x=None, y=None)".
    return fmt::format("CursorAnchor(page={}, element_ids=({}), x={}, y={})", anchor->page,
                       fmt::join(anchor->element_ids, ", "), optional_number(anchor->x), optional_number(anchor->y));
}

std::string view_box_text(const score::ViewBox& box) {
    std::vector<std::string> numbers;
    for (const double number : box) {
        numbers.push_back(score::format_shortest(number));
    }
    return fmt::format("({})", fmt::join(numbers, ", "));
}

}  // namespace

int run_score_check(const std::vector<std::string>& arguments, std::ostream& out) {
    const auto score_switch = std::find(arguments.begin(), arguments.end(), SCORE_SMOKE_TEST_SWITCH);
    // The word after the first switch is taken as the path, whatever it is; the second test keeps
    // a switch in last place from being read past the end.
    if (score_switch == arguments.end() || std::next(score_switch) == arguments.end()) {
        LOGGER->error("--score-smoke-test requires a score path");
        return 2;
    }
    const fs::path source = *std::next(score_switch);
    score::VerovioScoreService service;
    const int pages = service.load(source);
    service.set_layout(LAYOUT_WIDTH, LAYOUT_HEIGHT);
    // Both renderings are made before either file is opened, so a rendering that throws leaves the
    // files of an earlier run as they were.
    const std::string svg = service.render_page(FIRST_PAGE);
    const std::string qt_svg = service.render_qt_svg(FIRST_PAGE);
    const fs::path raw_output = fs::absolute(RAW_OUTPUT);
    const fs::path qt_output = fs::absolute(QT_OUTPUT);
    write_text(raw_output, svg);
    write_text(qt_output, qt_svg);
    const std::optional<score::CursorAnchor> anchor = service.cursor_at(INITIAL_CURSOR_MILLISECONDS);
    out << "Verovio rendered " << pages << " page(s); first SVG is " << svg.size()
        << " bytes; viewBox=" << view_box_text(service.page_view_box(FIRST_PAGE))
        << "; initial cursor=" << anchor_text(anchor) << "; diagnostics=" << raw_output.string() << ", "
        << qt_output.string() << std::endl;
    return 0;
}

}  // namespace cantaro::shell

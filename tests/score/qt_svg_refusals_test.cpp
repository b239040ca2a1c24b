// What the Qt SVG renderer refuses of a page, heard from its own messages.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "score/svg/qt_svg_refusals.hpp"
#include "score_test_support.hpp"
#include "support/score_text.hpp"

namespace cantaro::score {
namespace {

using testing::ensure_gui_application;

std::string page(const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">" + body + "</svg>";
}

// A page with a shape placed inside a shape as often as asked: the renderer
// takes a shape only in a group, the page or definitions.
std::string page_refusing(int elements) {
    return page("<path d=\"M0 0H10\">" + test_support::repeated_text("<rect width=\"1\" height=\"1\"/>", static_cast<std::size_t>(elements)) +
                "</path>");
}

struct RefusalCase {
    const char* what;
    std::string svg;
    std::size_t refused;
};

TEST(QtSvgRefusals, EachElementTheRendererWillNotPlaceIsHeard) {
    ensure_gui_application();
    const std::vector<RefusalCase> cases = {
        {"a span in a span", page("<text x=\"1\" y=\"10\"><tspan>a<tspan>b</tspan></tspan></text>"), 1},
        {"two shapes in a shape", page_refusing(2), 2},
        {"a shape in a text", page("<text x=\"1\" y=\"10\">a<rect width=\"1\" height=\"1\"/></text>"), 1},
        {"spans in a text", page("<text x=\"1\" y=\"10\"><tspan>a</tspan><tspan font-style=\"italic\">b</tspan></text>"),
         0},
        {"shapes in nested groups",
         page("<defs><path id=\"p\" d=\"M0 0H1\"/></defs><g><g><rect width=\"1\" height=\"1\"/><use href=\"#p\"/>"
              "</g><path d=\"M0 0H10\"/></g>"),
         0},
    };
    for (const RefusalCase& page_case : cases) {
        const std::vector<std::string> refusals = qt_svg::renderer_refusals(page_case.svg);
        EXPECT_EQ(refusals.size(), page_case.refused) << page_case.what;
        for (const std::string& refusal : refusals) {
            EXPECT_NE(refusal.find("element"), std::string::npos) << page_case.what << ": " << refusal;
        }
    }
}

// Pages read on several threads at once: each reading hears its own page's
// refusals, none of another's, and none is lost.
TEST(QtSvgRefusals, PagesReadAtOnceEachHearTheirOwn) {
    ensure_gui_application();
    constexpr int READERS = 6;
    constexpr int READINGS = 40;
    std::vector<std::vector<std::size_t>> heard(READERS);
    {
        std::vector<std::jthread> readers;
        for (int reader = 0; reader < READERS; ++reader) {
            readers.emplace_back([reader, &heard] {
                const std::string svg = page_refusing(reader);
                for (int reading = 0; reading < READINGS; ++reading) {
                    heard[static_cast<std::size_t>(reader)].push_back(qt_svg::renderer_refusals(svg).size());
                }
            });
        }
    }
    for (int reader = 0; reader < READERS; ++reader) {
        EXPECT_EQ(heard[static_cast<std::size_t>(reader)],
                  std::vector<std::size_t>(READINGS, static_cast<std::size_t>(reader)))
            << reader << " refused elements a page";
    }
}

}  // namespace
}  // namespace cantaro::score

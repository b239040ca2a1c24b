#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "practice/loader_musicxml_fixtures.hpp"
#include "score/host/engraving_toolkit.hpp"
#include "score/verovio_service.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::score::testing {

using TempDir = cantaro::test_support::TemporaryDirectory;

inline std::filesystem::path bundled_lesson(const std::string& file_name) {
    return std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons" / file_name;
}

// Qt draws SVG text only with a GUI application (offscreen unless a platform is set).
inline void ensure_gui_application() {
    static int argc = 1;
    static char name[] = "score_tests";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static QGuiApplication application(argc, argv);
    }
}

// A toolkit that records its calls and answers from set values. The
// service makes its calls one at a time but begins an engraving beside a
// call under way, as the real toolkit allows: the record of calls is shared
// by both under a lock of its own.
class FakeToolkit : public EngravingToolkit {
public:
    bool load_data_offered = true;
    bool mei_offered = true;
    bool load_result = true;
    int pages = 3;
    Json timemap = Json::array();
    std::string mei;
    std::vector<std::string> calls;
    std::vector<Json> options_seen;
    std::vector<std::string> data_seen;
    std::map<int, std::string> svg_by_page;
    // Page of an engraved element; others lie on default_element_page.
    std::map<std::string, int> page_by_element;
    int default_element_page = 1;
    std::map<std::string, int> page_requests;
    // What sounds at a score time; nothing at other times.
    std::map<int, Json> elements_at_time;
    std::vector<int> times_asked;
    // How many calls came before each engraving began, and the allowance
    // it was given.
    std::vector<std::size_t> engravings_begun;
    std::vector<std::shared_ptr<EngravingBudget>> allowances_given;

    bool offers_load_data() const override { return load_data_offered; }
    void begin_engraving(std::shared_ptr<EngravingBudget> allowance) override {
        const std::lock_guard guard(record_lock_);
        engravings_begun.push_back(calls.size());
        allowances_given.push_back(std::move(allowance));
    }
    bool offers_mei() const override { return mei_offered; }
    void setOptions(const Json& options) override {
        record("setOptions");
        options_seen.push_back(options);
    }
    bool loadData(const std::string& data) override {
        record("loadData");
        data_seen.push_back(data);
        return load_result;
    }
    bool loadFile(const std::filesystem::path& path) override {
        record("loadFile");
        data_seen.push_back(path.string());
        return load_result;
    }
    int getPageCount() override {
        record("getPageCount");
        return pages;
    }
    void redoLayout() override { record("redoLayout"); }
    std::string renderToSVG(int page) override {
        record("renderToSVG");
        const auto found = svg_by_page.find(page);
        return found != svg_by_page.end() ? found->second
                                          : "<svg viewBox=\"0 0 100 50\"><desc>page " + std::to_string(page) + "</desc></svg>";
    }
    Json renderToTimemap(const Json&) override {
        record("renderToTimemap");
        return timemap;
    }
    std::string getMEI() override {
        record("getMEI");
        return mei;
    }
    int getPageWithElement(const std::string& element_id) override {
        record("getPageWithElement");
        ++page_requests[element_id];
        const auto found = page_by_element.find(element_id);
        return found != page_by_element.end() ? found->second : default_element_page;
    }
    Json getElementsAtTime(int milliseconds) override {
        record("getElementsAtTime");
        times_asked.push_back(milliseconds);
        const auto found = elements_at_time.find(milliseconds);
        return found != elements_at_time.end() ? found->second : Json::object();
    }
    std::string version() override { return "fake"; }

    int count(const std::string& name) const {
        const std::lock_guard guard(record_lock_);
        int total = 0;
        for (const std::string& call : calls) {
            total += call == name ? 1 : 0;
        }
        return total;
    }

protected:
    void record(std::string call) {
        const std::lock_guard guard(record_lock_);
        calls.push_back(std::move(call));
    }

private:
    mutable std::mutex record_lock_;
};

// A page without a nested viewport, so positions read as written.
inline std::string svg_page(const std::string& body, const std::string& view_box = "0 0 1200 3000") {
    return "<svg viewBox=\"" + view_box + "\">" + body + "</svg>";
}

// An element drawn at (x, y).
inline std::string placed(const std::string& id, double x, double y, const std::string& css_class = "note") {
    return "<g id=\"" + id + "\" class=\"" + css_class + "\"><use x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(y) + "\"/></g>";
}

inline std::string system_group(const std::string& id, const std::string& content) {
    return "<g id=\"" + id + "\" class=\"system\">" + content + "</g>";
}

// Levels of an engraved page around what its nested viewport holds.
inline constexpr int PAGE_LEVELS = 2;

// A page as the engraving renders one: `body` in the nested viewport, whose
// units are the page's.
inline std::string engraved_page(const std::string& body) {
    return "<svg viewBox=\"0 0 1200 300\" xmlns=\"http://www.w3.org/2000/svg\">"
           "<svg class=\"definition-scale\" viewBox=\"0 0 1200 300\">" +
           body + "</svg></svg>";
}

// `count` systems s0, s1, ..., each inside the one before it and each with a
// point of its own at (index, index) ahead of the next.
inline std::string nested_systems(int count) {
    std::string xml;
    for (int index = 0; index < count; ++index) {
        const std::string at = std::to_string(index);
        xml += "<g id=\"s" + at + "\" class=\"system\"><use x=\"" + at + "\" y=\"" + at + "\"/>";
    }
    for (int index = 0; index < count; ++index) {
        xml += "</g>";
    }
    return xml;
}

// Engraved pages whose elements nest `levels` deep (4 at least), as no
// engraving does: in a font-face style sheet, in a tempo group, as spans in
// spans and as systems in systems.
inline std::vector<practice::testing::NestedXml> deeply_nested_pages(int levels) {
    using practice::testing::nested_elements;
    const int below_viewport = levels - PAGE_LEVELS;
    return {
        {"a font-face style sheet",
         engraved_page("<style>@font-face {}" + nested_elements("g", below_viewport - 1) + "</style>")},
        {"a tempo group",
         engraved_page("<g id=\"t1\" class=\"tempo\">" + nested_elements("g", below_viewport - 1) + "</g>")},
        {"spans in spans",
         engraved_page("<text x=\"1\" y=\"2\">" +
                       nested_elements("tspan", below_viewport - 2, "<tspan class=\"inner\">x</tspan>") +
                       "</text>")},
        {"systems in systems", engraved_page(nested_systems(below_viewport - 1))},
    };
}

// A timemap entry where notes start.
inline Json onset(double tstamp, const std::vector<std::string>& ids) { return Json{{"tstamp", tstamp}, {"on", ids}}; }

// A timemap entry where a measure (and maybe notes) start.
inline Json measure_start(double tstamp, const std::string& measure_id, const std::vector<std::string>& ids = {}) {
    Json entry{{"tstamp", tstamp}, {"measureOn", measure_id}};
    if (!ids.empty()) {
        entry["on"] = ids;
    }
    return entry;
}

// A service over a fake toolkit, with a score file ready to load.
class FakeScoreFixture {
public:
    FakeScoreFixture()
        : score_path(dir.write("score.musicxml",
                               "<score-partwise><part id=\"P1\"><measure number=\"1\"/><measure number=\"2\"/>"
                               "<measure number=\"3\"/><measure number=\"4\"/></part></score-partwise>")) {}

    // Loads the score with this timemap and these pages.
    void load(Json timemap, std::map<int, std::string> pages = {}) {
        toolkit->timemap = std::move(timemap);
        toolkit->svg_by_page = std::move(pages);
        toolkit->pages = std::max<int>(1, static_cast<int>(toolkit->svg_by_page.size()));
        service.load(score_path);
        forget_calls();
    }

    // Loads measures 1-4 as an excerpt whose MEI export is mei.
    void load_excerpt(Json timemap, std::string mei) {
        toolkit->timemap = std::move(timemap);
        toolkit->mei = std::move(mei);
        service.load_section(score_path, 1, 4);
        forget_calls();
    }

    void forget_calls() {
        toolkit->calls.clear();
        toolkit->page_requests.clear();
        toolkit->times_asked.clear();
    }

    TempDir dir;
    std::filesystem::path score_path;
    std::shared_ptr<FakeToolkit> toolkit = std::make_shared<FakeToolkit>();
    VerovioScoreService service{toolkit};
};

}  // namespace cantaro::score::testing

#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "score/engraving_toolkit.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::score::testing {

using TempDir = cantaro::test_support::TemporaryDirectory;

inline std::filesystem::path bundled_lesson(const std::string& file_name) {
    return std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons" / file_name;
}

// A toolkit that records its calls and answers from set values.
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

    bool offers_load_data() const override { return load_data_offered; }
    bool offers_mei() const override { return mei_offered; }
    void setOptions(const Json& options) override {
        calls.push_back("setOptions");
        options_seen.push_back(options);
    }
    bool loadData(const std::string& data) override {
        calls.push_back("loadData");
        data_seen.push_back(data);
        return load_result;
    }
    bool loadFile(const std::filesystem::path& path) override {
        calls.push_back("loadFile");
        data_seen.push_back(path.string());
        return load_result;
    }
    int getPageCount() override {
        calls.push_back("getPageCount");
        return pages;
    }
    void redoLayout() override { calls.push_back("redoLayout"); }
    std::string renderToSVG(int page) override {
        calls.push_back("renderToSVG");
        const auto found = svg_by_page.find(page);
        return found != svg_by_page.end() ? found->second
                                          : "<svg viewBox=\"0 0 100 50\"><desc>page " + std::to_string(page) + "</desc></svg>";
    }
    Json renderToTimemap(const Json&) override {
        calls.push_back("renderToTimemap");
        return timemap;
    }
    std::string getMEI() override {
        calls.push_back("getMEI");
        return mei;
    }
    int getPageWithElement(const std::string&) override { return 1; }
    Json getElementsAtTime(int) override { return Json::object(); }
    std::string version() override { return "fake"; }

    int count(const std::string& name) const {
        int total = 0;
        for (const std::string& call : calls) {
            total += call == name ? 1 : 0;
        }
        return total;
    }
};

}  // namespace cantaro::score::testing

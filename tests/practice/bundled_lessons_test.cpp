// The lessons shipped in the application's lessons directory: well-formed,
// one two-staff piano part, and every voice of every measure filling its metre.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "practice/musicxml/ornaments.hpp"

namespace cantaro::practice {
namespace {

const std::filesystem::path LESSONS_DIR = std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons";

std::vector<std::filesystem::path> plain_lessons() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(LESSONS_DIR)) {
        if (entry.path().extension() == ".musicxml") {
            found.push_back(entry.path());
        }
    }
    return found;
}

int child_int(const pugi::xml_node& node, const char* name) { return node.child(name).text().as_int(); }

// Each voice's notes (chord members and grace notes excluded) against the metre.
void expect_voices_fill_measure(const pugi::xml_node& measure, int measure_length, const std::string& where) {
    std::map<std::string, int> voice_lengths;
    int cursor = 0;
    for (const auto& element : measure.children()) {
        const std::string name = element.name();
        if (name == "note" && !element.child("chord") && !element.child("grace")) {
            cursor += child_int(element, "duration");
            voice_lengths[element.child_value("voice")] += child_int(element, "duration");
        } else if (name == "backup") {
            cursor -= child_int(element, "duration");
        } else if (name == "forward") {
            cursor += child_int(element, "duration");
        }
        EXPECT_GE(cursor, 0) << where;
        EXPECT_LE(cursor, measure_length) << where;
    }
    ASSERT_FALSE(voice_lengths.empty()) << where;
    for (const auto& [voice, length] : voice_lengths) {
        EXPECT_EQ(length, measure_length) << where << " voice " << voice;
    }
}

TEST(BundledLessonsTest, EveryPlainLessonIsATwoStaffPianoScoreWithFullMeasures) {
    const auto lessons = plain_lessons();
    ASSERT_GE(lessons.size(), 5U);
    for (const auto& path : lessons) {
        SCOPED_TRACE(path.filename().string());
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(path.c_str()));
        const auto root = document.child("score-partwise");
        ASSERT_TRUE(root);
        EXPECT_STREQ(root.attribute("version").value(), "4.0");
        EXPECT_FALSE(std::string(root.child("work").child_value("work-title")).empty());
        EXPECT_FALSE(std::string(root.child_value("movement-title")).empty());
        EXPECT_STREQ(root.child("part-list").child("score-part").child_value("part-name"), "Piano");
        ASSERT_EQ(std::distance(root.children("part").begin(), root.children("part").end()), 1);

        int divisions = 0;
        int measure_length = 0;
        std::set<int> staves;
        for (const auto& measure : root.child("part").children("measure")) {
            if (const auto attributes = measure.child("attributes")) {
                divisions = child_int(attributes, "divisions");
                const auto time = attributes.child("time");
                measure_length = divisions * 4 * child_int(time, "beats") / child_int(time, "beat-type");
                EXPECT_EQ(child_int(attributes, "staves"), 2);
            }
            for (const auto& note : measure.children("note")) {
                staves.insert(child_int(note, "staff"));
            }
            expect_voices_fill_measure(measure, measure_length,
                                       std::string("measure ") + measure.attribute("number").value());
        }
        EXPECT_EQ(staves, (std::set<int>{1, 2}));
    }
}

TEST(BundledLessonsTest, OrnamentsOfTheBundledLessonsAreRead) {
    EXPECT_EQ(musicxml_ornaments(LESSONS_DIR / "minuet-in-g-ornaments.musicxml"),
              (OrnamentMap{{{"right", 7, 69, 0}, "trill"}}));
    EXPECT_TRUE(musicxml_ornaments(LESSONS_DIR / "au-clair-de-la-lune.mxl").empty());
}

}  // namespace
}  // namespace cantaro::practice

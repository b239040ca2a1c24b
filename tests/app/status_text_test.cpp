// The texts the coordinator and the bridges both write.
#include "app/status_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cantaro::app {
namespace {

TEST(TimeThroughText, CountsAsOrdinalsAreWritten) {
    const std::pair<int, const char*> cases[] = {{1, "1st time"},   {2, "2nd time"},   {3, "3rd time"},
                                                 {4, "4th time"},   {11, "11th time"}, {12, "12th time"},
                                                 {13, "13th time"}, {21, "21st time"}, {112, "112th time"}};
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(time_through_text(time), text);
    }
}

std::vector<NoteEvent> notes_in(const std::vector<int>& measures) {
    std::vector<NoteEvent> notes;
    for (const int measure : measures) {
        notes.push_back(NoteEvent{}.with_measure(measure));
    }
    return notes;
}

// A round's problem measures say what went wrong there: a round without a
// missed or extra note has measures to work on only for what it did find.
TEST(ProblemMeasuresText, SaysWhatWentWrongInTheMeasures) {
    struct Case {
        const char* name;
        PracticeAssessment round;
        std::string text;
    };
    PracticeAssessment missed;
    missed.problem_measures = {5, 2};
    missed.missed_notes = notes_in({2, 5, 5});
    missed.extra_notes = notes_in({5});
    PracticeAssessment let_go;
    let_go.problem_measures = {3, 2};
    let_go.early_release_notes = notes_in({2, 3});
    // Notes of other measures do not speak for the problem measures.
    let_go.missed_notes = notes_in({9});
    PracticeAssessment touch;
    touch.problem_measures = {4};
    touch.soft_velocity_notes = notes_in({4});
    touch.loud_velocity_notes = notes_in({4});
    PracticeAssessment found_nothing;
    found_nothing.problem_measures = {1, 7};
    const Case cases[] = {
        {"none", PracticeAssessment{}, ""},
        {"missed and extra", missed, "Measures 2, 5: missed notes and extra notes"},
        {"let go early", let_go, "Measures 2, 3: notes let go too early"},
        {"touch", touch, "Measure 4: notes played too softly and notes played too loudly"},
        {"nothing found", found_nothing, "Measures 1, 7: need work"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(problem_measures_text(test.round), test.text) << test.name;
    }
}

}  // namespace
}  // namespace cantaro::app

// The practice library's top level offers its seven names.
#include "practice/practice.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>

namespace {

// The assertions hold or fail at compile time, so a name dropped from the header or changed in
// kind breaks the build before anything runs. The path function is named only inside `decltype`
// and is never called here.
TEST(PracticeLibraryTest, TopLevelOffersTheLoadersScorerSessionAndProfile) {
    static_assert(std::is_class_v<cantaro::practice::LearnerProfile>);
    static_assert(std::is_class_v<cantaro::practice::MidiLessonLoader>);
    static_assert(std::is_class_v<cantaro::practice::MusicXmlLessonLoader>);
    static_assert(std::is_class_v<cantaro::practice::PerformanceScorer>);
    static_assert(std::is_class_v<cantaro::practice::PracticeAssessment>);
    static_assert(std::is_class_v<cantaro::practice::PracticeSession>);
    static_assert(std::is_same_v<decltype(cantaro::practice::default_profile_path()), std::filesystem::path>);
    SUCCEED();
}

}  // namespace

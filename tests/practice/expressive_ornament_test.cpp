#include "practice/musicxml/ornament_realization.hpp"

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "practice/expressive_fixtures.hpp"

namespace cantaro::practice {
namespace {

using testing::expect_same_notes;
using testing::right;

struct Played {
    int pitch;
    double start;
    double end;
};

std::vector<NoteEvent> expected_copies(const NoteEvent& written, const std::vector<Played>& played) {
    std::vector<NoteEvent> notes;
    for (const auto& p : played) {
        notes.push_back(written.with_pitch(p.pitch).with_started_at(p.start).with_ended_at(p.end).with_notation_started_at(
            written.started_at));
    }
    return notes;
}

std::vector<Played> alternating_e_f(double start, double length, int count, double end) {
    std::vector<Played> played;
    for (int i = 0; i < count; ++i) {
        played.push_back({i % 2 == 0 ? 64 : 65, start + i * length, i + 1 == count ? end : start + (i + 1) * length});
    }
    return played;
}

TEST(ScaleNeighboursTest, TakesTheKeyAccidentalOfTheNeighbouringLetters) {
    struct Case {
        char step;
        int octave;
        int key;
        ScaleNeighbours expected;
    };
    const Case cases[] = {
        {'E', 4, 0, {65, 62}},  {'E', 4, 2, {66, 62}},   {'E', 5, 2, {78, 74}},  {'C', 5, 0, {74, 71}},
        {'B', 3, 0, {60, 57}},  {'C', 4, -1, {62, 58}},  {'A', 4, -3, {70, 67}}, {'F', 4, 7, {68, 65}},
        {'E', 4, -7, {64, 61}}, {'B', 4, 1, {72, 69}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scale_neighbours(c.step, c.octave, c.key), c.expected) << c.step << c.octave << " key " << c.key;
    }
}

TEST(ScaleNeighboursTest, RejectsAStepThatIsNoLetter) {
    EXPECT_THROW(scale_neighbours('H', 4, 0), ValidationError);
}

TEST(RealizeOrnamentTest, PlaysEachOrnamentInsideTheWrittenNote) {
    struct Case {
        const char* type;
        NoteEvent written;
        ScaleNeighbours neighbours;
        std::vector<Played> played;
    };
    const auto e4 = right(64, 1.0, 1.5).with_velocity(90).with_measure(4);
    const ScaleNeighbours plain{65, 62};
    const Case cases[] = {
        {"chromatic_turn", e4, plain, {{64, 1.0, 1.1}, {65, 1.1, 1.2}, {64, 1.2, 1.3}, {63, 1.3, 1.4}, {64, 1.4, 1.5}}},
        {"turn", e4, plain, {{64, 1.0, 1.1}, {65, 1.1, 1.2}, {64, 1.2, 1.3}, {62, 1.3, 1.4}, {64, 1.4, 1.5}}},
        {"turn", e4, {66, 62}, {{64, 1.0, 1.1}, {66, 1.1, 1.2}, {64, 1.2, 1.3}, {62, 1.3, 1.4}, {64, 1.4, 1.5}}},
        {"inverted_mordent", e4, plain, {{64, 1.0, 1.125}, {65, 1.125, 1.25}, {64, 1.25, 1.5}}},
        {"inverted_mordent", right(64, 1.0, 1.2), plain, {{64, 1.0, 1.05}, {65, 1.05, 1.1}, {64, 1.1, 1.2}}},
        {"inverted_mordent", right(64, 1.0, 1.25), plain, {{64, 1.0, 1.0625}, {65, 1.0625, 1.125}, {64, 1.125, 1.25}}},
        {"trill", e4, plain, alternating_e_f(1.0, 0.125, 4, 1.5)},
        {"long_trill", right(64, 1.0, 3.0), plain, alternating_e_f(1.0, 2.0 / 17, 16, 3.0)},
        {"long_trill", e4, plain, alternating_e_f(1.0, 0.0625, 8, 1.5)},
        {"mordent", right(64, 1.0, 1.2), plain, alternating_e_f(1.0, 0.1, 2, 1.2)},
        {"shake", right(64, 1.0, 1.4), plain, alternating_e_f(1.0, 0.125, 2, 1.4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        expect_same_notes(realize_ornament(c.written, c.type, c.neighbours), expected_copies(c.written, c.played));
    }
}

TEST(RealizeOrnamentTest, NoteWithoutLengthStaysAsWritten) {
    for (const auto& written : {right(64, 1.0, 1.0), right(64, 1.0), right(64, 1.0, 0.5)}) {
        EXPECT_EQ(realize_ornament(written, "trill", {65, 62}), std::vector<NoteEvent>{written});
    }
}

TEST(AppendRealizedOrnamentTest, TakesNeighboursFromTheWrittenLetterAndTheKey) {
    struct Case {
        musicxml::Pitch written;
        int key;
        std::vector<int> pitches;
    };
    const Case cases[] = {
        {{'E', 0.0, 4}, 0, {64, 65, 64, 62, 64}},
        {{'E', 0.0, 4}, 2, {64, 66, 64, 62, 64}},
        {{'C', 1.0, 5}, 0, {73, 74, 73, 71, 73}},
        {{'B', -1.0, 3}, -2, {58, 60, 58, 57, 58}},
    };
    for (const auto& c : cases) {
        const auto written = right(c.written.midi(), 1.0, 1.5);
        std::vector<NoteEvent> notes{right(40, 0.0, 1.0)};
        append_realized_ornament(notes, written, "turn", c.key, c.written);
        ASSERT_EQ(notes.size(), 6U);
        EXPECT_EQ(notes.front(), right(40, 0.0, 1.0));
        for (std::size_t i = 0; i < c.pitches.size(); ++i) {
            EXPECT_EQ(notes[i + 1].pitch, c.pitches[i]) << c.written.name_with_octave() << " note " << i;
            EXPECT_EQ(notes[i + 1].notation_started_at, 1.0);
        }
    }
}

TEST(AppendRealizedOrnamentTest, NoteWithoutLengthIsAppendedUnchanged) {
    const auto written = right(64, 1.0, 1.0);
    std::vector<NoteEvent> notes;
    append_realized_ornament(notes, written, "long_trill", 0, {'E', 0.0, 4});
    EXPECT_EQ(notes, std::vector<NoteEvent>{written});
}

}  // namespace
}  // namespace cantaro::practice

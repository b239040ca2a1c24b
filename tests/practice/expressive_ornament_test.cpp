/*
 * Feeds single written notes to append_realized_ornament and compares the appended notes with
 * listed pitches and times. The helper realized collects the output in an empty vector, and
 * expected_copies derives the other side of the comparison from the same written note. The cases
 * cover how the length is divided, where neighbour pitches come from, and unusual note ends.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "practice/expressive_fixtures.hpp"
#include "practice/musicxml/ornament_realization.hpp"

namespace cantaro::practice {
namespace {

using musicxml::Pitch;
using testing::expect_same_notes;
using testing::right;

const Pitch E4{'E', 0.0, 4};

struct Played {
    int pitch;
    double start;
    double end;
};

// The neighbours are derived from source_pitch, so it has to agree with written.pitch; the default
// fits notes at 64.
std::vector<NoteEvent> realized(const NoteEvent& written, std::string_view type, int key = 0,
                                const Pitch& source_pitch = E4) {
    const auto& library = musicxml::NOTATION_LIBRARY;
    std::vector<NoteEvent> notes;
    append_realized_ornament(notes, written, type, key, library.expressions, library.key, library.note,
                             source_pitch);
    return notes;
}

// Each copy keeps the written onset as its notation start even when it sounds later: the turn note
// played at 1.3 still points back to 1.0.
std::vector<NoteEvent> expected_copies(const NoteEvent& written, const std::vector<Played>& played) {
    std::vector<NoteEvent> notes;
    for (const auto& p : played) {
        notes.push_back(written.with_pitch(p.pitch)
                            .with_started_at(p.start)
                            .with_ended_at(p.end)
                            .with_notation_started_at(written.started_at));
    }
    return notes;
}

// The last note stops at end rather than at a multiple of length, so it absorbs the remainder:
// with length 0.125, count 2 and end 1.4, the 65 lasts from 1.125 to 1.4.
std::vector<Played> alternating_e_f(double start, double length, int count, double end) {
    std::vector<Played> played;
    for (int i = 0; i < count; ++i) {
        played.push_back(
            {i % 2 == 0 ? 64 : 65, start + i * length, i + 1 == count ? end : start + (i + 1) * length});
    }
    return played;
}

TEST(AppendRealizedOrnamentTest, PlaysEachOrnamentInsideTheWrittenNote) {
    struct Case {
        const char* type;
        NoteEvent written;
        int key;
        std::vector<Played> played;
    };
    const auto e4 = right(64, 1.0, 1.5).with_velocity(90).with_measure(4).with_sounding_ended_at(2.0);
    // Turns split the note into five equal parts: 0.1 each for a length of 0.5, 0.4 each for 2.0.
    // Inverted mordents give a quarter of the length to each of the first two notes and the rest
    // to the last. Key 2 raises the upper neighbour of turn to 66 but leaves chromatic_turn at 65
    // and 63.
    const Case cases[] = {
        {"chromatic_turn",
         e4,
         0,
         {{64, 1.0, 1.1}, {65, 1.1, 1.2}, {64, 1.2, 1.3}, {63, 1.3, 1.4}, {64, 1.4, 1.5}}},
        {"chromatic_turn",
         e4,
         2,
         {{64, 1.0, 1.1}, {65, 1.1, 1.2}, {64, 1.2, 1.3}, {63, 1.3, 1.4}, {64, 1.4, 1.5}}},
        {"turn", e4, 0, {{64, 1.0, 1.1}, {65, 1.1, 1.2}, {64, 1.2, 1.3}, {62, 1.3, 1.4}, {64, 1.4, 1.5}}},
        {"turn", e4, 2, {{64, 1.0, 1.1}, {66, 1.1, 1.2}, {64, 1.2, 1.3}, {62, 1.3, 1.4}, {64, 1.4, 1.5}}},
        {"turn",
         right(64, 1.0, 3.0),
         0,
         {{64, 1.0, 1.4}, {65, 1.4, 1.8}, {64, 1.8, 2.2}, {62, 2.2, 2.6}, {64, 2.6, 3.0}}},
        {"inverted_mordent", e4, 0, {{64, 1.0, 1.125}, {65, 1.125, 1.25}, {64, 1.25, 1.5}}},
        {"inverted_mordent", right(64, 1.0, 1.2), 0, {{64, 1.0, 1.05}, {65, 1.05, 1.1}, {64, 1.1, 1.2}}},
        {"inverted_mordent",
         right(64, 1.0, 1.25),
         0,
         {{64, 1.0, 1.0625}, {65, 1.0625, 1.125}, {64, 1.125, 1.25}}},
        {"trill", e4, 0, alternating_e_f(1.0, 0.125, 4, 1.5)},
        {"long_trill", right(64, 1.0, 3.0), 0, alternating_e_f(1.0, 2.0 / 17, 16, 3.0)},
        {"long_trill", e4, 0, alternating_e_f(1.0, 0.0625, 8, 1.5)},
        {"mordent", right(64, 1.0, 1.2), 0, alternating_e_f(1.0, 0.1, 2, 1.2)},
        {"shake", right(64, 1.0, 1.4), 0, alternating_e_f(1.0, 0.125, 2, 1.4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " key " + std::to_string(c.key));
        expect_same_notes(realized(c.written, c.type, c.key), expected_copies(c.written, c.played));
    }
}

TEST(AppendRealizedOrnamentTest, TakesNeighboursFromTheWrittenLetterAndTheKey) {
    struct Case {
        Pitch written;
        int key;
        std::vector<int> pitches;
    };
    // A neighbour is the adjacent letter as the key alters it, not a fixed distance from the
    // sounding pitch: C sharp (73) in key 0 goes to D (74) and B (71).
    const Case cases[] = {
        {{'E', 0.0, 4}, 0, {64, 65, 64, 62, 64}},
        {{'E', 0.0, 4}, 2, {64, 66, 64, 62, 64}},
        {{'C', 1.0, 5}, 0, {73, 74, 73, 71, 73}},
        {{'B', -1.0, 3}, -2, {58, 60, 58, 57, 58}},
    };
    for (const auto& c : cases) {
        const auto written = right(c.written.midi(), 1.0, 1.5);
        // A note already in the vector must stay in front, hence six notes in total and the index
        // shifted by one below.
        std::vector<NoteEvent> notes{right(40, 0.0, 1.0)};
        const auto& library = musicxml::NOTATION_LIBRARY;
        append_realized_ornament(notes, written, "turn", c.key, library.expressions, library.key,
                                 library.note, c.written);
        ASSERT_EQ(notes.size(), 6U);
        EXPECT_EQ(notes.front(), right(40, 0.0, 1.0));
        for (std::size_t i = 0; i < c.pitches.size(); ++i) {
            EXPECT_EQ(notes[i + 1].pitch, c.pitches[i]) << c.written.name_with_octave() << " note " << i;
            EXPECT_EQ(notes[i + 1].notation_started_at, 1.0);
        }
    }
}

TEST(AppendRealizedOrnamentTest, NoteWithoutLengthIsAppendedUnchanged) {
    for (const auto* type : {"turn", "chromatic_turn", "long_trill"}) {
        // The ends are equal to the onset, absent, before the onset, and exactly 0.0.
        for (const auto& written :
             {right(64, 1.0, 1.0), right(64, 1.0), right(64, 1.0, 0.5), right(64, -1.0, 0.0)}) {
            EXPECT_EQ(realized(written, type), std::vector<NoteEvent>{written}) << type;
        }
    }
}

TEST(AppendRealizedOrnamentTest, TrillOverAnEndlessNoteFails) {
    // An infinite end lies after the onset, so the note must raise an error instead of being
    // passed through unchanged.
    const auto endless = right(64, 1.0, std::numeric_limits<double>::infinity());
    for (const auto* type : {"trill", "mordent"}) {
        EXPECT_THROW((void)realized(endless, type), ValidationError) << type;
    }
}

}  // namespace
}  // namespace cantaro::practice

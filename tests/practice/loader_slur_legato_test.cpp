// Slur legato of lessons read from MusicXML text: a slur holds the notes of
// the hand it is written over into that hand's next attack, and leaves the
// other hand's notes as written, rests and all.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "support/grace_scores.hpp"
#include "support/lesson_sounds.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice {
namespace {

using test_support::expect_sounds;
using test_support::PianoScoreWriter;
using test_support::Sound;
using test_support::sounds_of_hand;
using test_support::TemporaryDirectory;

constexpr int SIXTEENTH = 1;
constexpr int EIGHTH = 2;
constexpr int QUARTER = 4;
constexpr int HALF = 8;
constexpr int WHOLE = 16;

// At 60 quarter notes a minute a slurred note sounds this long into the next attack.
constexpr double OVERLAP = 0.035;

std::string slur(const char* type, int number = 1) {
    return std::string("<notations><slur type=\"") + type + "\" number=\"" + std::to_string(number) +
           "\"/></notations>";
}

MidiLesson load(const std::string& document) {
    const TemporaryDirectory directory;
    return MusicXmlLessonLoader().load(directory.write("slurs.musicxml", document));
}

// The right hand's slurred run of sixteenths over a measure in which the
// left hand strikes a chord and rests (a sonata's shape), then a measure
// of its own slurred eighths.
void run_over_a_chord_and_rests(PianoScoreWriter& writer) {
    writer.measure();
    writer.voice(1, 1);
    constexpr std::array<int, 16> RUN{70, 72, 70, 69, 70, 72, 74, 75, 76, 77, 76, 77, 79, 77, 75, 74};
    for (std::size_t i = 0; i < RUN.size(); ++i) {
        writer.note(RUN[i], SIXTEENTH, i == 0 ? slur("start") : i + 1 == RUN.size() ? slur("stop") : "");
    }
    writer.voice(2, 5);
    writer.note(62, QUARTER);
    writer.chord(65);
    writer.rest(QUARTER);
    writer.rest(HALF);
    writer.measure();
    writer.voice(1, 1);
    writer.note(70, WHOLE);
    writer.voice(2, 5);
    writer.note(64, EIGHTH, slur("start"));
    writer.note(67, EIGHTH);
    writer.note(62, EIGHTH);
    writer.note(65, EIGHTH, slur("stop"));
    writer.rest(HALF);
}

// Quarter notes, the first `slurred` of them under one slur.
void quarters(PianoScoreWriter& writer, const std::vector<int>& pitches, std::size_t slurred) {
    for (std::size_t i = 0; i < pitches.size(); ++i) {
        writer.note(pitches[i], QUARTER, i == 0 ? slur("start") : i + 1 == slurred ? slur("stop") : "");
    }
}

// A closing measure of a whole note in each hand.
void whole_notes(PianoScoreWriter& writer, int right, int left) {
    writer.measure();
    writer.voice(1, 1);
    writer.note(right, WHOLE);
    writer.voice(2, 5);
    writer.note(left, WHOLE);
}

// The right hand's slur ends after two quarters; the left hand's own slur
// holds its four.
void own_slur_beside_a_shorter_one(PianoScoreWriter& writer) {
    writer.measure();
    writer.voice(1, 1);
    quarters(writer, {72, 74, 76, 77}, 2);
    writer.voice(2, 5);
    quarters(writer, {48, 50, 52, 53}, 4);
    whole_notes(writer, 79, 55);
}

// One voice's slur from the right hand's staff to the left hand's.
void slur_across_the_staves(PianoScoreWriter& writer) {
    writer.measure();
    writer.voice(1, 1);
    writer.note(72, QUARTER, slur("start"));
    writer.note(67, QUARTER);
    writer.cross_to(2);
    writer.note(55, QUARTER);
    writer.note(53, QUARTER, slur("stop"));
    whole_notes(writer, 72, 48);
}

TEST(SlurLegatoLessonTest, ASlurHoldsTheNotesOfItsOwnHandOnly) {
    struct Case {
        const char* name;
        void (*write)(PianoScoreWriter&);
        std::vector<Sound> left_hand;
    };
    const Case cases[] = {
        {"the left hand's chord ends before its rests under the right hand's run",
         run_over_a_chord_and_rests,
         {{62, 0.0, 1.0}, {65, 0.0, 1.0}, {64, 4.0, 4.5 + OVERLAP}, {67, 4.5, 5.0 + OVERLAP},
          {62, 5.0, 5.5 + OVERLAP}, {65, 5.5, 6.0}}},
        {"the left hand's own slur holds past the end of the right hand's",
         own_slur_beside_a_shorter_one,
         {{48, 0.0, 1.0 + OVERLAP}, {50, 1.0, 2.0 + OVERLAP}, {52, 2.0, 3.0 + OVERLAP}, {53, 3.0, 4.0},
          {55, 4.0, 8.0}}},
        {"a slur across the staves holds both hands' notes",
         slur_across_the_staves,
         {{55, 2.0, 3.0 + OVERLAP}, {53, 3.0, 4.0}, {48, 4.0, 8.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PianoScoreWriter writer(60);
        c.write(writer);
        expect_sounds(sounds_of_hand(load(writer.document()), "left"), c.left_hand);
    }
    PianoScoreWriter across(60);
    slur_across_the_staves(across);
    expect_sounds(sounds_of_hand(load(across.document()), "right"), {{72, 0.0, 1.0 + OVERLAP}, {67, 1.0, 4.0},
                                                                      {72, 4.0, 8.0}});
}

// A piano written on two one-staff parts: the upper part's slur leaves the
// lower part's chord and rests as written.
TEST(SlurLegatoLessonTest, ASlurOfOnePartLeavesTheOtherPartsNotes) {
    namespace fixture = testing;
    const int beat = fixture::QUARTER;
    const std::string upper =
        fixture::measure(1, fixture::attributes("4/4", "", 1) + fixture::tempo(60) +
                                fixture::note("C5", beat, 1, slur("start")) + fixture::note("D5", beat) +
                                fixture::note("E5", beat) + fixture::note("F5", beat, 1, slur("stop"))) +
        fixture::measure(2, fixture::note("G5", 4 * beat));
    const std::string lower =
        fixture::measure(1, fixture::attributes("4/4", "", 1) +
                                "<attributes><clef><sign>F</sign><line>4</line></clef></attributes>" +
                                fixture::note("C3", beat) + fixture::rest(3 * beat)) +
        fixture::measure(2, fixture::note("G2", 4 * beat));
    const MidiLesson lesson = load(fixture::score_document({{"Piano", upper}, {"Piano", lower}}));
    expect_sounds(sounds_of_hand(lesson, "left"), {{48, 0.0, 1.0}, {43, 4.0, 8.0}});
    expect_sounds(sounds_of_hand(lesson, "right"), {{72, 0.0, 1.0 + OVERLAP}, {74, 1.0, 2.0 + OVERLAP},
                                                    {76, 2.0, 3.0 + OVERLAP}, {77, 3.0, 4.0}, {79, 4.0, 8.0}});
}

// Seeded two-hand scores of one or two voices a staff, with rests, chords
// and slurs of any length in every voice; the slurs can be left out of
// either staff, the score being otherwise the same.
class SlurScoreGenerator {
public:
    explicit SlurScoreGenerator(std::uint64_t seed) : seed_(seed) {}

    // The score with the slurs of the staves `slurred` names (1 and 2).
    std::string document(std::array<bool, 2> slurred) {
        random_.seed(seed_);
        PianoScoreWriter writer(TEMPI[static_cast<std::size_t>(pick(0, 2))]);
        const int measures = pick(2, 4);
        const std::array<int, 2> voices{pick(1, 2), pick(1, 2)};
        std::array<bool, VOICES> open{};
        for (int measure = 0; measure < measures; ++measure) {
            writer.measure();
            for (int staff = 1; staff <= 2; ++staff) {
                for (int voice = 0; voice < voices[static_cast<std::size_t>(staff - 1)]; ++voice) {
                    const int number = (staff - 1) * 2 + voice;
                    writer.voice(staff, number + 1);
                    write_voice(writer, staff == 1 ? 72 - 12 * voice : 48 - 12 * voice, number, open[number],
                                slurred[static_cast<std::size_t>(staff - 1)]);
                }
            }
        }
        return writer.document();
    }

private:
    static constexpr std::array<int, 3> TEMPI{60, 90, 144};
    static constexpr std::array<int, 4> LENGTHS{1, 2, 4, 8};
    static constexpr int VOICES = 4;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

    void write_voice(PianoScoreWriter& writer, int lowest, int number, bool& open, bool slurred) {
        int position = 0;
        while (position < PianoScoreWriter::MEASURE) {
            const int length = std::min(LENGTHS[static_cast<std::size_t>(pick(0, 3))], PianoScoreWriter::MEASURE - position);
            position += length;
            if (chance(0.2)) {
                writer.rest(length);
                continue;
            }
            const bool toggles = chance(open ? 0.4 : 0.3);
            const std::string notations = toggles && slurred ? slur(open ? "stop" : "start", number + 1) : "";
            open = open != toggles;
            const int pitch = lowest + pick(0, 11);
            writer.note(pitch, length, notations);
            if (chance(0.2)) {
                writer.chord(lowest + (pitch - lowest + pick(1, 11)) % 12);
            }
        }
    }

    std::uint64_t seed_;
    std::mt19937_64 random_;
};

// What a hand plays, note by note: pitch, onset, release and velocity.
using Played = std::tuple<int, double, double, int>;

struct HandNotes {
    std::vector<Played> right;
    std::vector<Played> left;
};

HandNotes hands_of(const MidiLesson& lesson) {
    HandNotes hands;
    for (const NoteEvent& note : lesson.notes) {
        (note.hand == "right" ? hands.right : hands.left)
            .emplace_back(note.pitch, note.started_at, *note.ended_at, note.velocity);
    }
    return hands;
}

constexpr std::uint64_t SEEDS = 60;

// Each hand sounds as it would with its own slurs alone: another hand's
// slurs change none of its notes; and the slurs do hold notes.
TEST(SlurLegatoLessonTest, SeededScoresShapeEachHandByItsOwnSlursAlone) {
    int held = 0;
    for (std::uint64_t seed = 0; seed < SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SlurScoreGenerator generator(seed);
        const HandNotes both = hands_of(load(generator.document({true, true})));
        const HandNotes right_only = hands_of(load(generator.document({true, false})));
        const HandNotes left_only = hands_of(load(generator.document({false, true})));
        const HandNotes none = hands_of(load(generator.document({false, false})));
        EXPECT_EQ(both.right, right_only.right);
        EXPECT_EQ(both.left, left_only.left);
        held += static_cast<int>(both.right != none.right) + static_cast<int>(both.left != none.left);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << generator.document({true, true});
            return;
        }
    }
    EXPECT_GT(held, static_cast<int>(SEEDS)) << "the slurs hold notes in most hands";
}

}  // namespace
}  // namespace cantaro::practice

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice {
namespace {

using namespace testing;  // NOLINT: the fixture vocabulary reads best unqualified

// A part as a notation program writes a piano on two one-staff parts: no
// <staves> and no <staff>, voices one after the other behind backups, chords,
// and a pickup.
struct WrittenPart {
    std::string name;
    std::string measures;
};

// Divisions per quarter of the parts below, as exporters write them.
constexpr int DIVISIONS = 60;
constexpr int BEATS = 3;
constexpr int MEASURE = BEATS * DIVISIONS;

std::string pitch_of(int midi) {
    static const char* const NAMES[] = {"C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"};
    static const bool SHARP[] = {false, true, false, true, false, false, true, false, true, false, true, false};
    const int octave = midi / 12 - 1;
    return std::string("<pitch><step>") + NAMES[midi % 12] + "</step>" + (SHARP[midi % 12] ? "<alter>1</alter>" : "") +
           "<octave>" + std::to_string(octave) + "</octave></pitch>";
}

std::string one_staff_note(int midi, int duration, int voice, bool chord = false) {
    return std::string("<note>") + (chord ? "<chord/>" : "") + pitch_of(midi) + "<duration>" +
           std::to_string(duration) + "</duration><voice>" + std::to_string(voice) + "</voice></note>";
}

std::string one_staff_rest(int duration, int voice) {
    return "<note><rest/><duration>" + std::to_string(duration) + "</duration><voice>" + std::to_string(voice) +
           "</voice></note>";
}

std::string one_staff_head(const std::string& clef_sign, int clef_line) {
    return "<attributes><divisions>" + std::to_string(DIVISIONS) +
           "</divisions><key><fifths>3</fifths><mode>minor</mode></key><time><beats>" + std::to_string(BEATS) +
           "</beats><beat-type>4</beat-type></time><clef><sign>" + clef_sign + "</sign><line>" +
           std::to_string(clef_line) + "</line></clef></attributes>";
}

// The whole document: the parts under one brace, their names not printed.
std::string braced_score(const std::vector<WrittenPart>& parts) {
    std::string list = "<part-list><part-group type=\"start\" number=\"1\"><group-symbol>brace</group-symbol></part-group>";
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string id = "P" + std::to_string(i + 1);
        list += "<score-part id=\"" + id + "\"><part-name print-object=\"no\">" + parts[i].name +
                "</part-name><score-instrument id=\"" + id + "-I1\"><instrument-name></instrument-name>"
                "</score-instrument></score-part>";
        body += "<part id=\"" + id + "\">" + parts[i].measures + "</part>";
    }
    list += "<part-group type=\"stop\" number=\"1\"/></part-list>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"3.1\">" + list + body +
           "</score-partwise>";
}

// A mazurka's opening: a one-beat pickup, then a measure of a melody over an
// inner voice behind a backup, and a bass under chords.
const int MELODY[] = {73, 74, 76, 78};
const int INNER = 69;
const int BASS = 37;
const int CHORD[] = {49, 56, 59};

WrittenPart upper(const std::string& name) {
    const std::string pickup = "<measure number=\"0\" implicit=\"yes\">" + one_staff_head("G", 2) +
                               one_staff_note(MELODY[0], DIVISIONS, 1) + "</measure>";
    const std::string first = "<measure number=\"1\">" + one_staff_note(MELODY[1], DIVISIONS, 1) +
                              one_staff_note(MELODY[2], DIVISIONS, 1) + one_staff_note(MELODY[3], DIVISIONS, 1) +
                              "<backup><duration>" + std::to_string(MEASURE) + "</duration></backup>" +
                              one_staff_rest(DIVISIONS, 2) + one_staff_note(INNER, 2 * DIVISIONS, 2) + "</measure>";
    return {name, pickup + first};
}

WrittenPart lower(const std::string& name) {
    std::string chord;
    for (std::size_t i = 0; i < std::size(CHORD); ++i) {
        chord += one_staff_note(CHORD[i], DIVISIONS, 1, i > 0);
    }
    const std::string pickup =
        "<measure number=\"0\" implicit=\"yes\">" + one_staff_head("F", 4) + one_staff_rest(DIVISIONS, 1) + "</measure>";
    const std::string first = "<measure number=\"1\">" + one_staff_note(BASS, DIVISIONS, 1) + chord + chord + "</measure>";
    return {name, pickup + first};
}

WrittenPart resting(const std::string& name) {
    return {name, "<measure number=\"0\" implicit=\"yes\">" + one_staff_head("G", 2) + one_staff_rest(DIVISIONS, 1) +
                      "</measure><measure number=\"1\">" + one_staff_rest(MEASURE, 1) + "</measure>"};
}

// An ossia over the melody: other notes than any the piano plays.
const int OSSIA_PITCH = 97;
WrittenPart ossia(const std::string& name) {
    return {name, "<measure number=\"0\" implicit=\"yes\">" + one_staff_head("G", 2) +
                      one_staff_note(OSSIA_PITCH, DIVISIONS, 1) + "</measure><measure number=\"1\">" +
                      one_staff_rest(MEASURE, 1) + "</measure>"};
}

using PitchesByHand = std::map<std::string, std::multiset<int>>;

PitchesByHand upper_and_lower() {
    PitchesByHand hands;
    hands["right"] = {MELODY[0], MELODY[1], MELODY[2], MELODY[3], INNER};
    hands["left"] = {BASS, CHORD[0], CHORD[1], CHORD[2], CHORD[0], CHORD[1], CHORD[2]};
    return hands;
}

class TwoPartPianoTest : public ::testing::Test {
protected:
    // The pitches each hand plays, or the refusal's message.
    std::pair<PitchesByHand, std::string> read(const std::vector<WrittenPart>& parts) {
        try {
            const MidiLesson lesson =
                MusicXmlLessonLoader().load(directory_.write("mazurka.musicxml", braced_score(parts)), 4);
            PitchesByHand hands;
            for (const NoteEvent& note : lesson.notes) {
                hands[note.hand.value_or("")].insert(note.pitch);
            }
            return {hands, ""};
        } catch (const ResourceError& error) {
            return {{}, error.message()};
        }
    }

    test_support::TemporaryDirectory directory_;
};

// The hands of a piano written as parts of one staff: two parts are the
// two hands, the upper the right, unless one names its hand (the other
// plays the other); a part alone plays the hand its clef gives; of three,
// the upper and the lowest are the hands and the one between plays by its
// clef. A part named as another instrument ("Voice", "Soprano") beside a
// part named "Piano" is not played, nor is an ossia; a part that only rests
// does not count.
TEST_F(TwoPartPianoTest, TheHandsOfOneStaffPartsFollowTheirNamesPlacesAndClefs) {
    struct Case {
        const char* what;
        std::vector<WrittenPart> parts;
        PitchesByHand hands;
    };
    const PitchesByHand right_only{{"right", upper_and_lower()["right"]}};
    const PitchesByHand left_only{{"left", upper_and_lower()["left"]}};
    const Case cases[] = {
        {"Piano and Piano", {upper("Piano"), lower("Piano")}, upper_and_lower()},
        {"no names", {upper(""), lower("")}, upper_and_lower()},
        {"a resting part between", {upper("piano"), resting("piano"), lower("piano")}, upper_and_lower()},
        {"an ossia above", {ossia("Ossia"), upper("Piano"), lower("Piano")}, upper_and_lower()},
        {"a third part doubling the bass",
         {upper("Piano"), lower("Piano"), lower("Piano")},
         upper_and_lower()},
        {"one part with notes", {upper("Piano"), resting("Piano")}, right_only},
        {"a treble melody alone", {upper("Flute")}, right_only},
        {"a bass line alone", {lower("")}, left_only},
        {"an ossia beside one part", {ossia("Ossia"), upper("")}, right_only},
        {"Right Hand beside Piano", {upper("Right hand"), lower("Piano")}, upper_and_lower()},
        {"Left Hand above Piano", {lower("Left Hand"), upper("Piano")}, upper_and_lower()},
        {"Voice beside a one-staff Piano", {upper("Voice"), lower("Piano")}, left_only},
        {"Soprano, Piano, Piano", {upper("Soprano"), upper("Piano"), lower("Piano")}, upper_and_lower()},
    };
    for (const Case& c : cases) {
        const auto [hands, refusal] = read(c.parts);
        EXPECT_EQ(hands, c.hands) << c.what;
        EXPECT_EQ(refusal, "") << c.what;
    }
}

// An ossia is left out beside a piano on one part of two staves too, and
// named as left out.
TEST_F(TwoPartPianoTest, AnOssiaPartBesideAPianoOnTwoStavesIsNotPlayed) {
    const std::string piano = two_hand_measure(1, "C5", "C3", attributes("4/4"));
    const std::string ossia_measure = measure(1, attributes("4/4", "", 1) + note("E6", 4 * QUARTER));
    for (const auto& order : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"Ossia", ossia_measure}, {"Piano", piano}}, {{"Piano", piano}, {"ossia", ossia_measure}}}) {
        const MidiLesson lesson = MusicXmlLessonLoader().load(directory_.write("ossia.musicxml", score_document(order)), 4);
        ASSERT_EQ(lesson.notes.size(), 2U);
        EXPECT_EQ(lesson.notes[0].pitch, 48);
        EXPECT_EQ(lesson.notes[1].pitch, 72);
        // The learner is told which part is not played, by its name.
        const bool above = order.front().first != "Piano";
        EXPECT_EQ(lesson.unplayed_music,
                  (std::vector<UnplayedMusic>{{above ? "Ossia" : "ossia", UnplayedReason::OSSIA, 1, above}}));
    }
}

// What is not played is named as the learner tells it apart: an ossia part
// of two staves by its own name, a second piano that shares the first's
// name by its number among them, a part without a name by its place, and
// another instrument as such. A one-staff part named "Piano" over a piano
// of two staves (a third staff) is played.
TEST_F(TwoPartPianoTest, WhatIsNotPlayedIsNamedByItsOwnNameOrPlace) {
    const std::string grand_staff = two_hand_measure(1, "C5", "C3", attributes("4/4"));
    const std::string one_staff = measure(1, attributes("4/4", "", 1) + note("E6", 4 * QUARTER));
    const std::string ossia_staves = two_hand_measure(1, "G6", "G5", attributes("4/4"));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> parts;
        std::vector<UnplayedMusic> unplayed;
        std::size_t notes;
    };
    const Case cases[] = {
        {"an ossia of two staves",
         {{"Ossia", ossia_staves}, {"Piano", grand_staff}},
         {{"Ossia", UnplayedReason::OSSIA, 2, true}},
         2},
        {"a second piano of the same name",
         {{"Piano", grand_staff}, {"Piano", ossia_staves}},
         {{"Piano 2", UnplayedReason::OTHER_INSTRUMENT, 2, false}},
         2},
        {"a second piano without a name",
         {{"Piano", grand_staff}, {"", ossia_staves}},
         {{"part 2", UnplayedReason::OTHER_INSTRUMENT, 2, false}},
         2},
        {"a voice over the piano",
         {{"Voice", one_staff}, {"Piano", grand_staff}},
         {{"Voice", UnplayedReason::OTHER_INSTRUMENT, 1, true}},
         2},
        {"a third staff of its own", {{"Piano", one_staff}, {"Piano", grand_staff}}, {}, 3},
    };
    for (const Case& c : cases) {
        const MidiLesson lesson =
            MusicXmlLessonLoader().load(directory_.write("parts.musicxml", score_document(c.parts)), 4);
        EXPECT_EQ(lesson.unplayed_music, c.unplayed) << c.what;
        EXPECT_EQ(lesson.notes.size(), c.notes) << c.what;
    }
}

// Neighbours of the real shape: any count of resting parts around the two
// that hold notes, and an ossia or not, named "Piano", "piano" or nothing.
TEST_F(TwoPartPianoTest, NeighboursOfTheRealShapeKeepUpperRightAndLowerLeft) {
    constexpr unsigned SEED = 20261225;
    constexpr int TRIES = 40;
    const std::string names[] = {"Piano", "piano", ""};
    std::mt19937 random(SEED);
    const auto pick_name = [&] { return names[std::uniform_int_distribution<int>(0, 2)(random)]; };
    const auto restings = [&] {
        std::vector<WrittenPart> parts(static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 2)(random)),
                                       resting(pick_name()));
        return parts;
    };
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        std::vector<WrittenPart> parts;
        if (std::bernoulli_distribution(0.5)(random)) {
            parts.push_back(ossia("Ossia"));
        }
        for (auto group : {restings(), std::vector<WrittenPart>{upper(pick_name())}, restings(),
                           std::vector<WrittenPart>{lower(pick_name())}, restings()}) {
            parts.insert(parts.end(), group.begin(), group.end());
        }
        const auto [hands, refusal] = read(parts);
        EXPECT_EQ(hands, upper_and_lower()) << "attempt " << attempt << " of " << parts.size() << " parts";
        EXPECT_EQ(refusal, "") << "attempt " << attempt;
    }
}

}  // namespace
}  // namespace cantaro::practice

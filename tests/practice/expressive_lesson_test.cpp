// The expressive passes as a loaded MusicXML lesson plays them: dynamics,
// grace notes, slur legato, a tie chain, a turn and the inferred pedal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "practice/expressive_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice {
namespace {

using testing::expect_same_notes;

// At the default 120 quarter notes per minute a quarter note lasts 0.5 s.
const std::string LESSON = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>2</divisions><key><fifths>0</fifths></key>
        <time><beats>4</beats><beat-type>4</beat-type></time><staves>2</staves></attributes>
      <direction><direction-type><dynamics><f/></dynamics></direction-type><staff>1</staff></direction>
      <note><pitch><step>C</step><octave>5</octave></pitch><duration>2</duration><voice>1</voice><type>quarter</type><staff>1</staff>
        <notations><slur type="start" number="1"/></notations></note>
      <note><grace/><pitch><step>D</step><octave>5</octave></pitch><voice>1</voice><type>eighth</type><staff>1</staff></note>
      <note><pitch><step>E</step><octave>5</octave></pitch><duration>2</duration><voice>1</voice><type>quarter</type><staff>1</staff></note>
      <note><pitch><step>F</step><octave>5</octave></pitch><duration>2</duration><voice>1</voice><type>quarter</type><staff>1</staff>
        <notations><slur type="stop" number="1"/></notations></note>
      <note><pitch><step>G</step><octave>5</octave></pitch><duration>2</duration><tie type="start"/><voice>1</voice><type>quarter</type><staff>1</staff>
        <notations><tied type="start"/></notations></note>
      <backup><duration>8</duration></backup>
      <note><pitch><step>C</step><octave>3</octave></pitch><duration>8</duration><voice>5</voice><type>whole</type><staff>2</staff></note>
    </measure>
    <measure number="2">
      <note><pitch><step>G</step><octave>5</octave></pitch><duration>2</duration><tie type="stop"/><voice>1</voice><type>quarter</type><staff>1</staff>
        <notations><tied type="stop"/></notations></note>
      <note><pitch><step>A</step><octave>5</octave></pitch><duration>2</duration><voice>1</voice><type>quarter</type><staff>1</staff>
        <notations><ornaments><turn/></ornaments></notations></note>
      <note><rest/><duration>4</duration><voice>1</voice><type>half</type><staff>1</staff></note>
      <backup><duration>8</duration></backup>
      <note><pitch><step>C</step><octave>3</octave></pitch><duration>8</duration><voice>5</voice><type>whole</type><staff>2</staff></note>
    </measure>
  </part>
</score-partwise>
)";

struct Heard {
    const char* hand;
    int pitch;
    double start;
    double end;
    std::optional<double> notation_start;
    std::optional<double> sounding_end;
    int measure;
};

// Notes as the lesson should hold them, with the velocities f gives each hand.
std::vector<NoteEvent> expected_notes(const std::vector<Heard>& heard) {
    constexpr int RIGHT_HAND_FORTE = 108;
    constexpr int LEFT_HAND_FORTE = 79;
    std::vector<NoteEvent> notes;
    for (const auto& h : heard) {
        notes.push_back(testing::note(h.hand, h.pitch, h.start, h.end)
                            .with_velocity(std::string(h.hand) == "right" ? RIGHT_HAND_FORTE : LEFT_HAND_FORTE)
                            .with_measure(h.measure)
                            .with_notation_started_at(h.notation_start)
                            .with_sounding_ended_at(h.sounding_end));
    }
    return notes;
}

// Beams and stem directions are the extractor's; only what the expressive passes set is compared.
std::vector<NoteEvent> without_notation_marks(std::vector<NoteEvent> notes) {
    for (auto& note : notes) {
        note.beam.reset();
        note.stem_direction.reset();
    }
    return notes;
}

TEST(ExpressiveLessonTest, LoadedNotesSoundAsWritten) {
    const test_support::TemporaryDirectory directory;
    const auto path = directory.write("lesson.musicxml", LESSON);
    const MidiLesson lesson = MusicXmlLessonLoader().load(path);
    const auto none = std::nullopt;
    expect_same_notes(without_notation_marks(lesson.notes),
                      expected_notes({
                          {"left", 48, 0.0, 2.0, none, none, 1},
                          {"right", 72, 0.0, 0.4725, none, 2.0, 1},     // cut by the grace note, then held legato
                          {"right", 74, 0.4375, 0.535, 0.5, 2.0, 1},    // grace note before its principal
                          {"right", 76, 0.5, 1.035, none, 2.0, 1},      // slur legato
                          {"right", 77, 1.0, 1.5, none, 2.0, 1},        // slur end
                          {"right", 79, 1.5, 2.5, none, 2.8, 1},        // tie chain, pedal cut by the turn's G
                          {"left", 48, 2.0, 4.0, none, none, 2},
                          {"right", 81, 2.5, 2.6, 2.5, 2.7, 2},         // turn: A B A G A
                          {"right", 83, 2.6, 2.7, 2.5, 4.0, 2},
                          {"right", 81, 2.7, 2.8, 2.5, 2.9, 2},
                          {"right", 79, 2.8, 2.9, 2.5, 4.0, 2},
                          {"right", 81, 2.9, 3.0, 2.5, 4.0, 2},
                      }));
    EXPECT_EQ(lesson.pedal_spans, (std::vector<TimeSpan>{{0.0, 2.0}, {2.0, 4.0}}));
    EXPECT_TRUE(lesson.pedal_measures.empty());
}

}  // namespace
}  // namespace cantaro::practice

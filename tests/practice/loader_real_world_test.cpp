// Lessons exported by notation editors: layout, credits, chord symbols and
// lyrics beside the music, several voices per staff, tuplets, grace notes,
// cross-staff notes and mid-score attribute changes.
#include "practice/loaders/musicxml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/midi_file_builder.hpp"

namespace cantaro::practice {
namespace {

// A pickup and three 4/4 measures at 60 quarter notes per minute (one second a
// quarter, the pickup taking the first second). Divisions are 24 per quarter
// note until measure 2 changes them to 8 together with the key.
constexpr const char* SONATINA = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">
<score-partwise version="4.0">
  <work><work-title>Sonatina</work-title></work>
  <identification><creator type="composer">Anonymous</creator><encoding><software>Editor 4.1</software><encoding-date>2026-01-01</encoding-date></encoding></identification>
  <defaults><scaling><millimeters>7</millimeters><tenths>40</tenths></scaling></defaults>
  <credit page="1"><credit-type>title</credit-type><credit-words default-x="600" default-y="1500" justify="center">Sonatina</credit-words></credit>
  <part-list>
    <score-part id="P1">
      <part-name print-object="no">Piano</part-name>
      <part-abbreviation print-object="no">Pno.</part-abbreviation>
      <score-instrument id="P1-I1"><instrument-name>Piano</instrument-name></score-instrument>
      <midi-instrument id="P1-I1"><midi-channel>1</midi-channel><midi-program>1</midi-program></midi-instrument>
    </score-part>
  </part-list>
  <part id="P1">
    <measure implicit="yes" number="0" width="120">
      <print><system-layout><system-margins><left-margin>50</left-margin><right-margin>0</right-margin></system-margins><top-system-distance>200</top-system-distance></system-layout><staff-layout number="2"><staff-distance>65</staff-distance></staff-layout></print>
      <attributes><divisions>24</divisions><key><fifths>1</fifths><mode>major</mode></key><time><beats>4</beats><beat-type>4</beat-type></time><staves>2</staves><clef number="1"><sign>G</sign><line>2</line></clef><clef number="2"><sign>F</sign><line>4</line></clef></attributes>
      <direction placement="above"><direction-type><words font-weight="bold">Allegretto</words></direction-type><staff>1</staff><sound tempo="60"/></direction>
      <note default-x="80"><pitch><step>D</step><octave>5</octave></pitch><duration>24</duration><voice>1</voice><type>quarter</type><stem>down</stem><staff>1</staff><lyric number="1"><syllable>single</syllable><text>La</text></lyric></note>
      <backup><duration>24</duration></backup>
      <forward><duration>24</duration><voice>5</voice><staff>2</staff></forward>
    </measure>
    <measure number="1" width="300">
      <harmony print-frame="no"><root><root-step>G</root-step></root><kind>major</kind></harmony>
      <direction placement="below"><direction-type><dynamics><f/></dynamics></direction-type><offset sound="yes">72</offset><staff>1</staff></direction>
      <note><pitch><step>B</step><octave>4</octave></pitch><duration>8</duration><voice>1</voice><type>eighth</type><time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification><stem>up</stem><staff>1</staff><beam number="1">begin</beam><notations><tuplet type="start" bracket="no"/></notations><lyric number="1"><syllable>begin</syllable><text>Tra</text></lyric></note>
      <note><pitch><step>C</step><octave>5</octave></pitch><duration>8</duration><voice>1</voice><type>eighth</type><time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification><stem>up</stem><staff>1</staff><beam number="1">continue</beam></note>
      <note><pitch><step>D</step><octave>5</octave></pitch><duration>8</duration><voice>1</voice><type>eighth</type><time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification><stem>up</stem><staff>1</staff><beam number="1">end</beam><notations><tuplet type="stop"/></notations></note>
      <note><grace slash="yes"/><pitch><step>A</step><octave>4</octave></pitch><voice>1</voice><type>eighth</type><stem>up</stem><staff>1</staff></note>
      <note><pitch><step>G</step><octave>4</octave></pitch><duration>48</duration><voice>1</voice><type>half</type><stem>up</stem><staff>1</staff></note>
      <note><chord/><pitch><step>B</step><octave>4</octave></pitch><duration>48</duration><voice>1</voice><type>half</type><stem>up</stem><staff>1</staff></note>
      <note><pitch><step>E</step><octave>5</octave></pitch><duration>24</duration><voice>1</voice><type>quarter</type><stem>down</stem><staff>1</staff></note>
      <backup><duration>96</duration></backup>
      <forward><duration>48</duration><voice>2</voice><staff>1</staff></forward>
      <note><pitch><step>D</step><octave>4</octave></pitch><duration>48</duration><voice>2</voice><type>half</type><stem>down</stem><staff>1</staff></note>
      <backup><duration>96</duration></backup>
      <note><pitch><step>G</step><octave>2</octave></pitch><duration>96</duration><voice>5</voice><type>whole</type><staff>2</staff></note>
    </measure>
    <measure number="2" width="280">
      <print new-system="yes"/>
      <attributes><divisions>8</divisions><key><fifths>-1</fifths><mode>major</mode></key></attributes>
      <note><pitch><step>B</step><alter>-1</alter><octave>4</octave></pitch><duration>8</duration><voice>1</voice><type>quarter</type><stem>up</stem><staff>1</staff></note>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>8</duration><voice>1</voice><type>quarter</type><stem>up</stem><staff>2</staff></note>
      <note><pitch><step>F</step><octave>4</octave></pitch><duration>16</duration><tie type="start"/><voice>1</voice><type>half</type><stem>up</stem><staff>1</staff><notations><tied type="start"/></notations></note>
      <note><chord/><pitch><step>A</step><octave>4</octave></pitch><duration>16</duration><tie type="start"/><voice>1</voice><type>half</type><stem>up</stem><staff>1</staff><notations><tied type="start"/></notations></note>
      <backup><duration>32</duration></backup>
      <note><rest measure="yes"/><duration>32</duration><voice>5</voice><staff>2</staff></note>
    </measure>
    <measure number="3" width="280">
      <note><pitch><step>F</step><octave>4</octave></pitch><duration>16</duration><tie type="stop"/><voice>1</voice><type>half</type><stem>up</stem><staff>1</staff><notations><tied type="stop"/></notations></note>
      <note><chord/><pitch><step>A</step><octave>4</octave></pitch><duration>16</duration><tie type="stop"/><voice>1</voice><type>half</type><stem>up</stem><staff>1</staff><notations><tied type="stop"/></notations></note>
      <note><rest/><duration>16</duration><voice>1</voice><type>half</type><staff>1</staff></note>
      <backup><duration>32</duration></backup>
      <note><rest measure="yes"/><duration>32</duration><voice>5</voice><staff>2</staff></note>
      <barline location="right"><bar-style>light-heavy</bar-style></barline>
    </measure>
  </part>
</score-partwise>
)";

// Triplet times are thirds of a second, which binary fractions cannot hold exactly, so these
// onsets and releases are compared within this margin.
constexpr double TIME_TOLERANCE = 1e-9;
// The length of one triplet eighth in seconds: 8 of the 24 divisions of a quarter that lasts one
// second.
constexpr double THIRD = 1.0 / 3.0;
// One thirty-second note at 60 quarter notes per minute.
constexpr double GRACE_STEP = 0.125;

// One row of the expected note table, filled by position, so the order of the fields matters. The
// pickup is both the first measure and number 0, so index and printed number agree throughout this
// score.
struct ExpectedNote {
    int pitch;
    double started_at;
    double ended_at;
    const char* hand;
    int measure;
};

// The tests share one score text, and each loads it afresh through a real file, so no lesson is
// carried from one test to another.
class RealWorldLessonTest : public ::testing::Test {
protected:
    // The lesson is returned by value and needs neither the file nor the loader afterwards.
    MidiLesson load() { return MusicXmlLessonLoader().load(directory_.write("Sonatina.musicxml", SONATINA)); }

    testing::TemporaryDirectory directory_;
};

TEST_F(RealWorldLessonTest, NotesHaveTheirWrittenPitchesTimesHandsAndMeasures) {
    // The rows are sorted by onset and then by pitch, whatever the hand or voice. Measure 1 starts
    // at 1.0, after the pickup. The second voice skips 48 divisions of 24 to the quarter, two
    // seconds, and so enters at 3.0. In measure 2 the same two seconds are 16 divisions of 8, and
    // the chord from 7.0 gains two more from its tie, ending at 11.0.
    const std::vector<ExpectedNote> expected{
        {74, 0.0, 1.0, "right", 0},                           // pickup
        {43, 1.0, 5.0, "left", 1},
        {71, 1.0, 1.0 + THIRD, "right", 1},                   // triplet
        {72, 1.0 + THIRD, 1.0 + 2 * THIRD, "right", 1},
        {74, 1.0 + 2 * THIRD, 2.0 - GRACE_STEP, "right", 1},  // shortened by the grace note
        {69, 2.0 - GRACE_STEP, 2.0, "right", 1},              // grace note before the chord
        {67, 2.0, 4.0, "right", 1},                           // chord
        {71, 2.0, 4.0, "right", 1},
        {62, 3.0, 5.0, "right", 1},                           // second voice after <forward>
        {76, 4.0, 5.0, "right", 1},
        {70, 5.0, 6.0, "right", 2},                           // divisions changed to 8
        {60, 6.0, 7.0, "left", 2},                            // written on the lower staff
        {65, 7.0, 11.0, "right", 2},                          // chord tied over the barline
        {69, 7.0, 11.0, "right", 2},
    };

    const MidiLesson lesson = load();

    // The sizes must agree before the loop, which indexes both lists with one counter, so a
    // mismatch stops the test here.
    ASSERT_EQ(lesson.notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const NoteEvent& note = lesson.notes[i];
        const ExpectedNote& want = expected[i];
        // Adds the row's index to each failure inside the loop, since pitches such as 71 and 74
        // occur more than once in the table.
        SCOPED_TRACE(i);
        EXPECT_EQ(note.pitch, want.pitch);
        EXPECT_NEAR(note.started_at, want.started_at, TIME_TOLERANCE);
        // The release is optional and is read on the next line, so an absent one has to end the
        // test first.
        ASSERT_TRUE(note.ended_at);
        EXPECT_NEAR(*note.ended_at, want.ended_at, TIME_TOLERANCE);
        // The hand follows the staff and not the voice: middle C in measure 2 belongs to voice 1
        // but stands on the lower staff, so it counts as left.
        EXPECT_EQ(note.hand, want.hand);
        EXPECT_EQ(note.measure, want.measure);
    }
}

// The tempo is the 60 of the sound element, beside the word Allegretto. The key is the one sharp
// of the pickup, and the change to one flat in measure 2 does not replace it.
TEST_F(RealWorldLessonTest, HeaderComesFromTheFirstMarksAndTheSoundTempo) {
    const MidiLesson lesson = load();

    EXPECT_EQ(lesson.title, "Sonatina");
    EXPECT_DOUBLE_EQ(lesson.tempo_bpm, 60.0);
    EXPECT_EQ(lesson.time_signature, (TimeSignature{4, 4}));
    EXPECT_EQ(lesson.key_signature, 1);
}

TEST_F(RealWorldLessonTest, PickupMeasureStartsTheMeasureTable) {
    const MidiLesson lesson = load();

    EXPECT_EQ(lesson.measure_numbers, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    // The pickup is written in 4/4 but holds a single quarter, so its span is one second where the
    // others have four. The change of divisions in measure 2 leaves the length of a measure as it
    // was.
    EXPECT_EQ(lesson.measure_spans,
              (std::map<int, TimeSpan>{{0, {0.0, 1.0}}, {1, {1.0, 5.0}}, {2, {5.0, 9.0}}, {3, {9.0, 13.0}}}));
    // The beats are cut at the end of the pickup, which leaves just one, while measure 2 has its
    // four beats counted from its own start at 5.0.
    EXPECT_EQ(lesson.measure_beats.at(0), (std::vector<double>{0.0}));
    EXPECT_EQ(lesson.measure_beats.at(2), (std::vector<double>{5.0, 6.0, 7.0, 8.0}));
    // The section is checked to be there before its first element is read.
    ASSERT_EQ(lesson.sections.size(), 1U);
    EXPECT_EQ(lesson.sections[0].start_measure, 1);
    EXPECT_EQ(lesson.sections[0].end_measure, 3);
    // The section is numbered from measure 1 but starts at time 0.0, so the pickup's note is
    // inside it.
    EXPECT_DOUBLE_EQ(lesson.sections[0].start_time, 0.0);
    // The section ends with the release of the tied chord at 11.0, not with the last measure,
    // which runs to 13.0 and closes with a rest.
    EXPECT_DOUBLE_EQ(lesson.sections[0].end_time, 11.0);
}

TEST_F(RealWorldLessonTest, WholeMeasureRestsSpanTheirMeasures) {
    const MidiLesson lesson = load();

    // The left hand's rest in measure 2 keeps its full span from 5.0 to 9.0, although middle C on
    // that staff sounds from 6.0 to 7.0. The gaps skipped with forward elements, in the pickup and
    // in the second voice, give no rests. At 11.0 the right hand's half rest fills the bar.
    EXPECT_EQ(lesson.rests, (std::vector<RestEvent>{{5.0, 9.0, 2, "left"}, {9.0, 13.0, 3, "left"},
                                                    {11.0, 13.0, 3, "right"}}));
}

TEST_F(RealWorldLessonTest, DynamicMovedByItsOffsetReachesOnlyTheLaterNote) {
    const MidiLesson lesson = load();
    // Looks a note up by pitch and onset together, because pitch 71 is struck at 1.0 and again at
    // 2.0. A missing note is reported as a failure, and the 0 returned then cannot match either
    // expected velocity.
    const auto velocity_at = [&](int pitch, double started_at) {
        for (const auto& note : lesson.notes) {
            if (note.pitch == pitch && std::fabs(note.started_at - started_at) < TIME_TOLERANCE) {
                return note.velocity;
            }
        }
        ADD_FAILURE() << "no note " << pitch << " at " << started_at;
        return 0;
    };

    // The forte is written ahead of the first note of measure 1, but its offset of 72 divisions
    // moves it three quarters on, from 1.0 to 4.0. The triplet's B4 therefore comes before it, and
    // E5 at 4.0 is the first note it reaches.
    EXPECT_EQ(velocity_at(71, 1.0), 88);  // before the forte: the neutral level
    EXPECT_EQ(velocity_at(76, 4.0), 108);
}

TEST_F(RealWorldLessonTest, CompressedExportFindsItsScoreAndOrnamentsThroughTheContainer) {
    // The fragment runs from the step to the staff element so that it fits this one quarter note,
    // and so that the notations inserted after it stand inside the note, behind its staff, where
    // MusicXML expects them.
    const std::string plain_e5 = "<step>E</step><octave>5</octave></pitch><duration>24</duration><voice>1</voice>"
                                 "<type>quarter</type><stem>down</stem><staff>1</staff>";
    std::string score = SONATINA;
    const auto e5 = score.find(plain_e5);
    // Without a match, adding the length to `npos` would wrap round to a small position, and the
    // ornament would land near the start of the document.
    ASSERT_NE(e5, std::string::npos);
    score.insert(e5 + plain_e5.size(), "<notations><ornaments><trill-mark/></ornaments></notations>");
    // The container names the score by its path inside the archive. That path has to equal the
    // name of the third entry written below, or the loader would be sent to an entry that is not
    // there.
    const std::string container =
        R"(<?xml version="1.0" encoding="UTF-8"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
        R"(<rootfiles><rootfile full-path="score/Sonatina.xml" media-type="application/vnd.recordare.musicxml+xml"/>)"
        R"(</rootfiles></container>)";
    const auto path = directory_.path() / "Sonatina.mxl";
    testing::write_archive(path, {{"mimetype", "application/vnd.recordare.musicxml"},
                                  {"META-INF/container.xml", container},
                                  {"score/Sonatina.xml", score}});

    // This loads the archive directly and not through the fixture's helper, which writes the plain
    // score without the trill.
    const MidiLesson lesson = MusicXmlLessonLoader().load(path);

    EXPECT_EQ(lesson.title, "Sonatina");
    // The trilled E5 is written at 4.0, and each note realized from it carries that onset. More
    // than one such note shows that the ornament was read from the archive as well as the notes.
    const auto trill_notes = std::count_if(lesson.notes.begin(), lesson.notes.end(), [](const NoteEvent& note) {
        return note.notation_started_at && std::fabs(*note.notation_started_at - 4.0) < TIME_TOLERANCE;
    });
    EXPECT_GT(trill_notes, 1);
    // The trill adds notes but must not move the measures, so the table has to equal that of the
    // plain score. The two files have different names and can share the directory.
    EXPECT_EQ(lesson.measure_spans, load().measure_spans);
}

}  // namespace
}  // namespace cantaro::practice

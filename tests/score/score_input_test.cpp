// What the score service takes as input: only regular files of bounded size,
// scores within the lesson reader's limits, valid UTF-8 for the host, and
// every failure a ResourceError that names the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/utf8.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/musicxml/measure_positions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/input/performed_extent.hpp"
#include "score/input/score_input_limits.hpp"
#include "score/input/score_markup_limits.hpp"
#include "score/input/written_note_ids.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "score_report.hpp"
#include "score_test_support.hpp"
#include "support/cue_notes_score.hpp"
#include "support/mixed_scores.hpp"
#include "support/scripted_host.hpp"
#include "support/written_over_score.hpp"

namespace cantaro::score {
namespace {

using testing::FakeToolkit;
using testing::TempDir;

const std::string HEAD = "<score-partwise><part-list><score-part id=\"P1\"/></part-list>";
const std::string NOTE = "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>";

std::string repeated(const std::string& unit, std::size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

const std::string DIVISIONS = "<attributes><divisions>1</divisions></attributes>";
// Notes of one division that a measure of their length holds several hundred of.
const std::string EIGHT_DIVISIONS = "<attributes><divisions>8</divisions></attributes>";

std::string note_of(const std::string& duration) {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><duration>" + duration + "</duration></note>";
}

std::string one_part(const std::string& measures) { return HEAD + "<part id=\"P1\">" + measures + "</part></score-partwise>"; }

std::string one_measure(const std::string& content) { return one_part("<measure number=\"1\">" + content + "</measure>"); }

std::string chord_note_of(const std::string& duration) {
    return "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>" + duration + "</duration></note>";
}

const std::string NOTE_IN_CHORD = chord_note_of("1");

std::string chord(std::size_t notes) { return NOTE + repeated(NOTE_IN_CHORD, notes - 1); }

std::string chord_of(std::size_t notes) { return one_measure(chord(notes)); }

const std::string GRACE_NOTE = "<note><grace/><pitch><step>D</step><octave>4</octave></pitch></note>";

// `count` voices of one note each, all starting with the measure; `staff` goes into each note.
std::string voices(std::size_t count, const std::string& staff) {
    std::string xml;
    for (std::size_t voice = 1; voice <= count; ++voice) {
        xml += "<backup><duration>1</duration></backup><note><pitch><step>C</step><octave>4</octave></pitch>"
               "<duration>1</duration><voice>" + std::to_string(voice) + "</voice>" + staff + "</note>";
    }
    return xml;
}

// A measure in which the library fills in 250 quarter notes of silence before a note.
const std::string SILENCE_BEFORE_A_NOTE =
    "<measure><forward><duration>250</duration></forward>" + NOTE + "</measure>";
const std::string REPEAT_16 = "<barline><repeat direction=\"backward\" times=\"16\"/></barline>";

// A score of `count` parts, each holding `measures`.
std::string many_parts(std::size_t count, const std::string& measures) {
    std::string parts;
    for (std::size_t i = 0; i < count; ++i) {
        parts += "<part id=\"P" + std::to_string(i) + "\">" + measures + "</part>";
    }
    return HEAD + parts + "</score-partwise>";
}

// One section of `count` measures, all but its first and last `measure`, played `times`.
std::string repeated_section(std::size_t count, const std::string& measure, int times) {
    const std::string open = "<measure><barline><repeat direction=\"forward\"/></barline></measure>";
    const std::string close = "<measure><barline><repeat direction=\"backward\" times=\"" +
                              std::to_string(times) + "\"/></barline></measure>";
    return one_part(open + repeated(measure, count - 2) + close);
}

// `measures` measures with a da capo at the end of every `every`th.
std::string da_capo_every(std::size_t every, std::size_t measures) {
    const std::string da_capo = "<measure><direction><direction-type><words>D.C.</words></direction-type>"
                                "<sound dacapo=\"yes\"/></direction></measure>";
    return repeated(repeated("<measure/>", every - 1) + da_capo, measures / every);
}

std::string with_da_capo_every(std::size_t every, std::size_t measures) {
    return one_part(da_capo_every(every, measures));
}

struct LoadFailure {
    std::string message = "<no ResourceError>";
    bool cause_kept = false;
    // The failure with its causes, as the log shows it.
    std::string logged;
};

LoadFailure load_failure(VerovioScoreService& service, const std::filesystem::path& path) {
    try {
        service.load(path);
    } catch (const ResourceError& error) {
        LoadFailure failure{error.message(), false, describe_exception(error)};
        try {
            std::rethrow_if_nested(error);
        } catch (const std::exception&) {
            failure.cause_kept = true;
        }
        return failure;
    }
    return {};
}

class ScoreInputTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<FakeToolkit> toolkit = std::make_shared<FakeToolkit>();
    VerovioScoreService service{toolkit};
};

TEST_F(ScoreInputTest, FilesThatCannotBeReadAsScoresAreResourceErrorsNamingThem) {
    const auto fifo = dir.path() / "fifo.musicxml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto oversized = dir.path() / "huge.musicxml";
    ASSERT_EQ(::truncate(dir.write("huge.musicxml", "").c_str(), practice::musicxml::MAX_SCORE_FILE_BYTES + 1), 0);
    // The message names the file; what the file system said, with the
    // whole path, stays with the causes the log shows.
    struct Case {
        std::filesystem::path path;
        std::string message;
        bool cause_has_the_path = true;
    };
    const Case cases[] = {
        {fifo, "The file fifo.musicxml is no ordinary file, so no score can be read from it."},
        {"/dev/zero", "The file zero is no ordinary file, so no score can be read from it."},
        {dir.path(), "The file " + dir.path().filename().string() + " is a folder, not a score."},
        {oversized, "The file huge.musicxml is larger than a score file can be (64 MB at most)."},
        {dir.path() / "missing.xml", "The file missing.xml is no longer in the lessons folder."},
        {dir.write("broken.musicxml", "<score-partwise>"),
         "The score broken.musicxml is damaged: its text is not well-formed (", false},
        // Bytes that begin like an archive and are none, whatever the name.
        {dir.write("torn.musicxml", std::string("PK\x03\x04", 4) + one_measure(NOTE)),
         "The compressed score is damaged: it cannot be opened (Not a zip archive).", false},
    };
    for (const auto& c : cases) {
        const LoadFailure failure = load_failure(service, c.path);
        EXPECT_TRUE(failure.message.starts_with(c.message)) << failure.message;
        EXPECT_TRUE(failure.cause_kept) << failure.message;
        EXPECT_EQ(failure.logged.find(c.path.string()) != std::string::npos, c.cause_has_the_path)
            << failure.logged;
    }
    EXPECT_EQ(toolkit->count("loadData"), 0);
    EXPECT_FALSE(service.source_path().has_value());
}

TEST_F(ScoreInputTest, ScoresPastTheReaderLimitsNeverReachTheToolkit) {
    struct Case {
        const char* name;
        std::string xml;
        std::string reason;
    };
    const std::string played_out = " measures with its repeats played out, and a score may have at most 12000";
    const Case cases[] = {
        {"too many staves", one_measure("<attributes><staves>1000000</staves></attributes>" + NOTE),
         "more than 16 staves in one part"},
        {"a note on a far staff", one_measure("<note><rest/><duration>1</duration><staff>17</staff></note>"),
         "more than 16 staves in one part"},
        {"a huge chord", chord_of(MAX_CHORD_NOTES + 1), "a chord of more than 64 notes"},
        {"too many measures",
         one_part(repeated("<measure number=\"1\"/>", practice::musicxml::MAX_MEASURES_PER_PART + 1)),
         "more than 20000 measures in one part"},
        {"too many notes", one_measure(repeated("<note/>", MAX_ENGRAVED_NOTES + 1)), "more than 40000 notes"},
        {"a note of 2^62 divisions", one_measure(DIVISIONS + note_of("4611686018427387904")),
         "a measure longer than 256 quarter notes"},
        {"a note of infinite length", one_measure(DIVISIONS + note_of("1e999")),
         "a measure longer than 256 quarter notes"},
        {"a note after a long forward",
         one_measure(DIVISIONS + "<forward><duration>256</duration></forward>" + NOTE),
         "a measure longer than 256 quarter notes"},
        {"a note after a backup past the measure's start",
         one_measure(DIVISIONS + note_of("4") + "<backup><duration>100</duration></backup>" + note_of("257")),
         "a measure longer than 256 quarter notes"},
        {"notes past the measure length", one_measure(DIVISIONS + repeated(note_of("4"), 65)),
         "a measure longer than 256 quarter notes"},
        {"a grace note after a long forward",
         one_measure(DIVISIONS + "<forward><duration>1000000</duration></forward>" + GRACE_NOTE),
         "a measure longer than 256 quarter notes"},
        {"a long chord note", one_measure(DIVISIONS + NOTE + chord_note_of("257")),
         "a measure longer than 256 quarter notes"},
        {"a voice reused after a backup, which the library lays out after its notes",
         one_measure(DIVISIONS + note_of("200") + "<backup><duration>200</duration></backup>" + note_of("57")),
         "a measure longer than 256 quarter notes"},
        {"a crowded measure", one_measure(EIGHT_DIVISIONS + repeated(NOTE, MAX_MEASURE_NOTES + 1)),
         "a measure of more than 512 notes"},
        {"a measure of chords", one_measure(EIGHT_DIVISIONS + repeated(chord(MAX_CHORD_NOTES), 8) + NOTE),
         "a measure of more than 512 notes"},
        {"a measure of many voices", one_measure(voices(MAX_MEASURE_VOICES + 1, "")),
         "a measure of more than 32 voices"},
        {"voices on two staves",
         one_measure(voices(MAX_MEASURE_VOICES / 2, "") + voices(MAX_MEASURE_VOICES / 2 + 1, "<staff>2</staff>")),
         "a measure of more than 32 voices"},
        {"much silence within voices",
         one_part(repeated(SILENCE_BEFORE_A_NOTE, 400) +
                  "<measure><forward><duration>1</duration></forward>" + NOTE + "</measure>"),
         "more than 100000 quarter notes of silence within its voices"},
        {"fine divisions", one_measure("<attributes><divisions>1099511627776</divisions></attributes>" + NOTE),
         "more than 1000000 divisions of a quarter note"},
        // 751 measures played 16 times.
        {"a long section repeated", repeated_section(751, "<measure/>", 16), "12016" + played_out},
        // Each da capo (every 100 measures) plays again from the start up to itself.
        {"a da capo every hundred measures", with_da_capo_every(100, 1500), "13500" + played_out},
        {"a da capo in the first part only",
         HEAD + "<part id=\"P1\">" + da_capo_every(100, 1000) + "</part><part id=\"P2\">" +
             repeated("<measure/>", 1000) + "</part></score-partwise>",
         "6500 measures on its 2 staves with its repeats played out, and a score of 2 staves may have at most 6000"},
        {"a da capo every second measure", with_da_capo_every(2, 500),
         "more than 250 passes through repeated sections"},
        {"repeats within repeats",
         one_part("<measure number=\"1\"/>" +
                  repeated("<measure><barline><repeat direction=\"backward\"/></barline></measure>", 126)),
         "more than 250 passes through repeated sections"},
        {"many repeated sections",
         one_part(repeated("<measure><barline><repeat direction=\"forward\"/></barline>"
                           "<barline><repeat direction=\"backward\"/></barline></measure>",
                           MAX_REPEAT_PASSES / 2 + 1)),
         "more than 250 passes through repeated sections"},
        {"many notes repeated", repeated_section(27, "<measure>" + repeated(NOTE, 125) + "</measure>", 16),
         "more than 48000 notes with its repeats played out"},
        {"many notes repeated on many staves",
         many_parts(25, "<measure>" + repeated(NOTE + NOTE_IN_CHORD, 51) + REPEAT_16 + "</measure>"),
         "more than 40000 notes with its repeats played out on its 25 staves"},
        {"many measures", one_part(repeated("<measure/>", MAX_ENGRAVED_MEASURES + 1)),
         "8001 measures, and a score may have at most 8000"},
        {"many parts of many measures", many_parts(32, repeated("<measure/>", 1000)),
         "1000 measures on its 32 staves, and a score of 32 staves may have at most 250"},
        {"a part of two staves",
         one_part("<measure><attributes><staves>2</staves></attributes></measure>" +
                  repeated("<measure/>", MAX_ENGRAVED_MEASURES / 2)),
         "4001 measures on its 2 staves, and a score of 2 staves may have at most 4000"},
        {"too many staves together", many_parts(MAX_ENGRAVED_STAVES + 1, "<measure/>"),
         "more than 64 staves in all its parts together"},
        {"a long text", one_measure(NOTE) + std::string(MAX_ENGRAVING_DOCUMENT_BYTES, ' '),
         "more than 24 MB of MusicXML text"},
        {"too many parts", many_parts(practice::musicxml::MAX_PARTS + 1, ""), "more than 256 parts"},
    };
    for (const auto& c : cases) {
        const auto path = dir.write("hostile.musicxml", c.xml);
        EXPECT_EQ(load_failure(service, path).message,
                  "The score hostile.musicxml is too large for Cantaro to show: it has " + c.reason +
                      ". Choose a shorter or simpler score.")
            << c.name;
    }
    EXPECT_EQ(toolkit->count("loadData"), 0);

    const std::string one_section_per_measure =
        one_part(repeated("<measure><barline><repeat direction=\"forward\"/></barline>"
                          "<barline><repeat direction=\"backward\"/></barline></measure>",
                          MAX_REPEAT_PASSES / 2));
    for (const std::string& at_limit :
         {chord_of(MAX_CHORD_NOTES), one_measure(DIVISIONS + repeated(note_of("2"), 128)),
          one_measure(EIGHT_DIVISIONS + repeated(NOTE, MAX_MEASURE_NOTES)),
          one_measure(EIGHT_DIVISIONS + repeated(chord(MAX_CHORD_NOTES), 8)),
          one_measure(voices(MAX_MEASURE_VOICES / 2, "") + voices(MAX_MEASURE_VOICES / 2, "<staff>2</staff>")),
          one_part(repeated(SILENCE_BEFORE_A_NOTE, 400)),
          one_measure("<attributes><divisions>1000000</divisions></attributes>" + note_of("256000000")),
          repeated_section(750, "<measure/>", 16), with_da_capo_every(100, 1400), one_section_per_measure,
          repeated_section(26, "<measure>" + repeated(NOTE, 125) + "</measure>", 16),
          many_parts(25, "<measure>" + repeated(NOTE + NOTE_IN_CHORD, 50) + REPEAT_16 + "</measure>"),
          one_part(repeated("<measure>" + repeated(NOTE, 100) + "</measure>", MAX_ENGRAVED_NOTES / 100)),
          many_parts(8, repeated("<measure/>", 1000)), many_parts(MAX_ENGRAVED_STAVES, "<measure/>"),
          // Every staff is engraved, the lesson's or not, and bounded.
          one_part("<measure><attributes><staves>16</staves></attributes></measure>" +
                   repeated("<measure/>", MAX_ENGRAVED_MEASURES / 16 - 1)),
          // The engraving library takes one repeat of a measure, however many its barlines hold.
          one_measure(repeated("<barline><repeat direction=\"backward\" times=\"16\"/></barline>", 64)),
          // Cue notes behind a backup past the start, landed where the lesson starts them.
          test_support::cue_voice_first_score()}) {
        EXPECT_NO_THROW(service.load(dir.write("limit.musicxml", at_limit))) << at_limit.substr(0, 200);
    }
}

// A note holding `content` after its duration: five elements of its own.
std::string note_with(const std::string& content) {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>" + content + "</note>";
}

// `count` units spread over measures of at most `per_measure`; the first
// measure counts each note as an eighth.
std::string in_measures(const std::string& unit, std::size_t count, std::size_t per_measure) {
    std::string measures;
    for (std::size_t done = 0; done < count; done += per_measure) {
        measures += "<measure>" + (done == 0 ? EIGHT_DIVISIONS : "") +
                    repeated(unit, std::min(per_measure, count - done)) + "</measure>";
    }
    return measures;
}

const std::string DIRECTION = "<direction><direction-type><words>dolce</words></direction-type></direction>";
// A text as wide as the room the note after it makes.
const std::string SHORT_DIRECTION = "<direction><direction-type><words>a</words></direction-type></direction>";
const std::string HARMONY = "<harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>";
const std::string FIGURED_BASS = "<figured-bass><figure><figure-number>6</figure-number></figure></figured-bass>";
// Two elements.
const std::string VERSE = "<lyric><text>la</text></lyric>";
// Of a kind no list of the bounds names.
const std::string BOOKMARK = "<bookmark id=\"b\"/>";
const std::string FINGERING = "<fingering>1</fingering>";
const std::string CHANGES = "<attributes><key><fifths>1</fifths></key><time><beats>3</beats><beat-type>4</beat-type>"
                            "</time><clef><sign>F</sign><line>4</line></clef></attributes>";
const std::string CLEF = "<attributes><clef><sign>G</sign><line>2</line></clef></attributes>";

// One part of `total` elements as the bounds count them (the part list,
// its part, the part, each measure and what it holds): measures of about 30
// elements of `unit`, `unit_elements` elements each, filled up with bookmarks.
std::string of_elements(std::size_t total, const std::string& unit, std::size_t unit_elements) {
    const std::size_t units_per_measure = 30 / unit_elements;
    const std::size_t per_measure = 1 + units_per_measure * unit_elements;
    std::size_t left = total - 3;
    std::string measures;
    for (; left >= per_measure; left -= per_measure) {
        measures += "<measure>" + repeated(unit, units_per_measure) + "</measure>";
    }
    if (left > 0) {
        measures += "<measure>" + repeated(BOOKMARK, left - 1) + "</measure>";
    }
    return one_part(measures);
}

// A note with `marks` in its notations' groups, which programs write with text before the first.
std::string marked_note(const std::string& group, const std::string& mark, std::size_t marks) {
    return note_with("<notations><" + group + ">\n  " + repeated(mark, marks) + "</" + group + "></notations>");
}

// `measures` measures of `notes` quarter notes each beginning `mark`, never ended.
std::string never_ended(const std::string& mark, std::size_t measures, std::size_t notes) {
    return one_part(repeated("<measure>" + repeated(note_with(mark), notes) + "</measure>", measures));
}

// Measures of two notes each beginning a mark never ended: the marks of
// measure m (of M) span the 2 (M - m) notes from it to the end, 2 M (M + 1)
// all together; 3,535 measures are the most within MAX_SPANNED_NOTES.
constexpr std::size_t MOST_MARKED_MEASURES = 3535;
static_assert(2 * MOST_MARKED_MEASURES * (MOST_MARKED_MEASURES + 1) <= MAX_SPANNED_NOTES);
static_assert(2 * (MOST_MARKED_MEASURES + 1) * (MOST_MARKED_MEASURES + 2) > MAX_SPANNED_NOTES);

const std::string TIE_BEGUN = "<tie type=\"start\"/>";
const std::string TIED_BEGUN = "<notations><tied type=\"start\"/></notations>";
const std::string SLUR_BEGUN = "<notations><slur number=\"1\" type=\"start\"/></notations>";
const std::string BEAM_BEGUN = "<beam number=\"1\">begin</beam>";
const std::string OCTAVE_SHIFT_BEGUN =
    "<direction><direction-type><octave-shift type=\"down\" size=\"8\"/></direction-type></direction>";

// A tuplet of `notes` notes in one measure, begun on its first and ended on
// its last, or never ended.
std::string tuplet_of(std::size_t notes, bool ended = true) {
    const std::string ratio = "<time-modification><actual-notes>" + std::to_string(notes) +
                              "</actual-notes><normal-notes>2</normal-notes></time-modification>";
    std::string xml = note_with(ratio + "<notations><tuplet type=\"start\"/></notations>");
    xml += repeated(note_with(ratio), notes - 2);
    return xml + note_with(ratio + (ended ? "<notations><tuplet type=\"stop\"/></notations>" : ""));
}

std::string tuplets(std::size_t count, std::size_t notes) {
    return one_part(repeated("<measure>" + EIGHT_DIVISIONS + tuplet_of(notes) + "</measure>", count));
}

std::string changes_then_clefs(std::size_t clefs) {
    return one_part(repeated("<measure>" + CHANGES + "</measure>", MAX_ATTRIBUTE_CHANGES / 3) +
                    repeated("<measure>" + CLEF + "</measure>", clefs) + "<measure>" + NOTE + "</measure>");
}

// Measures of `per_measure` notes each, and one more of `last` notes.
std::string crowded_with_notes(std::size_t measures, std::size_t per_measure, std::size_t last) {
    return one_part(in_measures(NOTE, measures * per_measure, per_measure) +
                    (last > 0 ? "<measure>" + repeated(NOTE, last) + "</measure>" : ""));
}

// Two parts of `measures` measures of `per_measure` notes each, the second
// with `more` notes more in its first measure: the library lays out each
// measure of both side by side.
std::string crowded_in_two_parts(std::size_t measures, std::size_t per_measure, std::size_t more) {
    const std::string second = "<measure>" + EIGHT_DIVISIONS + repeated(NOTE, per_measure + more) + "</measure>" +
                               in_measures(NOTE, (measures - 1) * per_measure, per_measure);
    return "<score-partwise><part-list><score-part id=\"P1\"/><score-part id=\"P2\"/></part-list>"
           "<part id=\"P1\">" +
           in_measures(NOTE, measures * per_measure, per_measure) + "</part><part id=\"P2\">" + second +
           "</part></score-partwise>";
}

// Measures of `per_measure` bookmarks each, and one more of `last`.
std::string crowded_with_marks(std::size_t measures, std::size_t per_measure, std::size_t last) {
    return one_part(repeated("<measure>" + repeated(BOOKMARK, per_measure) + "</measure>", measures) +
                    (last > 0 ? "<measure>" + repeated(BOOKMARK, last) + "</measure>" : ""));
}

// `measures` measures of 32 slurs over the first two of eight notes, and
// one more of `more` notes each beginning a slur.
std::string crowded_with_slurs(std::size_t measures, std::size_t more) {
    const std::string slurred = note_with("<notations><slur type=\"start\"/></notations>") +
                                note_with("<notations><slur type=\"stop\"/></notations>") + repeated(NOTE, 6);
    return one_part(in_measures(slurred, measures * 32, 32) +
                    (more > 0 ? "<measure>" + repeated(note_with("<notations><slur type=\"start\"/></notations>"),
                                                       more) +
                                    "</measure>"
                              : ""));
}

// `measures` measures of 16 voices of one fingered note each: 16 marks times
// 16 voices a measure.
std::string fingered_voices(std::size_t measures) {
    std::string measure = "<measure>";
    for (int voice = 1; voice <= 16; ++voice) {
        measure += std::string(voice > 1 ? "<backup><duration>1</duration></backup>" : "") +
                   "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>" +
                   std::to_string(voice) + "</voice><notations><technical>" + FINGERING +
                   "</technical></notations></note>";
    }
    return one_part(repeated(measure + "</measure>", measures));
}

// `measures` measures of four notes, each ended by a text that runs on into the next.
std::string ended_by_texts(std::size_t measures) {
    return one_part(repeated("<measure>" + repeated(NOTE, 4) + DIRECTION + "</measure>", measures));
}

// `measures` measures of four fingered quarter notes, each ended by a text.
std::string fingered_with_end_texts(std::size_t measures) {
    return one_part(repeated("<measure>" + repeated(marked_note("technical", FINGERING, 1), 4) + DIRECTION +
                                 "</measure>",
                             measures));
}

// What a score asks the library to lay out besides its notes is bounded:
// each row just inside a limit opens, the same one past it is refused
// before the engraving library sees it.
TEST_F(ScoreInputTest, MarkupPastItsLimitsNeverReachesTheToolkit) {
    struct Case {
        const char* name;
        std::string inside;
        std::string past;
        std::string reason;
    };
    const std::string elements = "more than 120000 notes, marks, directions and other elements to lay out (an "
                                 "element of a lyric counting as 2)";
    const std::string spanned = "more than 25000000 notes under its ties, slurs, beams and other marks that span "
                                "notes (a note counted once for each mark over it)";
    const std::string tuplets_past = "more than 1500 tuplets (a tuplet of more than 16 notes counting as several)";
    const std::size_t note_marks = MAX_NOTE_ELEMENTS - 7;
    const Case cases[] = {
        // Every element counts, of a kind no list names too.
        {"elements of a kind no list names", of_elements(MAX_SCORE_ELEMENTS, BOOKMARK, 1),
         of_elements(MAX_SCORE_ELEMENTS + 1, BOOKMARK, 1), elements},
        {"harmonies", of_elements(MAX_SCORE_ELEMENTS, HARMONY, 4), of_elements(MAX_SCORE_ELEMENTS + 1, HARMONY, 4),
         elements},
        {"figured bass", of_elements(MAX_SCORE_ELEMENTS, FIGURED_BASS, 3),
         of_elements(MAX_SCORE_ELEMENTS + 1, FIGURED_BASS, 3), elements},
        {"directions", of_elements(MAX_SCORE_ELEMENTS, SHORT_DIRECTION + NOTE, 4),
         of_elements(MAX_SCORE_ELEMENTS + 1, SHORT_DIRECTION + NOTE, 4), elements},
        {"notes with a verse, whose elements count as more",
         of_elements(MAX_SCORE_ELEMENTS, note_with(VERSE), 1 + 2 * LYRIC_ELEMENT_WEIGHT),
         of_elements(MAX_SCORE_ELEMENTS + 1, note_with(VERSE), 1 + 2 * LYRIC_ELEMENT_WEIGHT), elements},
        // A note's own elements, its notations and lyrics; text before a group's first mark changes nothing.
        {"articulations on one note", one_measure(marked_note("articulations", "<accent/>", note_marks)),
         one_measure(marked_note("articulations", "<accent/>", note_marks + 1)), "more than 64 elements in one note"},
        {"verses on one note", one_measure(note_with(repeated(VERSE, (MAX_NOTE_ELEMENTS - 5) / 2) + "<lyric/>")),
         one_measure(note_with(repeated(VERSE, (MAX_NOTE_ELEMENTS - 5) / 2) + "<lyric/><lyric/>")),
         "more than 64 elements in one note"},
        {"fingerings", one_part(in_measures(marked_note("technical", FINGERING, 40), MAX_NOTATION_MARKS / 40, 4)),
         one_part(in_measures(marked_note("technical", FINGERING, 40), MAX_NOTATION_MARKS / 40, 4) + "<measure>" +
                  marked_note("technical", FINGERING, 1) + "</measure>"),
         "more than 10000 marks in the notations of its notes"},
        // Marks never ended span every note after them; a tie written as a
        // sound and as a notation is one tie.
        {"slurs never ended", never_ended(SLUR_BEGUN, MOST_MARKED_MEASURES, 2),
         never_ended(SLUR_BEGUN, MOST_MARKED_MEASURES + 1, 2), spanned},
        {"ties never ended", never_ended(TIE_BEGUN + TIED_BEGUN, MOST_MARKED_MEASURES, 2),
         never_ended(TIE_BEGUN, MOST_MARKED_MEASURES + 1, 2), spanned},
        {"beams never ended", never_ended(BEAM_BEGUN, MOST_MARKED_MEASURES, 2),
         never_ended(BEAM_BEGUN, MOST_MARKED_MEASURES + 1, 2), spanned},
        {"octave shifts never ended",
         one_part(repeated("<measure>" + repeated(OCTAVE_SHIFT_BEGUN + NOTE, 2) + "</measure>", MOST_MARKED_MEASURES)),
         one_part(repeated("<measure>" + repeated(OCTAVE_SHIFT_BEGUN + NOTE, 2) + "</measure>",
                           MOST_MARKED_MEASURES + 1)),
         spanned},
        // A tuplet holds its notes, whatever numbers its ratio writes.
        {"a tuplet's notes", one_measure(EIGHT_DIVISIONS + tuplet_of(MAX_TUPLET_NOTES)),
         one_measure(EIGHT_DIVISIONS + tuplet_of(MAX_TUPLET_NOTES + 1)), "a tuplet of more than 128 notes"},
        {"a tuplet never ended holds the rest of its measure",
         one_measure(EIGHT_DIVISIONS + tuplet_of(MAX_TUPLET_NOTES, false)),
         one_measure(EIGHT_DIVISIONS + tuplet_of(MAX_TUPLET_NOTES + 1, false)), "a tuplet of more than 128 notes"},
        {"tuplets", tuplets(MAX_TUPLETS, 4), tuplets(MAX_TUPLETS + 1, 4), tuplets_past},
        {"tuplets of the most notes", tuplets(2, MAX_TUPLET_NOTES), tuplets(3, MAX_TUPLET_NOTES), tuplets_past},
        {"a new key, time and clef in every measure", changes_then_clefs(MAX_ATTRIBUTE_CHANGES % 3),
         changes_then_clefs(MAX_ATTRIBUTE_CHANGES % 3 + 1), "more than 250 keys, times and clefs"},
        {"measures crowded with notes", crowded_with_notes(MAX_CROWDED_MEASURES, MAX_CROWDED_NOTES, 0),
         crowded_with_notes(MAX_CROWDED_MEASURES, MAX_CROWDED_NOTES, 1),
         "measures more crowded with notes than 16 measures of 512 notes each"},
        {"measures crowded across two parts", crowded_in_two_parts(MAX_CROWDED_MEASURES, MAX_CROWDED_NOTES / 2, 0),
         crowded_in_two_parts(MAX_CROWDED_MEASURES, MAX_CROWDED_NOTES / 2, 1),
         "measures more crowded with notes than 16 measures of 512 notes each"},
        {"measures crowded with marks", crowded_with_marks(MAX_CROWDED_MEASURES, MAX_CROWDED_MARKS, 0),
         crowded_with_marks(MAX_CROWDED_MEASURES, MAX_CROWDED_MARKS, 1),
         "measures more crowded with marks than 16 measures of 512 marks each"},
        // 24 measures of 256 notes, 32 slurs begun among them in each: 16 times 512 times 24.
        {"marks that span notes begun among crowded notes", crowded_with_slurs(24, 0),
         crowded_with_slurs(24, 1),
         "measures more crowded with marks that span notes, begun among the notes begun there, than 16 "
         "measures of 24 such marks among 512 notes each"},
        // 16 notes of a chord with a fingering each: 16 times 16.
        {"marks on a chord",
         one_measure(marked_note("technical", FINGERING, 1) +
                     repeated("<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration>"
                              "<notations><technical>" + FINGERING + "</technical></notations></note>", 15)),
         one_measure(marked_note("technical", FINGERING, 2) +
                     repeated("<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration>"
                              "<notations><technical>" + FINGERING + "</technical></notations></note>", 15)),
         "a chord of 16 notes with 17 marks in their notations (at most 256 as the one times the other)"},
        // 4 fingerings and one text at the end of each of 70 measures: 280 times 70.
        {"fingerings beside texts at the ends of measures", fingered_with_end_texts(70), fingered_with_end_texts(71),
         "284 fingerings beside 71 texts written at the end of a measure (at most 20000 as the one times the other)"},
        // A mark on a note of a staff of many voices counts once for every
        // voice: 156 measures of 256, one more of them past the limit.
        {"marks on the notes of a staff of many voices", fingered_voices(156), fingered_voices(157),
         "more than 40000 marks on notes, each counted once for every voice of its staff in its measure"},
        // Measures of five elements (four notes and the words a direction
        // draws) that the library cannot break into lines: 200 times 1,000.
        {"measures whose texts run on past their barlines", ended_by_texts(200), ended_by_texts(201),
         "texts that run on past the barlines of 201 measures in a row, too many to lay out on one line with the "
         "notes and marks they hold"},
    };
    for (const auto& c : cases) {
        const auto path = dir.write("markup.musicxml", c.past);
        EXPECT_EQ(load_failure(service, path).message,
                  "The score markup.musicxml is too large for Cantaro to show: it has " + c.reason +
                      ". Choose a shorter or simpler score.")
            << c.name;
        EXPECT_EQ(toolkit->count("loadData"), 0) << c.name;
    }
    for (const auto& c : cases) {
        EXPECT_NO_THROW(service.load(dir.write("markup.musicxml", c.inside))) << c.name;
    }
}

// What costs little past what used to be refused: compound tuplet ratios as
// real scores write nested tuplets, slurs and pedal marks that end where
// they begin on every measure of a long score, and texts at the ends of
// measures that hold no fingering, each measure after one a line may end in.
TEST_F(ScoreInputTest, MarkupThatCostsLittleOpens) {
    const auto nested = [](long long actual, long long normal, std::size_t notes) {
        const std::string ratio = "<time-modification><actual-notes>" + std::to_string(actual) +
                                  "</actual-notes><normal-notes>" + std::to_string(normal) +
                                  "</normal-notes></time-modification>";
        return note_with(ratio + "<notations><tuplet number=\"1\" type=\"start\"/><tuplet number=\"2\" "
                                 "type=\"start\"/></notations>") +
               repeated(note_with(ratio), notes - 2) +
               note_with(ratio + "<notations><tuplet number=\"2\" type=\"stop\"/><tuplet number=\"1\" "
                                 "type=\"stop\"/></notations>");
    };
    // 4,900 measures of 8 notes, 9,800 marks each spanning its measure: more
    // marks than 200,000,000 divided by the notes.
    const std::string slurred_measure =
        "<measure><direction><direction-type><pedal type=\"start\"/></direction-type></direction>" +
        note_with("<notations><slur type=\"start\"/></notations>") + NOTE + NOTE +
        note_with("<notations><slur type=\"stop\"/></notations>") + repeated(NOTE, 4) +
        "<direction><direction-type><pedal type=\"stop\"/></direction-type></direction></measure>";
    for (const std::string& score :
         {one_measure(EIGHT_DIVISIONS + nested(216, 64, 9)), one_measure(EIGHT_DIVISIONS + nested(6561, 256, 10)),
          one_part(repeated(slurred_measure, 4900)),
          one_part(repeated("<measure>" + repeated(NOTE, 4) + DIRECTION + "</measure><measure>" + repeated(NOTE, 4) +
                                "</measure>",
                            1000))}) {
        EXPECT_NO_THROW(service.load(dir.write("cheap.musicxml", score))) << score.substr(0, 300);
    }
}

// Which texts keep the library from ending a line after their measure: a
// direction's text runs on past the barline unless the notes begun after it
// in its voice make room for it, a note for each character (a dynamic for
// each letter of its name). Each row's measure, 400 times over with four
// notes of another voice, is refused where its texts run on and opens where
// they do not.
TEST_F(ScoreInputTest, TextsRunOnPastTheirBarlinesWhereTheNotesAfterThemMakeNoRoom) {
    struct Case {
        const char* name;
        std::string measure;
        bool runs_on;
    };
    const auto direction = [](const std::string& type) {
        return "<direction><direction-type>" + type + "</direction-type></direction>";
    };
    const Case cases[] = {
        {"a text after its voice's last note", NOTE + DIRECTION, true},
        {"a text before as many notes as its characters", DIRECTION + repeated(NOTE, 5), false},
        {"a text before fewer notes than its characters", DIRECTION + repeated(NOTE, 4), true},
        {"a text before notes of another voice only", DIRECTION, true},
        {"grace notes, chord notes and notes that last nothing make no room",
         DIRECTION + repeated(GRACE_NOTE, 2) + NOTE + repeated(NOTE_IN_CHORD, 2) + repeated(note_of("0"), 2), true},
        {"a dynamic of two letters before one note", direction("<dynamics><mf/></dynamics>") + NOTE, true},
        {"a dynamic of one letter before one note", direction("<dynamics><p/></dynamics>") + NOTE, false},
        {"space around a text draws nothing", direction("<words>   a\n</words>") + NOTE, false},
        {"marks that span notes begun after the last note draw lines",
         NOTE + direction("<pedal type=\"start\"/>") + direction("<wedge type=\"crescendo\"/>") +
             direction("<octave-shift type=\"down\" size=\"8\"/>"),
         false},
        {"the end of a mark after the last note", NOTE + direction("<wedge type=\"stop\"/>"), false},
        {"an offset moves a short text on", "<direction><direction-type><words>a</words></direction-type>"
                                            "<offset>4</offset></direction>" + repeated(NOTE, 4),
         true},
        {"chord symbols and figured bass, which the library makes room for", NOTE + HARMONY + FIGURED_BASS, false},
        {"a direction of a kind no list names", NOTE + direction("<other-direction>x</other-direction>"), true},
        {"a rehearsal mark", NOTE + direction("<rehearsal>A</rehearsal>"), true},
    };
    const std::string other_voice = "<backup><duration>4</duration></backup>" + repeated(NOTE, 4);
    for (const auto& c : cases) {
        const auto path =
            dir.write("texts.musicxml", one_part(repeated("<measure>" + c.measure + other_voice + "</measure>", 400)));
        if (c.runs_on) {
            EXPECT_EQ(load_failure(service, path).message,
                      "The score texts.musicxml is too large for Cantaro to show: it has texts that run on past the "
                      "barlines of 400 measures in a row, too many to lay out on one line with the notes and marks they "
                      "hold. Choose a shorter or simpler score.")
                << c.name;
        } else {
            EXPECT_NO_THROW(service.load(path)) << c.name;
        }
    }
}

// The library breaks the measures of every part into lines together: one
// part's texts running on keep the other parts' measures on their line too,
// which weigh with theirs. 150 measures of the texts' part alone weigh
// 150 times 1,050; with the other part's, 150 times 1,650.
TEST_F(ScoreInputTest, ATextRunningOnInOnePartHoldsTheMeasuresOfEveryPart) {
    const std::string texts = repeated("<measure>" + repeated(NOTE, 4) + DIRECTION + "</measure>", 150);
    const std::string score = "<score-partwise><part-list><score-part id=\"P1\"/><score-part id=\"P2\"/>"
                              "</part-list><part id=\"P1\">" +
                              repeated("<measure>" + repeated(NOTE, 4) + "</measure>", 150) +
                              "</part><part id=\"P2\">" + texts + "</part></score-partwise>";
    EXPECT_NO_THROW(service.load(dir.write("parts.musicxml", one_part(texts))));
    EXPECT_NE(load_failure(service, dir.write("parts.musicxml", score)).message.find("of 150 measures in a row"),
              std::string::npos);
}

// A measure reaches as far as its notes end: cue notes behind a backup past
// the measure's start, followed by a forward back to its end, as an engraving
// program wrote them in a real sonata, leave a 12/8 measure six quarters long.
TEST_F(ScoreInputTest, CueNotesBehindABackupPastTheMeasureStartOpen) {
    const std::string cue_measure =
        "<measure number=\"1\"><attributes><divisions>480</divisions><time><beats>12</beats>"
        "<beat-type>8</beat-type></time></attributes>" +
        repeated(note_of("720"), 4) +
        "<backup><duration>320389</duration></backup>"
        "<note><cue/><pitch><step>E</step><octave>4</octave></pitch><duration>1578</duration></note>"
        "<forward><duration>318811</duration></forward></measure>";
    EXPECT_NO_THROW(service.load(dir.write("sonata.musicxml", one_part(cue_measure))));
    EXPECT_EQ(toolkit->count("loadData"), 1);
}

// Written positions from a line of measures, "m" each, with marks after a
// colon: "m:fwd,bwd3" opens and closes a section played three times.
std::vector<WrittenPosition> positions_of(const std::string& line) {
    std::vector<WrittenPosition> positions;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        practice::musicxml::MeasureNavigation& navigation = positions.emplace_back().navigation;
        std::istringstream marks(word.substr(std::min(word.size(), word.find(':') + 1)));
        for (std::string mark; std::getline(marks, mark, ',');) {
            navigation.repeat_forward |= mark == "fwd";
            navigation.repeat_backward |= mark.starts_with("bwd");
            if (mark.size() > 3 && mark.starts_with("bwd")) {
                navigation.repeat_times = std::stoi(mark.substr(3));
            }
            navigation.da_capo |= mark == "dc";
            navigation.dal_segno |= mark == "ds";
            navigation.segno |= mark == "segno";
            navigation.coda |= mark == "coda";
            navigation.to_coda |= mark == "tocoda";
            navigation.fine |= mark == "fine";
        }
    }
    return positions;
}

// The measures the engraving library plays out, as counted from its timemap.
TEST(PerformedExtent, MeasuresArePlayedOutAsTheEngravingLibraryPlaysThem) {
    const std::pair<const char*, std::uint64_t> exact[] = {
        {"m m:dc m m:dc", 10},  // each jump is taken once, the first time it is reached
        {"m m:segno m m:ds", 7},
        {"m:segno m:ds m:ds m", 9},
        {"m:fwd m:bwd m m:dc", 10},  // repeats are not taken again after a jump
        {"m:fwd m m m m m m:bwd16 m:dc", 121},
        {"m:bwd m:bwd m:bwd", 9},  // a backward repeat goes back to the start, repeats inside not taken again
        {"m:fwd m:fwd m:bwd m:bwd", 9},
        {"m m m:fwd,segno m m:bwd m", 11},  // the library loses a forward repeat beside a jump target
        {"m m:coda m:tocoda m:dc m:coda m", 12},  // a "To Coda" that leads back plays again
        {"m:fwd m:coda m:bwd m:tocoda m:dc", 19},  // and takes the repeats it passes again
    };
    for (const auto& [line, measures] : exact) {
        EXPECT_EQ(performed_extent(positions_of(line), {{.measures = 1000, .staves = 1}}, MAX_REPEAT_PASSES)
                      .staff_measures,
                  measures)
            << line;
    }
    // A "Fine", and a repeat met after a jump, end passes the library plays shorter (6 and 10 measures).
    for (const auto& [line, measures] :
         {std::pair{"m m:fine m m:dc", 8}, std::pair{"m m:dc m:bwd m:dc", 13}}) {
        EXPECT_EQ(performed_extent(positions_of(line), {{.measures = 4, .staves = 1}}, MAX_REPEAT_PASSES)
                      .staff_measures,
                  measures)
            << line;
    }
}

TEST(PerformedExtent, NotesStavesAndPassesFollowThePlayedMeasures) {
    std::vector<WrittenPosition> positions = positions_of("m:fwd m:bwd3 m:dc m");
    for (std::size_t index = 0; index < positions.size(); ++index) {
        positions[index].notes = index + 1;
    }
    // Played: 1 2 1 2 1 2 3 1 2 3 4, by a part of two staves and a part of three measures.
    const PerformedExtent extent = performed_extent(
        positions, {{.measures = 4, .staves = 2}, {.measures = 3, .staves = 1}}, MAX_REPEAT_PASSES);
    // Passes: the repeat's three, and the jump's one with one more for each mark it passes again.
    EXPECT_EQ(extent, (PerformedExtent{.staff_measures = 2 * 11 + 10,
                                       .notes = 4 * 1 + 4 * 2 + 2 * 3 + 4,
                                       .passes = 3 + 1 + 3}));
    // Past the passes limit counting stops short.
    EXPECT_LT(performed_extent(positions, {{.measures = 4, .staves = 1}}, 2).staff_measures, 11U);
}

TEST_F(ScoreInputTest, RepeatCountsAreBoundedAsTheLessonReaderBoundsThem) {
    const auto path = dir.write("repeats.musicxml",
                                one_measure(NOTE + "<barline><repeat direction=\"backward\" times=\"1000000000\"/>"
                                                   "</barline><barline><repeat direction=\"backward\" times=\"3\"/>"
                                                   "</barline>"));
    service.load(path);
    ASSERT_EQ(toolkit->data_seen.size(), 1U);
    EXPECT_NE(toolkit->data_seen[0].find("times=\"16\""), std::string::npos);
    EXPECT_NE(toolkit->data_seen[0].find("times=\"3\""), std::string::npos);
    EXPECT_EQ(toolkit->data_seen[0].find("1000000000"), std::string::npos);
}

// The library lays each text out in one line: a text past its length is
// cut, at a whole character, and a text at its length travels whole.
TEST_F(ScoreInputTest, TextsPastTheirLengthAreCutAtAWholeCharacter) {
    const std::string at_limit(MAX_ELEMENT_TEXT_BYTES, 'a');
    // Two-byte characters after one of one byte: the limit would split the last.
    std::string accented = "x";
    while (accented.size() < MAX_ELEMENT_TEXT_BYTES + 1) {
        accented += "\xC3\xA9";
    }
    const struct {
        std::string written;
        std::string given;
        std::string element;
    } cases[] = {
        {at_limit, at_limit, "words"},
        {at_limit + "bc", at_limit, "words"},
        {accented, accented.substr(0, MAX_ELEMENT_TEXT_BYTES - 1), "words"},
        {"<![CDATA[" + at_limit + "z]]>", at_limit + "]]>", "words"},
        {at_limit + "z", at_limit, "text"},
    };
    for (const auto& [written, given, element] : cases) {
        const std::string mark = "<" + element + ">" + written + "</" + element + ">";
        const std::string content = element == "words" ? "<direction><direction-type>" + mark +
                                                             "</direction-type></direction>" + NOTE
                                                       : note_with("<lyric>" + mark + "</lyric>");
        toolkit->data_seen.clear();
        service.load(dir.write("long-text.musicxml", one_measure(content)));
        ASSERT_EQ(toolkit->data_seen.size(), 1U) << element;
        const std::string& data = toolkit->data_seen[0];
        const std::size_t at = data.find(given.substr(0, 16));
        ASSERT_NE(at, std::string::npos) << element;
        EXPECT_EQ(data.substr(at, given.size() + 1), given + "<") << element << " of " << written.size();
    }
}

TEST_F(ScoreInputTest, TextThatIsNotUtf8IsRepairedBeforeItTravels) {
    const auto path = dir.write("latin1.musicxml", "<score-partwise><work><work-title>Caf\xE9 \xF0\x9F\x8E\xB9 \xED\xA0\x80"
                                                   "</work-title></work><part id=\"P1\"/></score-partwise>");
    service.load(path);
    ASSERT_EQ(toolkit->data_seen.size(), 1U);
    EXPECT_NE(toolkit->data_seen[0].find("Caf\xEF\xBF\xBD \xF0\x9F\x8E\xB9 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"),
              std::string::npos);
    EXPECT_EQ(with_valid_utf8("ok \xC3\xA9 \xC0\xAF \xF4\x90\x80\x80 \xE2\x82"),
              "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
}

// A toolkit whose every call of one name fails.
class FailingToolkit : public FakeToolkit {
public:
    explicit FailingToolkit(std::string failing) : failing_(std::move(failing)) {}

    bool loadData(const std::string& data) override {
        fail_if("loadData");
        return FakeToolkit::loadData(data);
    }
    Json renderToTimemap(const Json& options) override {
        fail_if("renderToTimemap");
        return FakeToolkit::renderToTimemap(options);
    }

private:
    void fail_if(const std::string& name) const {
        if (name == failing_) {
            throw ToolkitError("[object WebAssembly.Exception]");
        }
    }

    std::string failing_;
};

TEST_F(ScoreInputTest, ToolkitFailuresAreResourceErrorsNamingTheScore) {
    const auto path = dir.write("score.musicxml", one_measure(NOTE));
    for (const char* failing : {"loadData", "renderToTimemap"}) {
        VerovioScoreService failing_service(std::make_shared<FailingToolkit>(failing));
        const LoadFailure failure = load_failure(failing_service, path);
        EXPECT_EQ(failure.message, "Cantaro could not draw the score score.musicxml.") << failing;
        EXPECT_TRUE(failure.cause_kept) << failing;
        try {
            failing_service.load_section(path, 1, 1);
            ADD_FAILURE() << failing << ": no error";
        } catch (const ResourceError& error) {
            EXPECT_EQ(error.message(), "Cantaro could not draw measures 1-1 of the score score.musicxml on their own.");
            EXPECT_THROW(std::rethrow_if_nested(error), ToolkitError);
        }
    }
}

TEST_F(ScoreInputTest, ExcerptsReadTheirScoreByTheSameRules) {
    const auto fifo = dir.path() / "fifo.musicxml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        service.load_section(fifo, 1, 4);
        FAIL() << "no error";
    } catch (const ResourceError& error) {
        EXPECT_EQ(error.message(), "The file fifo.musicxml is no ordinary file, so no score can be read from it.");
    }
    const auto hostile = dir.write("chord.musicxml", chord_of(MAX_CHORD_NOTES + 1));
    EXPECT_THROW(service.load_section(hostile, 1, 1), ResourceError);
    EXPECT_EQ(toolkit->count("loadData"), 0);
}

// Scores nested past the bound of every XML text are refused whole, before
// anything is cut from them; up to it, the nested elements go with their
// measure when it is cut away.
TEST_F(ScoreInputTest, ScoresNestedPastTheBoundAreRefusedBeforeTheyAreCut) {
    const int bound = static_cast<int>(practice::musicxml::MAX_XML_NESTING_DEPTH);
    for (const int levels : {bound + 1, practice::testing::HOSTILE_NESTING_DEPTH}) {
        for (const auto& [name, xml] : practice::testing::deeply_nested_scores(levels)) {
            const auto path = dir.write("nested.musicxml", xml);
            const std::string message =
                "The score nested.musicxml is damaged: its content nests more than 64 levels deep, as no "
                "score does.";
            const LoadFailure failure = load_failure(service, path);
            EXPECT_EQ(failure.message, message) << name;
            EXPECT_TRUE(failure.cause_kept) << name;
            try {
                service.load_section(path, 2, 2);
                ADD_FAILURE() << name << " at " << levels << " levels: no error";
            } catch (const ResourceError& error) {
                EXPECT_EQ(error.message(), message) << name;
            }
        }
    }
    EXPECT_EQ(toolkit->count("loadData"), 0);
    for (const auto& [name, xml] : practice::testing::deeply_nested_scores(bound)) {
        service.load_section(dir.write("nested.musicxml", xml), 2, 2);
        const std::string& excerpt = toolkit->data_seen.back();
        EXPECT_NE(excerpt.find("<measure number=\"2\">"), std::string::npos) << name;
        EXPECT_EQ(excerpt.find("number=\"1\""), std::string::npos) << name;
        EXPECT_EQ(excerpt.find("other-direction"), std::string::npos) << name;
    }
}

// The real host: what used to stop or kill it is now quick, and it survives.
TEST(ScoreInputRealHost, HostileScoresAreQuickAndTheHostSurvivesBadText) {
    const TempDir dir;
    auto host = std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch());
    VerovioScoreService service(host);
    const auto pid = host->host_pid();

    const auto repeats = dir.write("repeats.musicxml",
                                   one_measure("<attributes><divisions>1</divisions></attributes>" + NOTE +
                                               "<barline location=\"right\"><repeat direction=\"backward\" "
                                               "times=\"1000000000\"/></barline>"));
    EXPECT_EQ(service.load(repeats), 1);

    const auto latin1 = dir.write("latin1.musicxml", one_measure("<attributes><divisions>1</divisions></attributes>" +
                                                                 NOTE + "<direction><direction-type><words>caf\xE9"
                                                                        "</words></direction-type></direction>"));
    EXPECT_EQ(service.load(latin1), 1);
    EXPECT_THROW(host->loadFile(dir.path() / "caf\xE9.musicxml"), ResourceError);
    EXPECT_EQ(host->host_pid(), pid) << "the host was not restarted";
}

// The sonata's measures of each shape, their cue notes written in every
// way (typed or not, beamed or not, invisible or not), open and engrave
// 12/8 long (six quarters at 120 a minute): the library lays their cue
// notes out inside them, not hundreds of quarters on, also where a mark
// stands between the cue voice's forward and the written voice it leads to.
TEST(ScoreInputRealHost, CueNotesBehindABackupPastTheMeasureStartEngraveInsideTheirMeasure) {
    const TempDir dir;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    for (const test_support::CueWriting& writing : test_support::cue_writings()) {
        for (const auto& [shape, xml] :
             {std::pair{"the sonata's measure", test_support::sonata_cue_measure_score(writing)},
              std::pair{"written voice first", test_support::cue_notes_score(writing)},
              std::pair{"cue voice first", test_support::cue_voice_first_score(writing)},
              std::pair{"two long forwards", test_support::two_forwards_score(writing)}}) {
            const std::string what = std::string(shape) + ", " + test_support::cue_writing_name(writing);
            EXPECT_GE(service.load(dir.write("sonata.musicxml", xml)), 1) << what;
            const ScoreTimemap timemap = service.score_timemap();
            ASSERT_EQ(timemap.measure_events.size(), 2U) << what;
            EXPECT_EQ(timemap.measure_events[1].at("tstamp").get<double>(), 3000.0) << what;
            EXPECT_LT(timemap.note_timestamps.back(), 6000) << what;
        }
    }
}

// The timemap's times are whole milliseconds.
constexpr double ONSET_TOLERANCE_MS = 1.0;
constexpr double MS_PER_QUARTER = 500.0;  // the library's tempo without a mark

// A piano score of two measures of 4/4, one whole note on each staff, with
// `mark` (a direction or the like) before the first measure's notes.
std::string two_measures_with(const std::string& mark) {
    const std::string notes = "<note><pitch><step>C</step><octave>5</octave></pitch><duration>4</duration>"
                              "<type>whole</type><staff>1</staff></note><backup><duration>4</duration></backup>"
                              "<note><pitch><step>C</step><octave>3</octave></pitch><duration>4</duration>"
                              "<type>whole</type><staff>2</staff></note>";
    return "<score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
           "</score-part></part-list><part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions>"
           "<time><beats>4</beats><beat-type>4</beat-type></time><staves>2</staves></attributes>" +
           mark + notes + "</measure><measure number=\"2\">" + notes + "</measure></part></score-partwise>";
}

// Expects the library to start the second of two measures, with `mark` in
// the first, where the lesson does; returns the lesson.
MidiLesson expect_the_lessons_second_measure(VerovioScoreService& service, const TempDir& dir, const std::string& mark) {
    const auto path = dir.write("tempo.musicxml", two_measures_with(mark));
    EXPECT_NO_THROW(service.load(path)) << mark;
    const MidiLesson lesson = practice::MusicXmlLessonLoader().load(path);
    const ScoreTimemap timemap = service.score_timemap();
    EXPECT_EQ(timemap.measure_events.size(), 2U) << mark;
    EXPECT_EQ(lesson.measure_spans.size(), 2U) << mark;
    if (timemap.measure_events.size() == 2 && lesson.measure_spans.size() == 2) {
        EXPECT_NEAR(timemap.measure_events[1].at("tstamp").get<double>(), lesson.measure_spans.at(1).first * 1000.0,
                    ONSET_TOLERANCE_MS)
            << mark;
    }
    return lesson;
}

// A tempo the lesson reads as none is none for the library too: the library
// times the score by the lesson's tempos alone, and a tempo too large for its
// numbers left it no timemap at all.
TEST(ScoreInputRealHost, TemposTheLessonReadsAsNoneAreNoneForTheLibrary) {
    const TempDir dir;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    for (const char* tempo : {"1e39", "1E39", "1e1000", "inf", "nan", "0x10", "-60", "0", "-0.5",
                              "340000000000000000000000000000000000000", "60", "200.5"}) {
        for (const std::string& mark :
             {"<direction><direction-type><words>Allegro</words></direction-type><sound tempo=\"" +
                  std::string(tempo) + "\"/></direction>",
              "<sound tempo=\"" + std::string(tempo) + "\"/>"}) {
            expect_the_lessons_second_measure(service, dir, mark);
        }
    }
}

// One rule of a usable tempo for metronome marks too, in the lesson and for
// the library: a mark of none (0, 0.001, 1e39, "1e3", no number) costs only
// itself, the library reads every other as the lesson does (a dotted beat,
// "c. 100"), and of two marks at one place the one written last holds.
TEST(ScoreInputRealHost, MetronomeMarksTimeTheLibraryAsTheyTimeTheLesson) {
    const TempDir dir;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    const auto metronome = [](const std::string& content) {
        return "<direction><direction-type><metronome><beat-unit>quarter</beat-unit>" + content +
               "</metronome></direction-type></direction>";
    };
    const std::string adagio =
        "<direction><direction-type><words>Adagio misterioso</words></direction-type><sound tempo=\"71\"/></direction>";
    const std::pair<std::string, double> cases[] = {
        {metronome("<per-minute>60</per-minute>"), 4.0},
        {metronome("<beat-unit-dot/><per-minute>40</per-minute>"), 4.0},
        {metronome("<per-minute>c. 100</per-minute>"), 2.4},
        {metronome("<per-minute>abc 60</per-minute>"), 4.0},
        {metronome("<per-minute>1e39</per-minute>"), 2.0},
        {metronome("<per-minute>1e3</per-minute>"), 2.0},
        {metronome("<per-minute>0</per-minute>"), 2.0},
        {metronome("<per-minute>0.001</per-minute>"), 2.0},
        {metronome("<per-minute>-60</per-minute>"), 2.0},
        {metronome(""), 2.0},
        {adagio + metronome("<per-minute>63</per-minute>"), 240.0 / 63.0},
        {metronome("<per-minute>63</per-minute>") + adagio, 240.0 / 71.0},
        {metronome("<per-minute>1e39</per-minute>") + adagio, 240.0 / 71.0},
    };
    for (const auto& [mark, second_measure] : cases) {
        const MidiLesson lesson = expect_the_lessons_second_measure(service, dir, mark);
        EXPECT_NEAR(lesson.measure_spans.at(1).first, second_measure, 1e-9) << mark;
    }
    // A mark of a usable tempo is drawn as written, whatever the library is told to time it by.
    for (const std::string& mark : {metronome("<beat-unit-dot/><per-minute>40</per-minute>"),
                                    metronome("<per-minute>c. 100</per-minute>")}) {
        const std::string given =
            VerovioScoreService::_musicxml_with_page_breaks(dir.write("tempo.musicxml", two_measures_with(mark)),
                                                            std::nullopt);
        const std::string written = mark.substr(mark.find("<metronome>"), mark.find("</metronome>") - mark.find("<metronome>"));
        EXPECT_NE(given.find(written), std::string::npos) << mark;
    }
}

// A drawn text without the blanks around it (the page writes them as no-break spaces).
std::string without_blanks_around(std::string text) {
    static const std::string NO_BREAK_SPACE = "\xC2\xA0";
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string& blank : {std::string(" "), NO_BREAK_SPACE}) {
            while (text.starts_with(blank)) {
                text.erase(0, blank.size());
                trimmed = true;
            }
            while (text.ends_with(blank)) {
                text.erase(text.size() - blank.size());
                trimmed = true;
            }
        }
    }
    return text;
}

// The texts of the page's text elements, without the blanks around them,
// with the styles they are drawn in: "italic" or "bold" where a span or text
// around a text sets that style.
std::map<std::string, std::set<std::string>> drawn_texts(const std::string& svg) {
    pugi::xml_document page;
    EXPECT_TRUE(page.load_string(svg.c_str()));
    std::map<std::string, std::set<std::string>> texts;
    for (const pugi::xpath_node& found : page.select_nodes("//text()")) {
        const pugi::xml_node text = found.node();
        std::set<std::string>& styles = texts[without_blanks_around(text.value())];
        for (pugi::xml_node around = text.parent(); around; around = around.parent()) {
            if (std::string_view(around.attribute("font-style").value()) == "italic") {
                styles.insert("italic");
            }
            if (std::string_view(around.attribute("font-weight").value()) == "bold") {
                styles.insert("bold");
            }
        }
    }
    return texts;
}

// The lines of the page's text elements as the Qt renderer draws them: each
// span's text one after the other, the blanks at a span's ends dropped but
// where the span keeps them (xml:space), a no-break space read as a blank.
std::vector<std::string> drawn_lines(const std::string& svg) {
    pugi::xml_document page;
    EXPECT_TRUE(page.load_string(svg.c_str()));
    std::vector<std::string> lines;
    for (const pugi::xpath_node& found : page.select_nodes("//text")) {
        std::string line;
        for (const pugi::xpath_node& piece : found.node().select_nodes(".//text()")) {
            std::string text = piece.node().value();
            if (std::string_view(piece.parent().attribute("xml:space").value()) != "preserve") {
                text = without_blanks_around(text);
            }
            line += text;
        }
        static const std::string NO_BREAK_SPACE = "\xC2\xA0";
        for (std::size_t at = line.find(NO_BREAK_SPACE); at != std::string::npos; at = line.find(NO_BREAK_SPACE)) {
            line.replace(at, NO_BREAK_SPACE.size(), " ");
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Words an exporter styled with markup of its own ("<i>...</i>", "<b>...</b>",
// symbols, tags it has no style for) show on the page as they read, with no
// tag shown however the markup nests, overlaps or is left open, their blanks
// between styles kept, in the styles the markup names.
TEST(ScoreInputRealHost, StyleMarkupInWordsShowsAsTheWordsStyle) {
    const TempDir dir;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    using Drawn = std::map<std::string, std::set<std::string>>;
    const struct {
        std::string words;
        std::string line;
        Drawn shown;
    } cases[] = {
        {"&lt;i&gt;languendo e poco a poco rallentando.&lt;/i&gt;", "languendo e poco a poco rallentando.",
         {{"languendo e poco a poco rallentando.", {"italic"}}}},
        {"&lt;b&gt;Presto&lt;/b&gt; e &lt;i&gt;leggiero&lt;/i&gt;", "Presto e leggiero",
         {{"Presto", {"bold"}}, {"e", {}}, {"leggiero", {"italic"}}}},
        {"&lt;i&gt;&lt;sym&gt;dynamicPiano&lt;/sym&gt; dolce&lt;/i&gt;", "p dolce", {{"p dolce", {"italic"}}}},
        {"a &lt;i&gt;tempo", "a tempo", {{"a", {}}, {"tempo", {"italic"}}}},
        {"poco &lt;b&gt;rit.&lt;/b&gt; a tempo", "poco rit. a tempo", {{"poco", {}}, {"rit.", {"bold"}}}},
        {"D.S. &lt;sym&gt;segno&lt;/sym&gt; &lt;i&gt;al Fine&lt;/i&gt;", "D.S. segno al Fine",
         {{"D.S. segno", {}}, {"al Fine", {"italic"}}}},
        {"do&lt;b&gt;lce&lt;/b&gt;", "dolce", {{"do", {}}, {"lce", {"bold"}}}},
        {"&lt;b&gt;dolcee &lt;b&gt;cantabile", "dolcee cantabile", {{"dolcee cantabile", {"bold"}}}},
        {"&lt;i&gt;&lt;i&gt;&lt;i&gt;rit.", "rit.", {{"rit.", {"italic"}}}},
        {"&lt;sym&gt;segno&lt;/sym&gt; al coda", "segno al coda", {{"segno al coda", {}}}},
        {"&lt;i&gt;a &lt;b&gt;b&lt;/i&gt; c&lt;/b&gt;", "a b c", {{"a", {"italic"}}, {"b", {"italic", "bold"}}, {"c", {"bold"}}}},
        {"&lt;font face=\"Edwin\"/&gt;&lt;u&gt;sotto&lt;/u&gt; voce", "sotto voce", {{"sotto voce", {}}}},
        {"&lt;b&gt; &lt;/b&gt;&lt;i&gt;lento&lt;/i&gt;", "lento", {{"lento", {"italic"}}}},
    };
    for (const auto& [words, line, shown] : cases) {
        const std::string mark = "<direction placement=\"above\"><direction-type><words default-y=\"20\">" + words +
                                 "</words></direction-type><staff>1</staff></direction>";
        service.load(dir.write("words.musicxml", two_measures_with(mark)));
        const std::string svg = service.render_qt_svg(1);
        const std::vector<std::string> lines = drawn_lines(svg);
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << words << ": no line \"" << line << "\"";
        const Drawn drawn = drawn_texts(svg);
        for (const auto& [text, styles] : shown) {
            const auto found = drawn.find(text);
            ASSERT_NE(found, drawn.end()) << words << ": no text \"" << text << "\"";
            EXPECT_EQ(found->second, styles) << words << ": " << text;
        }
    }
}

// Chord symbols and analysis labels are drawn as the file displays them:
// a root by its own text where it has one (an analysis writes an empty one
// and the label as its kind's text), a function by its text, and nothing
// of what is not to be shown.
TEST(ScoreInputRealHost, HarmonyLabelsAreDrawnAsTheFileDisplaysThem) {
    // The library writes a chord symbol's flat as the music font's (U+EA64).
    const std::string CHORD_SYMBOL_FLAT = "\xEE\xA9\xA4";
    const TempDir dir;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    const auto harmony = [](const std::string& content, const std::string& attributes = "") {
        return "<harmony" + attributes + ">" + content + "</harmony>";
    };
    const std::pair<std::string, std::string> cases[] = {
        {harmony("<root><root-step text=\"\">C</root-step></root><kind text=\"#iii64\">none</kind>"), "#iii64"},
        {harmony("<root><root-step text=\"\">C</root-step></root><kind text=\"I|PAC}\">none</kind>"), "I|PAC}"},
        {harmony("<root><root-step text=\"\">C</root-step></root><kind text=\"V7/V\">none</kind>"), "V7/V"},
        {harmony("<root><root-step>A</root-step></root><kind text=\"(64)\">none</kind>"), "A(64)"},
        {harmony("<root><root-step text=\"V\">G</root-step><root-alter>-1</root-alter></root>"
                 "<kind text=\"7\">dominant</kind>"), "V" + CHORD_SYMBOL_FLAT + "7"},
        {harmony("<root><root-step>D</root-step><root-alter print-object=\"no\">-1</root-alter></root>"
                 "<kind text=\"m\">minor</kind>"), "Dm"},
        {harmony("<function>ii</function><kind text=\"7\">minor-seventh</kind>"), "ii7"},
        {harmony("<root><root-step>C</root-step></root><kind text=\"7\">dominant</kind><degree print-object=\"no\">"
                 "<degree-value>9</degree-value><degree-alter>0</degree-alter><degree-type>add</degree-type></degree>"),
         "C7"},
        {harmony("<root><root-step>F</root-step></root><kind>major</kind>", " print-object=\"no\"") +
             harmony("<root><root-step>E</root-step></root><kind text=\"\">major</kind>"),
         "E"},
    };
    for (const auto& [mark, label] : cases) {
        service.load(dir.write("harmony.musicxml", two_measures_with(mark)));
        const std::vector<std::string> lines = drawn_lines(service.render_qt_svg(1));
        const std::vector<std::string> labels(lines.begin() + 1, lines.end());  // after the part's name
        EXPECT_EQ(labels, std::vector<std::string>{label}) << mark;
    }
}

// Words the library would set on one line at one place (an epigraph in
// several languages, each at the same height) are stacked, a line of its
// own each, and a text of several lines is drawn a line under another.
TEST(ScoreInputRealHost, WordsAtOnePlaceAndLinesOfWordsAreDrawnApart) {
    const TempDir dir;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    const std::vector<std::string> epigraph{"Je vous appelle \xC3\xA0 la vie", "I call you to life",
                                            "Ich rufe euch ins Leben"};
    std::string marks;
    for (const std::string& line : epigraph) {
        marks += "<direction placement=\"above\"><direction-type><words default-y=\"40\" relative-y=\"10\">" + line +
                 "</words></direction-type><staff>1</staff></direction>";
    }
    const std::string lines = "<direction placement=\"above\"><direction-type><words default-y=\"60\">one\ntwo\nthree"
                              "</words></direction-type><staff>1</staff></direction>";
    for (const auto& [mark, texts] : {std::pair{marks, epigraph}, std::pair{lines, std::vector<std::string>{"one", "two", "three"}}}) {
        service.load(dir.write("epigraph.musicxml", two_measures_with(mark)));
        pugi::xml_document page;
        ASSERT_TRUE(page.load_string(service.render_qt_svg(1).c_str()));
        std::set<std::string> heights;
        for (const std::string& text : texts) {
            const std::string path = "//text[.//text()='" + text + "']";
            const pugi::xpath_node drawn = page.select_node(path.c_str());
            ASSERT_TRUE(drawn) << text;
            heights.insert(drawn.node().attribute("y").value());
        }
        EXPECT_EQ(heights.size(), texts.size()) << texts.front();
    }
}

// Each written note's measure and pitch, with an id the library keeps, in a
// score document of one part.
// A grace note and the note it leads to (with its chord) are timed apart:
// the library plays the grace note on the beat and the note after it.
struct WrittenNote {
    std::size_t measure;
    int pitch;
    bool timed_apart;
};

// A rest's place among the written notes.
constexpr int NO_PITCH = -1;

int midi_pitch(const pugi::xml_node& pitch) {
    static const std::map<char, int> steps{{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5}, {'G', 7}, {'A', 9}, {'B', 11}};
    return 12 * (pitch.child("octave").text().as_int() + 1) + steps.at(pitch.child_value("step")[0]) +
           pitch.child("alter").text().as_int();
}

std::vector<WrittenNote> name_notes(pugi::xml_document& document) {
    std::vector<WrittenNote> notes;
    std::size_t measure = 0;
    for (pugi::xml_node written : document.child("score-partwise").child("part").children("measure")) {
        written.append_attribute("id").set_value(("m" + std::to_string(measure)).c_str());
        // Grace notes lead into their voice's next note, whatever comes between.
        std::map<std::string, bool> after_grace;
        bool led_by_grace = false;
        // The engraving names each note by its number in the document.
        for (pugi::xml_node note : written.children("note")) {
            const bool grace = static_cast<bool>(note.child("grace"));
            bool& voice_after_grace = after_grace[note.child_value("voice")];
            if (!grace && !note.child("chord")) {
                led_by_grace = voice_after_grace;
            }
            voice_after_grace = grace || (voice_after_grace && note.child("chord"));
            const pugi::xml_node pitch = note.child("pitch");
            notes.push_back({measure, pitch ? midi_pitch(pitch) : NO_PITCH, grace || led_by_grace});
        }
        ++measure;
    }
    return notes;
}

// Engraves `xml` with the real library and compares, measure by measure and
// pitch by pitch, where the library times each note it places (grace notes
// aside, which both time in their own ways) with where the lesson starts it,
// from each measure's start. `compared` picks the pitches to compare.
template <typename Compared>
std::size_t expect_engraved_onsets_as_the_lessons(const std::string& xml, double tolerance_ms, Compared compared,
                                                  const std::string& what) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << what;
    const std::vector<WrittenNote> written = name_notes(document);
    std::ostringstream named;
    document.save(named);
    const TempDir dir;
    const auto path = dir.write("random.musicxml", named.str());
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    EXPECT_NO_THROW(service.load(path)) << what;
    const ScoreTimemap timemap = service.score_timemap();
    const MidiLesson lesson = practice::MusicXmlLessonLoader().load(path);

    std::map<std::pair<std::size_t, int>, std::vector<double>> engraved;
    std::map<std::pair<std::size_t, int>, std::vector<double>> lessons;
    std::set<std::pair<std::size_t, int>> apart;
    for (const WrittenNote& note : written) {
        if (note.timed_apart) {
            apart.insert({note.measure, note.pitch});
        }
    }
    // A measure the library gives no time has no start of its own.
    std::map<std::size_t, double> measure_starts;
    for (const Json& entry : timemap.measure_events) {
        measure_starts[std::stoul(entry.at("measureOn").get<std::string>().substr(1))] = entry.at("tstamp").get<double>();
    }
    for (const Json& entry : timemap.timemap) {
        for (const Json& id : entry.value("on", Json::array())) {
            const WrittenNote& note = written.at(static_cast<std::size_t>(written_note_of(id.get<std::string>()).value()));
            const auto start = measure_starts.find(note.measure);
            if (start != measure_starts.end()) {
                engraved[{note.measure, note.pitch}].push_back(entry.at("tstamp").get<double>() -
                                                               start->second);
            }
        }
    }
    for (const NoteEvent& note : lesson.notes) {
        for (const auto& [measure, span] : lesson.measure_spans) {
            if (note.started_at >= span.first && note.started_at < span.second) {
                lessons[{static_cast<std::size_t>(measure), note.pitch}].push_back(
                    (note.started_at - span.first) * 1000.0);
            }
        }
    }
    std::size_t checked = 0;
    for (auto& [key, onsets] : engraved) {
        const std::vector<double>& expected = lessons[key];
        if (apart.contains(key) || !compared(key.second) || expected.empty()) {
            continue;  // the lesson leaves out a left-hand note the right hand doubles
        }
        for (const double onset : onsets) {
            const auto nearest = std::ranges::min_element(
                expected, [&](double a, double b) { return std::abs(a - onset) < std::abs(b - onset); });
            EXPECT_NEAR(onset, *nearest, tolerance_ms) << what << ", measure " << key.first + 1 << ", pitch " << key.second;
            ++checked;
        }
    }
    return checked;
}

// The sonata's measures with two long forwards engrave and time their voices
// where the lesson starts them. The library fills silence only in whole note
// values down to a 128th at 480 divisions, so a gap of other length is
// rounded to the nearest; its cue notes are timed by their written values,
// which their durations do not match, and are left out of the comparison.
TEST(ScoreInputRealHost, TheSonatasMeasuresWithTwoLongForwardsEngraveWithTheLessonsTiming) {
    const double rounding_ms = MS_PER_QUARTER / 32.0 / 2.0 + ONSET_TOLERANCE_MS;
    const auto outside_the_cue_voice = [](int pitch) { return pitch < 79; };  // below the first cue note, G5
    for (const auto& [what, xml] : {std::pair{"two long forwards", test_support::two_forwards_score()},
                                    std::pair{"one long forward", test_support::cue_notes_score()},
                                    std::pair{"cue voice first", test_support::cue_voice_first_score()}}) {
        EXPECT_GT(expect_engraved_onsets_as_the_lessons(xml, rounding_ms, outside_the_cue_voice, what), 0U);
    }
}

// Real scores' voices written over themselves, cue notes whose durations are
// not their types and triplets without a tuplet engrave where the lesson
// starts their notes, and the arpeggio of one voice across both staves as
// written: the text the library gets mends only the measures it must.
TEST(ScoreInputRealHost, VoicesWrittenOverThemselvesEngraveWithTheLessonsTiming) {
    EXPECT_GT(
        expect_engraved_onsets_as_the_lessons(
            test_support::written_over_score(), ONSET_TOLERANCE_MS, [](int) { return true; }, "written over"),
        0U);
}

// Random measures of the sonata's shape (12/8 at 480 divisions, cue notes
// lasting other than their written values): a cue voice behind a backup far
// past the measure's start (a quarter to over a thousand quarters), one to
// four invisible cue notes, a forward that lands far before the start, at it
// or inside the measure (more cue notes there, then a backup to the start),
// and the written voices: voice 1 where the forward landed, or before the
// cue voice, and voice 5 on staff 2, after a backup to the start where the
// position is past it. A dynamic, words or a harmony stand between any two
// of these now and then. Every measure is inside the bounds, and the library
// lays it out no more than a written measure longer than the lesson reads it
// (the cue notes timed by their written values), not hundreds of quarters.
class CueVoiceMeasures {
public:
    explicit CueVoiceMeasures(unsigned seed) : random_(seed) {}

    std::string measure() {
        position_ = 0;
        std::string xml;
        const bool written_first = pick(0, 3) == 0;
        if (written_first) {
            xml += upper_voice() + marks();
        }
        xml += move("backup", position_ + pick(DIVISIONS, FARTHEST_BACKUP)) + marks();
        xml += cue_notes(pick(1, 4)) + marks();
        const int landing = pick(0, 2);
        const std::int64_t target = landing == 0 ? -pick(DIVISIONS / 8, 3 * DIVISIONS)
                                    : landing == 1 ? 0
                                                   : pick(1, MEASURE_DIVISIONS / 2);
        xml += move("forward", target - position_) + marks();
        if (position_ > 0) {
            xml += cue_notes(pick(1, 4)) + move("backup", position_) + marks();
        }
        if (!written_first) {
            xml += upper_voice() + move("backup", position_) + marks();
        } else if (position_ > 0) {
            xml += move("backup", position_);
        }
        return xml + lower_voice();
    }

    static constexpr int DIVISIONS = 480;
    // Diatonic steps counted from C0: the cue notes' from G5 up, the written
    // voices' from C4 and C3.
    static constexpr int CUE_STEP = 5 * 7 + 4;

private:
    static constexpr int MEASURE_DIVISIONS = 12 * DIVISIONS / 2;
    static constexpr std::int64_t FARTHEST_BACKUP = 700000;

    std::int64_t pick(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }

    std::string move(const char* name, std::int64_t duration) {
        position_ += std::string_view(name) == "forward" ? duration : -duration;
        return std::string("<") + name + "><duration>" + std::to_string(duration) + "</duration></" + name + ">";
    }

    std::string marks() {
        static const std::string MARKS[] = {
            "<direction placement=\"below\"><direction-type><dynamics><p/></dynamics></direction-type>"
            "<staff>1</staff></direction>",
            "<direction><direction-type><words>dolce</words></direction-type><staff>1</staff></direction>",
            "<harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>"};
        return pick(0, 2) == 0 ? MARKS[pick(0, 2)] : "";
    }

    std::string note(int pitch, std::int64_t duration, int voice, int staff, const std::string& type,
                     const std::string& lead = "", const std::string& attributes = "") {
        static const char* const STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
        position_ += lead.find("<chord/>") == std::string::npos ? duration : 0;
        return "<note" + attributes + ">" + lead + "<pitch><step>" + STEPS[pitch % 7] + "</step><octave>" +
               std::to_string(pitch / 7) + "</octave></pitch><duration>" + std::to_string(duration) +
               "</duration><voice>" + std::to_string(voice) + "</voice><type>" + type.substr(0, type.find('.')) +
               "</type>" + (type.ends_with('.') ? "<dot/>" : "") + "<staff>" + std::to_string(staff) + "</staff></note>";
    }

    // Cue notes of 32nds and 64ths written a few divisions longer or shorter.
    std::string cue_notes(std::int64_t count) {
        static const std::pair<int, const char*> VALUES[] = {{69, "32nd"}, {80, "32nd"}, {40, "64th"}};
        std::string xml;
        for (std::int64_t index = 0; index < count; ++index) {
            const auto& [duration, type] = VALUES[pick(0, 2)];
            xml += note(CUE_STEP + static_cast<int>(pick(0, 13)), duration, 2, 1, type, "<cue/>",
                        pick(0, 1) == 0 ? " print-object=\"no\"" : "");
        }
        return xml;
    }

    // Voice 1 in four dotted quarters or twelve eighths.
    std::string upper_voice() {
        const bool eighths = pick(0, 1) == 0;
        std::string xml;
        for (int index = 0; index < (eighths ? 12 : 4); ++index) {
            xml += note(UPPER_STEP + static_cast<int>(pick(0, 6)), eighths ? DIVISIONS / 2 : 3 * DIVISIONS / 2, 1, 1,
                        eighths ? "eighth" : "quarter.");
        }
        return xml;
    }

    // Voice 5 in two dotted halves of two-note chords.
    std::string lower_voice() {
        std::string xml;
        for (int index = 0; index < 2; ++index) {
            const int root = LOWER_STEP + static_cast<int>(pick(0, 4));
            xml += note(root, 3 * DIVISIONS, 5, 2, "half.") + note(root + 2, 3 * DIVISIONS, 5, 2, "half.", "<chord/>");
        }
        return xml;
    }

    static constexpr int UPPER_STEP = 4 * 7;
    static constexpr int LOWER_STEP = 3 * 7;

    std::mt19937 random_;
    std::int64_t position_ = 0;
};

TEST(ScoreInputRealHost, CueVoicesFarBeforeTheMeasureStartEngraveInsideTheirMeasures) {
    constexpr unsigned SEED = 20261225;
    constexpr int SCORES = 6;
    constexpr int MEASURES_PER_SCORE = 12;
    // A 12/8 measure at the library's tempo without a mark.
    constexpr double WRITTEN_MEASURE_MS = 6 * MS_PER_QUARTER;
    CueVoiceMeasures measures(SEED);
    const TempDir dir;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    for (int score = 0; score < SCORES; ++score) {
        std::string part;
        for (int measure = 1; measure <= MEASURES_PER_SCORE; ++measure) {
            const std::string head = measure > 1 ? ""
                                                 : "<attributes><divisions>" +
                                                       std::to_string(CueVoiceMeasures::DIVISIONS) +
                                                       "</divisions><time><beats>12</beats><beat-type>8</beat-type>"
                                                       "</time><staves>2</staves></attributes>";
            part += "<measure number=\"" + std::to_string(measure) + "\">" + head + measures.measure() + "</measure>";
        }
        const std::string xml = "<score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>Piano"
                                "</part-name></score-part></part-list><part id=\"P1\">" + part + "</part></score-partwise>";
        const std::string what = "score " + std::to_string(score + 1);
        const auto path = dir.write("cue-voices.musicxml", xml);
        ASSERT_NO_THROW(service.load(path)) << what;
        const MidiLesson lesson = practice::MusicXmlLessonLoader().load(path);
        const ScoreTimemap timemap = service.score_timemap();
        ASSERT_EQ(timemap.measure_events.size(), lesson.measure_spans.size()) << what;
        auto span = lesson.measure_spans.begin();
        for (std::size_t measure = 0; measure + 1 < timemap.measure_events.size(); ++measure, ++span) {
            const double engraved = timemap.measure_events[measure + 1].at("tstamp").get<double>() -
                                    timemap.measure_events[measure].at("tstamp").get<double>();
            const double read = (span->second.second - span->second.first) * 1000.0;
            EXPECT_LE(engraved, read + WRITTEN_MEASURE_MS) << what << ", measure " << measure + 1;
        }
    }
}

// Random measures (4/4 at 16 divisions, every note's written value matching
// its duration): runs of notes, cue notes, chords and grace notes in voices
// of both staves, between backups past the measure's start or inside it and
// forwards before and after it. A voice comes back after a backup only where
// it has not begun its last note yet, as real scores write a voice over
// itself (a held note under moving ones, cue notes each longer than its
// step). Every measure engraves, and the library times every note it places
// where the lesson starts it.
class RandomMeasures {
public:
    explicit RandomMeasures(unsigned seed) : random_(seed) {}

    std::string measure() {
        pitches_.clear();
        for (int pitch = LOWEST_PITCH; pitch < LOWEST_PITCH + PITCHES; ++pitch) {
            pitches_.push_back(pitch);
        }
        std::ranges::shuffle(pitches_, random_);
        lesson_ = practice::musicxml::MeasurePositions<int>{};
        voice_.clear();
        last_starts_.clear();
        backed_up_ = true;
        std::string xml;
        const int steps = pick(3, 9);
        for (int step = 0; step < steps; ++step) {
            const int kind = pick(0, 3);
            if (kind <= 1) {
                xml += run();
            } else if (kind == 2) {
                xml += backup();
            } else {
                const int length = pick(1, 40);
                lesson_.forward(length);
                xml += "<forward><duration>" + std::to_string(length) + "</duration></forward>";
            }
        }
        return xml;
    }

    static constexpr int DIVISIONS = 16;

private:
    static constexpr int LOWEST_PITCH = 36;
    static constexpr int PITCHES = 60;
    static constexpr int MOST_NOTES = 48;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string backup() {
        const int position = lesson_.position();
        const bool past_start = pick(0, 1) == 0 || position <= 0;
        const int length = past_start ? std::max(position, 0) + pick(1, 600) : pick(1, position);
        lesson_.backup(length);
        backed_up_ = true;
        return "<backup><duration>" + std::to_string(length) + "</duration></backup>";
    }

    // Where the lesson starts the next note of a voice, if the voice has not
    // begun its last note there yet.
    std::optional<int> next_start(const std::string& voice, int length, bool grace) {
        practice::musicxml::MeasurePositions<int> placed = lesson_;
        const int start = placed.place_note(practice::musicxml::VoiceKey::of(voice), length, {false, grace});
        const auto last = last_starts_.find(voice);
        if (last != last_starts_.end() && start <= last->second) {
            return std::nullopt;
        }
        lesson_ = placed;
        last_starts_[voice] = start;
        return start;
    }

    std::string run() {
        static const std::vector<std::pair<int, std::string>> values{
            {1, "64th"}, {2, "32nd"}, {3, "32nd."}, {4, "16th"}, {6, "16th."}, {8, "eighth"},
            {12, "eighth."}, {16, "quarter"}, {24, "quarter."}, {32, "half"}};
        // A voice keeps to one staff and every note names its voice: the
        // library lays a voice written on two staves out as one, and a note
        // without a voice among others in a voice of their own.
        static const std::vector<std::string> voices{"1", "2", "3", "5", "6"};
        const std::size_t chosen = static_cast<std::size_t>(pick(0, 4));
        const std::string voice = voices[chosen];
        const int staff = chosen < 3 ? 1 : 2;
        // Another voice begins after a backup, as engraving programs write it.
        std::string xml = voice != voice_ && !backed_up_ ? backup() : "";
        voice_ = voice;
        backed_up_ = false;
        for (int note = pick(1, 4); note > 0 && pitches_.size() > PITCHES - MOST_NOTES; --note) {
            const auto& [length, type] = values[static_cast<std::size_t>(pick(0, 9))];
            if (pick(0, 9) == 0 && next_start(voice, 0, true)) {
                xml += written_note("<grace/>", "", staff, voice, "eighth");
            }
            if (!next_start(voice, length, false)) {
                break;
            }
            const std::string lead = pick(0, 6) == 0 ? "<cue/>" : "";
            xml += written_note(lead, std::to_string(length), staff, voice, type);
            for (int chord = pick(0, 4) == 0 ? pick(1, 2) : 0; chord > 0; --chord) {
                xml += written_note("<chord/>" + lead, std::to_string(length), staff, voice, type);
            }
        }
        return xml;
    }

    std::string written_note(const std::string& lead, const std::string& duration, int staff, const std::string& voice,
                             const std::string& type) {
        static const char* const names[] = {"C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"};
        static const int alters[] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
        const int pitch = pitches_.back();
        pitches_.pop_back();
        return "<note>" + lead + "<pitch><step>" + names[pitch % 12] + "</step><alter>" +
               std::to_string(alters[pitch % 12]) + "</alter><octave>" + std::to_string(pitch / 12 - 1) +
               "</octave></pitch>" + (duration.empty() ? "" : "<duration>" + duration + "</duration>") +
               (voice.empty() ? "" : "<voice>" + voice + "</voice>") + "<type>" + type.substr(0, type.find('.')) + "</type>" + (type.ends_with('.') ? "<dot/>" : "") + "<staff>" +
               std::to_string(staff) + "</staff></note>";
    }

    std::mt19937 random_;
    std::vector<int> pitches_;
    practice::musicxml::MeasurePositions<int> lesson_;
    std::string voice_;
    // Where the lesson starts each voice's last note.
    std::map<std::string, int> last_starts_;
    bool backed_up_ = true;
};

// A piano score of `count` random measures; with `repeats`, every
// REPEATED_EVERY measures a section played twice.
std::string random_score(RandomMeasures& measures, int count, bool repeats) {
    constexpr int REPEATED_EVERY = 8;
    constexpr int REPEATED_MEASURES = 3;
    std::string part;
    for (int measure = 1; measure <= count; ++measure) {
        std::string head =
            measure > 1 ? ""
                        : "<attributes><divisions>" + std::to_string(RandomMeasures::DIVISIONS) +
                              "</divisions><time><beats>4</beats><beat-type>4</beat-type></time><staves>2</staves>"
                              "<clef number=\"1\"><sign>G</sign><line>2</line></clef><clef number=\"2\"><sign>F"
                              "</sign><line>4</line></clef></attributes>";
        std::string tail;
        if (repeats && measure % REPEATED_EVERY == 1) {
            head = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>" + head;
        }
        if (repeats && measure % REPEATED_EVERY == REPEATED_MEASURES) {
            tail = "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
        }
        part += "<measure number=\"" + std::to_string(measure) + "\">" + head + measures.measure() + tail + "</measure>";
    }
    return "<score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>Piano"
           "</part-name></score-part></part-list><part id=\"P1\">" + part + "</part></score-partwise>";
}

TEST(ScoreInputRealHost, RandomMeasuresEngraveWithTheLessonsOnsets) {
    constexpr unsigned SEED = 20261219;
    constexpr int SCORES = 6;
    constexpr int MEASURES_PER_SCORE = 50;
    RandomMeasures measures(SEED);
    for (int score = 0; score < SCORES; ++score) {
        EXPECT_GT(expect_engraved_onsets_as_the_lessons(random_score(measures, MEASURES_PER_SCORE, false),
                                                         ONSET_TOLERANCE_MS, [](int) { return true; },
                                                         "score " + std::to_string(score + 1)),
                  0U);
    }
}

// However the library times the measures, at every lesson note's onset the
// cursor stands on a written note of its pitch: in generated mixes of
// chords, grace notes, voices, tuplets and repeats. A note the lesson starts
// with another written elsewhere (grace notes before a score's first beat
// sound with their principal) has the cursor on that other note's column.
TEST(ScoreInputRealHost, TheCursorStandsOnEveryNoteOfGeneratedMixes) {
    constexpr std::uint64_t FIRST_SEED = 20261225;
    // Mixes are drawn until this many are played, from at most MAX_SEEDS.
    constexpr int PLAYED_MIXES = 3;
    constexpr std::uint64_t MAX_SEEDS = 16;
    constexpr std::size_t REPETITIONS = 2;
    const TempDir dir;
    int played = 0;
    for (std::uint64_t seed = FIRST_SEED; seed < FIRST_SEED + MAX_SEEDS && played < PLAYED_MIXES; ++seed) {
        const test_support::MixedShape shape = test_support::lighter(test_support::draw_mixed_shape(seed));
        const std::size_t repetitions =
            std::min(REPETITIONS, test_support::MixedScore::fitted(shape, dir.path()).repetitions);
        if (repetitions == 0) {
            continue;
        }
        const test_support::MixedScore score(shape, repetitions, dir.path() / "mixed.musicxml");
        const corpus::Json report = corpus::report_score(score.path(), {});
        if (!report.contains("cursor") || report["cursor"]["checked"].get<int>() == 0) {
            continue;  // a mix that plays nothing
        }
        ++played;
        const corpus::Json& cursor = report["cursor"];
        EXPECT_EQ(cursor["off"].get<int>() - cursor["off_with_others"].get<int>(), 0)
            << shape.describe() << ": " << cursor.dump();
    }
    EXPECT_EQ(played, PLAYED_MIXES);
}

}  // namespace
}  // namespace cantaro::score

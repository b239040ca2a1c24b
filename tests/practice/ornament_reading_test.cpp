/*
 * Builds small MusicXML scores as text, writes them to a temporary directory and compares what
 * `musicxml_ornaments` returns with an expected map. Its keys hold the hand, the measure number,
 * the MIDI pitch and the count of earlier notes that share those three; its values name the
 * ornament. The string helpers nest, from note to measure to score, and the fixture stores the
 * result and reads it back. The tests go from the choice of ornament through each part of the key
 * to damaged, deeply nested and compressed files.
 */
#include "practice/musicxml/ornaments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/midi_file_builder.hpp"
#include "practice/musicxml/xml_nesting.hpp"

namespace cantaro::practice {
namespace {

using testing::TemporaryDirectory;

// The constructor lets tests write a note as a short braced list. Arguments go by position, so a
// staff without markup needs an empty string before it: `{"C", 4, "", "2"}`. An empty staff or
// alteration leaves its element out of the XML.
struct Note {
    Note(std::string step, int octave, std::string extra = "", std::string staff = "", std::string alter = "")
        : step(std::move(step)), octave(octave), extra(std::move(extra)), staff(std::move(staff)),
          alter(std::move(alter)) {}

    std::string step;
    int octave;
    std::string extra;  // markup inside <note> after the pitch
    std::string staff;
    std::string alter;
};

// Text goes in without escaping, which lets tests pass markup, blanks or invalid values. Since
// `extra` is appended last, even a `<chord/>` lands behind the pitch and duration.
std::string note_xml(const Note& note) {
    std::string xml = "<note><pitch><step>" + note.step + "</step>";
    if (!note.alter.empty()) {
        xml += "<alter>" + note.alter + "</alter>";
    }
    xml += "<octave>" + std::to_string(note.octave) + "</octave></pitch><duration>1</duration>";
    if (!note.staff.empty()) {
        xml += "<staff>" + note.staff + "</staff>";
    }
    return xml + note.extra + "</note>";
}

// The attribute is passed whole with its leading blank, such as ` number="3"`; an empty string
// gives a measure without a number.
std::string measure_xml(const std::string& number_attribute, const std::vector<Note>& notes) {
    std::string xml = "<measure" + number_attribute + ">";
    for (const auto& note : notes) {
        xml += note_xml(note);
    }
    return xml + "</measure>";
}

// There is one part, and its name matters to the result: it decides the hand of notes that have no
// staff.
std::string score_xml(const std::string& measures, const std::string& part_name = "Piano") {
    return "<?xml version=\"1.0\"?><score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>" +
           part_name + "</part-name></score-part></part-list><part id=\"P1\">" + measures +
           "</part></score-partwise>";
}

std::string ornaments(const std::string& inner) { return "<notations><ornaments>" + inner + "</ornaments></notations>"; }

// This opens a `<notations>` element of its own. Joined with `ornaments`, it gives a note two of
// them, so the reader has to bring together marks from both.
std::string fingerings(const std::vector<std::string>& fingers) {
    std::string xml = "<notations><technical>";
    for (const auto& finger : fingers) {
        xml += "<fingering>" + finger + "</fingering>";
    }
    return xml + "</technical></notations>";
}

// The leading colons are needed because a plain `testing` would find this project's own namespace,
// not GoogleTest. The directory is a member, so the files written by a test remain until its
// fixture is destroyed.
class OrnamentReadingTest : public ::testing::Test {
protected:
    // Several tests call this repeatedly under the default name, so a write has to replace the
    // previous score.
    OrnamentMap read(const std::string& xml, const std::string& name = "score.musicxml") {
        return musicxml_ornaments(directory_.write(name, xml));
    }

    OrnamentMap read_one_measure(const std::vector<Note>& notes, const std::string& part_name = "Piano") {
        return read(score_xml(measure_xml(" number=\"1\"", notes), part_name));
    }

    std::filesystem::path write_archive(const std::string& name,
                                        const std::vector<std::pair<std::string, std::string>>& members) {
        const auto path = directory_.path() / name;
        // The qualifier picks the shared helper; without it the name would find this method
        // itself.
        testing::write_archive(path, members);
        return path;
    }

    TemporaryDirectory directory_;
};

// An empty argument gives a valid container that names no score.
std::string container(const std::string& rootfile) {
    return "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>" +
           rootfile + "</rootfiles></container>";
}

// All five fingers 1 4 3 2 1 make a turn chromatic, and blanks around a finger do not matter. Four
// of them leave a plain turn. C4 is pitch (4 + 1) * 12 = 60, and the final 0 in the key says that
// no such note came before.
TEST_F(OrnamentReadingTest, TurnsAreChromaticOnlyWithTheFullFingering) {
    const std::string turn = ornaments("<turn/>");
    EXPECT_EQ(read_one_measure({{"C", 4, turn + fingerings({"1", "4", "3", "2", "1"})}}),
              (OrnamentMap{{{"right", 1, 60, 0}, "chromatic_turn"}}));
    EXPECT_EQ(read_one_measure({{"C", 4, turn + fingerings({" 1 ", "4", "3", "2", "1"})}}),
              (OrnamentMap{{{"right", 1, 60, 0}, "chromatic_turn"}}));
    EXPECT_EQ(read_one_measure({{"C", 4, turn + fingerings({"1", "4", "3", "2"})}}),
              (OrnamentMap{{{"right", 1, 60, 0}, "turn"}}));
}

TEST_F(OrnamentReadingTest, FirstRecognisedOrnamentWins) {
    struct Case {
        std::string markup;
        std::optional<std::string> kind;
    };
    // Rank counts here, not the order in the document: a turn beats the trill mark written before
    // it, and the start of a wavy line turns a trill into a long one. The stop of a wavy line
    // alone gives nothing, nor do the marks in the last case.
    const std::vector<Case> cases{
        {ornaments("<trill-mark/><turn/>"), "turn"},
        {ornaments("<inverted-mordent/>"), "inverted_mordent"},
        {ornaments("<trill-mark/><wavy-line type=\"start\"/>"), "long_trill"},
        {ornaments("<trill-mark/>"), "trill"},
        {ornaments("<wavy-line type=\"stop\"/>"), std::nullopt},
        {ornaments("<mordent/><inverted-turn/><delayed-turn/><shake/>"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = read_one_measure({{"E", 5, c.markup}});
        if (c.kind) {
            EXPECT_EQ(result, (OrnamentMap{{{"right", 1, 76, 0}, *c.kind}})) << c.markup;
        } else {
            // A note without a recognised mark gets no entry at all, not an entry with an empty
            // name.
            EXPECT_TRUE(result.empty()) << c.markup;
        }
    }
}

// Notes without a mark count too, and so do chord notes. In the first measure the plain C4 is
// occurrence 0, the C4 on staff 2 belongs to the left hand, and the marked one becomes 1. The
// second measure has the same number 3, so its count goes on to 2 and does not restart.
TEST_F(OrnamentReadingTest, OccurrencesCountEarlierNotesOfTheSameHandMeasureAndPitch) {
    const auto mordent = ornaments("<inverted-mordent/>");
    const auto xml = score_xml(measure_xml(" number=\"3\"", {{"C", 4}, {"C", 4, "", "2"}, {"D", 4},
                                                            {"C", 4, "<chord/>" + mordent}}) +
                               measure_xml(" number=\"3\"", {{"C", 4, mordent}}));
    EXPECT_EQ(read(xml), (OrnamentMap{{{"right", 3, 60, 1}, "inverted_mordent"},
                                      {{"right", 3, 60, 2}, "inverted_mordent"}}));
}

// An explicit staff outranks the part name: staff 1 is the right hand even in a part called "Left
// Hand", and staff 2 is the left even in "Piano". Without a staff the name decides, and a name
// that does not speak of the left gives the right hand.
TEST_F(OrnamentReadingTest, HandsComeFromTheStaffThenThePartName) {
    const auto trill = ornaments("<trill-mark/>");
    EXPECT_EQ(read_one_measure({{"G", 3, trill}}, "Left Hand"), (OrnamentMap{{{"left", 1, 55, 0}, "trill"}}));
    EXPECT_EQ(read_one_measure({{"G", 3, trill, "1"}}, "Left Hand"), (OrnamentMap{{{"right", 1, 55, 0}, "trill"}}));
    EXPECT_EQ(read_one_measure({{"G", 3, trill, "2"}}, "Piano"), (OrnamentMap{{{"left", 1, 55, 0}, "trill"}}));
    EXPECT_EQ(read_one_measure({{"G", 3, trill}}, "Piano"), (OrnamentMap{{{"right", 1, 55, 0}, "trill"}}));
}

// The measure "12a" contributes neither entries nor counts. The one without a number reads as
// measure 1 although it comes second, and its plain C4 makes the marked one occurrence 1. Blanks
// and a leading plus sign are accepted, so " -2 " and "+7" give -2 and 7.
TEST_F(OrnamentReadingTest, MeasureNumbersThatAreNotIntegersSkipTheWholeMeasure) {
    const auto trill = ornaments("<trill-mark/>");
    const auto xml = score_xml(measure_xml(" number=\"12a\"", {{"C", 4, trill}}) +
                               measure_xml("", {{"C", 4}, {"C", 4, trill}}) +
                               measure_xml(" number=\" -2 \"", {{"C", 4, trill}}) +
                               measure_xml(" number=\"+7\"", {{"C", 4, trill}}));
    EXPECT_EQ(read(xml), (OrnamentMap{{{"right", 1, 60, 1}, "trill"},
                                      {{"right", -2, 60, 0}, "trill"},
                                      {{"right", 7, 60, 0}, "trill"}}));
}

// The alteration is rounded by itself before it is added. For A4, which is 69, an alteration of
// 0.5 becomes 0 and gives 69, and 1.5 becomes 2 and gives 71. Rounding the sums 69.5 and 70.5 to
// even would give 70 both times. B3 raised by one crosses into the next octave, 59 + 1 = 60, and C
// in octave -1 is the lowest pitch, 0.
TEST_F(OrnamentReadingTest, AlterationsRoundHalfToEven) {
    const auto trill = ornaments("<trill-mark/>");
    const std::vector<std::pair<Note, int>> cases{
        {{"B", 3, trill, "", "1"}, 60},   {{"A", 4, trill, "", "0.5"}, 69}, {{"A", 4, trill, "", "1.5"}, 71},
        {{"A", 4, trill, "", "-0.5"}, 69}, {{"A", 4, trill, "", "-1"}, 68}, {{"C", -1, trill}, 0},
    };
    for (const auto& [note, midi] : cases) {
        EXPECT_EQ(read_one_measure({note}), (OrnamentMap{{{"right", 1, midi, 0}, "trill"}})) << note.alter;
    }
}

// The unpitched note is displayed at C4, the same place as the real note after it. Had it been
// counted, the turn would be occurrence 1 instead of 0.
TEST_F(OrnamentReadingTest, RestsAndUnpitchedNotesAreNotCounted) {
    const auto xml = score_xml("<measure number=\"1\"><note><rest/><duration>1</duration></note>"
                               "<note><unpitched><display-step>C</display-step><display-octave>4</display-octave>"
                               "</unpitched><duration>1</duration></note>" +
                               note_xml({"C", 4, ornaments("<turn/>")}) + "</measure>");
    EXPECT_EQ(read(xml), (OrnamentMap{{{"right", 1, 60, 0}, "turn"}}));
}

// Elements are matched by their local name, whatever the prefix. The part name is written "Left
// hand" with a small h here, and still selects the left hand.
TEST_F(OrnamentReadingTest, NamespacedDocumentReadsLikeAPlainOne) {
    const std::string xml =
        "<mx:score-partwise xmlns:mx=\"urn:example\"><mx:part-list><mx:score-part id=\"P1\"><mx:part-name>Left"
        " hand</mx:part-name></mx:score-part></mx:part-list><mx:part id=\"P1\"><mx:measure number=\"2\"><mx:note>"
        "<mx:pitch><mx:step>D</mx:step><mx:octave>3</mx:octave></mx:pitch><mx:notations><mx:ornaments>"
        "<mx:turn/></mx:ornaments></mx:notations></mx:note></mx:measure></mx:part></mx:score-partwise>";
    EXPECT_EQ(read(xml), (OrnamentMap{{{"left", 2, 50, 0}, "turn"}}));
}

// The score reader reads a step among blanks, so the walk does too.
TEST_F(OrnamentReadingTest, AStepAmongBlanksReadsAsTheScoreReaderReadsIt) {
    const std::string xml = score_xml(measure_xml(" number=\"2\"", {{" D\n", 3, ornaments("<turn/>"), "2"}}));
    EXPECT_EQ(read(xml), (OrnamentMap{{{"left", 2, 50, 0}, "turn"}}));
}

// In this layout the measures enclose the parts. The document is well-formed, so the result is an
// empty map and not an error.
TEST_F(OrnamentReadingTest, TimewiseDocumentGivesNothing) {
    const std::string xml = "<score-timewise><part-list/><measure number=\"1\"><part id=\"P1\">" +
                            note_xml({"C", 4, ornaments("<turn/>")}) + "</part></measure></score-timewise>";
    EXPECT_TRUE(read(xml).empty());
}

// A pitch the walk cannot read is refused in the score reader's words, by
// the measure's printed number; the walk's own reason stays as the cause.
TEST_F(OrnamentReadingTest, InvalidNotesAndDocumentsRaiseResourceErrors) {
    // A measure without a number is reported without one, although its ornaments would be filed
    // under measure 1.
    const std::string unnumbered =
        "The score is damaged: a measure cannot be read (a note's pitch is not valid).";
    // The notes in these cases carry no ornament, so a pitch is checked even where there is
    // nothing to collect. Step names must be capital letters, and the octave must be a whole
    // number written without a decimal point. The blanks around the printed number 7 are gone in
    // the message.
    const struct {
        std::string xml;
        std::string message;
        std::string cause;
    } cases[] = {
        {score_xml(measure_xml("", {{"H", 4}})), unnumbered, "unknown pitch step 'H'"},
        {score_xml(measure_xml("", {{"c", 4}})), unnumbered, "unknown pitch step 'c'"},
        {score_xml(measure_xml("", {{"C", 4, "", "", "sharp"}})), unnumbered, "invalid alteration 'sharp'"},
        {score_xml("<measure number=\" 7 "
                   "\"><note><pitch><step>C</step><octave>4.0</octave></pitch></note></measure>"),
         "The score is damaged: measure 7 cannot be read (a note's pitch is not valid).",
         "invalid octave '4.0'"},
        {"<score-partwise><part>", "is not well-formed XML", "not well-formed"},
    };
    for (const auto& [xml, message, cause] : cases) {
        try {
            read(xml);
            ADD_FAILURE() << "no error for " << cause;
        } catch (const ResourceError& error) {
            EXPECT_NE(error.message().find(message), std::string::npos) << error.message();
            // The cause is looked up in the full description, because the message itself may hold
            // just the outer sentence.
            EXPECT_NE(describe_exception(error).find(cause), std::string::npos) << describe_exception(error);
        }
    }
    EXPECT_THROW(musicxml_ornaments(directory_.path() / "missing.musicxml"), ResourceError);
}

// Marks are found as deep below a note as a score may nest; a file nesting
// deeper is refused.
TEST_F(OrnamentReadingTest, MarksNestedFarBelowANoteAreFoundUpToTheBound) {
    // The second note has its fingering at the usual depth while its turn lies far below, so the
    // two must still be combined into a chromatic turn.
    const auto notes_nesting = [](int depth) {
        const std::string deep = testing::nested_elements("other-notation", depth, ornaments("<turn/>"));
        return std::vector<Note>{{"C", 4, deep}, {"D", 4, deep + fingerings({"1", "4", "3", "2", "1"})}};
    };
    // Below the measure's note, and around the turn its notations and ornaments.
    const int at_the_bound = static_cast<int>(musicxml::MAX_XML_NESTING_DEPTH) - testing::MEASURE_LEVELS - 4;
    EXPECT_EQ(read_one_measure(notes_nesting(at_the_bound)),
              (OrnamentMap{{{"right", 1, 60, 0}, "turn"}, {{"right", 1, 62, 0}, "chromatic_turn"}}));
    for (const int depth : {at_the_bound + 1, testing::HOSTILE_NESTING_DEPTH}) {
        EXPECT_THROW(read_one_measure(notes_nesting(depth)), ResourceError) << depth;
    }
}

// The content, not the name, says whether a file is compressed.
TEST_F(OrnamentReadingTest, ACompressedOrPlainScoreIsToldByItsContentNotItsName) {
    const auto score = score_xml(measure_xml("", {{"C", 4, ornaments("<turn/>")}}));
    const OrnamentMap expected{{{"right", 1, 60, 0}, "turn"}};
    // An archive under the name of a plain score and a plain score under the name of an archive
    // must both be read.
    EXPECT_EQ(musicxml_ornaments(write_archive("compressed.musicxml", {{"s.xml", score}})), expected);
    EXPECT_EQ(musicxml_ornaments(directory_.write("plain.mxl", score)), expected);
}

TEST_F(OrnamentReadingTest, CompressedScoreIsFoundThroughItsContainer) {
    const auto score = score_xml(measure_xml("", {{"C", 4, ornaments("<turn/>")}}));
    const OrnamentMap expected{{{"right", 1, 60, 0}, "turn"}};
    // The decoy has its turn on D4, pitch 62, so reading the wrong member changes the map and the
    // comparison fails.
    const auto decoy = score_xml(measure_xml("", {{"D", 4, ornaments("<turn/>")}}));

    // The decoy comes before the named score, which shows that the container's path is followed
    // and not the order of the members.
    const auto named = write_archive(
        "named.mxl", {{"META-INF/container.xml", container("<rootfile full-path=\"music/lesson.musicxml\"/>")},
                      {"decoy.xml", decoy},
                      {"music/lesson.musicxml", score}});
    EXPECT_EQ(musicxml_ornaments(named), expected);

    // Without a named score the first member that looks like one is taken, with its extension in
    // either case. The container file also ends in .xml and comes first, but must not be mistaken
    // for the score.
    const auto without_rootfile =
        write_archive("NoRoot.MXL", {{"META-INF/container.xml", container("")}, {"Score.XML", score}, {"b.xml", decoy}});
    EXPECT_EQ(musicxml_ornaments(without_rootfile), expected);

    // An empty path counts as no path, so the search among the members applies again.
    const auto empty_path = write_archive(
        "empty.mxl", {{"META-INF/container.xml", container("<rootfile full-path=\"\"/>")}, {"s.musicxml", score}});
    EXPECT_EQ(musicxml_ornaments(empty_path), expected);

    const auto no_container = write_archive("bare.mxl", {{"readme.txt", "hello"}, {"s.xml", score}});
    EXPECT_EQ(musicxml_ornaments(no_container), expected);

    // A container that is not well-formed does not fail the whole file; the score is still found
    // by its name.
    const auto broken_container =
        write_archive("broken.mxl", {{"META-INF/container.xml", "<container>"}, {"s.xml", score}});
    EXPECT_EQ(musicxml_ornaments(broken_container), expected);

    // Around the rootfile: the container and its rootfiles.
    const int at_the_bound = static_cast<int>(musicxml::MAX_XML_NESTING_DEPTH) - 3;
    for (const int depth : {at_the_bound, at_the_bound + 1}) {
        const std::string rootfile = testing::nested_elements("a", depth, "<rootfile full-path=\"s.xml\"/>");
        const auto nested = write_archive(
            "nested.mxl",
            {{"META-INF/container.xml", container(rootfile)}, {"decoy.xml", decoy}, {"s.xml", score}});
        // At the bound the path is read and leads to s.xml. One level deeper the container is
        // ignored, the first score in the archive is the decoy, and the maps differ. The
        // comparison must therefore be true for the first depth and false for the second.
        EXPECT_EQ(musicxml_ornaments(nested) == expected, depth == at_the_bound)
            << depth << ": a container nested past the bound is set aside";
    }
}

TEST_F(OrnamentReadingTest, UnusableArchivesRaiseResourceErrors) {
    // A container that names an absent member is an error even though b.xml is there: the search
    // among the members replaces a lacking path, not a wrong one. In the last case the first four
    // bytes alone mark the file as an archive, so it is refused as one and not read as plain XML.
    const std::vector<std::pair<std::filesystem::path, std::string>> cases{
        {write_archive("none.mxl", {{"META-INF/container.xml", container("")}, {"notes.txt", "x"}}),
         "holds no MusicXML score"},
        {write_archive("missing.mxl", {{"META-INF/container.xml", container("<rootfile full-path=\"a.xml\"/>")},
                                       {"b.xml", score_xml("")}}),
         "has no member 'a.xml'"},
        {write_archive("bad.mxl", {{"s.xml", "<score-partwise>"}}), "not well-formed"},
        // Bytes that begin like an archive and are none, whatever the name.
        {directory_.write("torn.musicxml", std::string("PK\x03\x04", 4) + score_xml("")),
         "Could not open compressed MusicXML"},
    };
    for (const auto& [path, message] : cases) {
        try {
            musicxml_ornaments(path);
            // The path in the output tells which case failed, and the loop goes on to the next
            // one.
            ADD_FAILURE() << "no error for " << path;
        } catch (const ResourceError& error) {
            EXPECT_NE(error.message().find(message), std::string::npos) << error.message();
        }
    }
}

}  // namespace
}  // namespace cantaro::practice

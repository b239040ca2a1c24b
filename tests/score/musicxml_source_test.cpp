/*
 * Checks how a score file becomes the MusicXML text to engrave: which member of a compressed file
 * is read, how its bytes are decoded, where page breaks go, and how a range of measures is cut
 * out. The builders write small scores as text, write_zip packs them into archives, and parts_of
 * reduces a result to pairs that can be compared. Tests that need a file write it into a TempDir
 * of their own, pass its path to static functions of VerovioScoreService, and compare the text or
 * the error. The lesson loader and the ornament scan are also held to the same choice of archive
 * member.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/musicxml/ornaments.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::TempDir;
using Service = VerovioScoreService;
using Members = std::vector<std::pair<std::string, std::string>>;

// The depth at which a container is still read: with its rootfile this deep the named member
// counts, one level deeper the container is passed over. An int, since the helper below subtracts
// the container's own three levels from it.
constexpr int MAX_NESTING = static_cast<int>(practice::musicxml::MAX_XML_NESTING_DEPTH);

// Members go in by the order of the list, which matters wherever the reader takes the first
// fitting one. An archive already at the path is replaced, so a loop over cases can reuse one file
// name.
std::filesystem::path write_zip(const TempDir& dir, const std::string& name, const Members& members) {
    const std::filesystem::path path = dir.path() / name;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [member, content] : members) {
        // The last argument, 0, leaves the buffer with the caller: libzip reads it when the
        // archive is closed, so `members` must stay alive and unchanged until then. The loop binds
        // by reference for the same reason; a copy per pass would be gone too early.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, member.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // The members are written to disk here, so the path can be read only after this call.
    zip_close(archive);
    return path;
}

// Takes the whole attribute rather than its value, so that a test can leave it out (an empty
// argument) or give it an empty value.
std::string container_naming(const std::string& full_path_attribute) {
    return "<container><rootfiles><rootfile " + full_path_attribute + "/></rootfiles></container>";
}

// A container naming a member that is not there, its rootfile `levels` deep.
std::string nested_container_naming_nothing(int levels) {
    // Around the rootfile: the container and its rootfiles.
    return practice::testing::nested_elements("a", levels - 3, container_naming("full-path=\"nowhere.xml\""));
}

// A part of numbered measures; each measure given as (number, inner XML).
std::string score_with(const std::vector<std::vector<std::pair<std::string, std::string>>>& parts,
                       const std::string& root_attributes = "") {
    std::string text = "<score-partwise" + root_attributes + "><part-list/>";
    for (std::size_t index = 0; index < parts.size(); ++index) {
        // Part ids count from 1, so the part at index 0 is P1.
        text += "<part id=\"P" + std::to_string(index + 1) + "\">";
        for (const auto& [number, inner] : parts[index]) {
            // An empty number leaves the attribute out altogether, which makes an unnumbered
            // measure rather than one numbered with an empty string.
            text += number.empty() ? "<measure>" + inner + "</measure>"
                                   : "<measure number=\"" + number + "\">" + inner + "</measure>";
        }
        text += "</part>";
    }
    return text + "</score-partwise>";
}

// Both ends are included: 4 to 8 gives five measures, with measure 4 at index 0. Tests that change
// a measure by index rely on this offset.
std::vector<std::pair<std::string, std::string>> numbered(int first, int last, const std::string& inner = "<note/>") {
    std::vector<std::pair<std::string, std::string>> measures;
    for (int number = first; number <= last; ++number) {
        measures.emplace_back(std::to_string(number), inner);
    }
    return measures;
}

// Each part's measures as (number, serialised first child or ""), without
// the ids that name the written notes (see WrittenNoteIds below).
std::vector<std::vector<std::pair<std::string, std::string>>> parts_of(const std::string& text) {
    const XmlDocument document = parse_xml(text);
    // The ids go before anything is serialised, as the second pass would otherwise copy them into
    // its strings and no plain "<note/>" would match.
    for (const pugi::xml_node& element : elements_in_order(document->document_element())) {
        if (local_name(element) == "note") {
            // The loop's handle is const, so a copy is made to change the node; a pugixml handle
            // is a light reference, and the copy edits the same tree.
            pugi::xml_node(element).remove_attribute("id");
        }
    }
    std::vector<std::vector<std::pair<std::string, std::string>>> parts;
    // The walk covers elements at every depth, so a part nested inside a measure would be listed
    // as a further part.
    for (const pugi::xml_node& element : elements_in_order(document->document_element())) {
        if (local_name(element) != "part") {
            continue;
        }
        auto& measures = parts.emplace_back();
        for (const pugi::xml_node& measure : element.children()) {
            // Only the first child is kept. Whatever follows it in the measure is invisible to a
            // comparison, so a test that cares about later children must search the text itself.
            const pugi::xml_node first = measure.first_child();
            measures.emplace_back(measure.attribute("number").value(), first ? serialize_xml(first) : "");
        }
    }
    return parts;
}

// Digits count only from the very start of the text: "12a" is 12, while a leading letter or space
// gives no number at all. Leading zeros are dropped, so "007" is 7.
TEST(MusicXmlSource, PrintedMeasureNumberTakesLeadingDigits) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"12", 12}, {"12a", 12}, {"007", 7}, {"X1", std::nullopt}, {"", std::nullopt}, {" 3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(printed_measure_number(text), expected) << text;
    }
}

// With 4 measures to a page, 10 measures break before the fifth and the ninth, at positions 4 and
// 8. The first measure gets no break, and both parts break at the same places.
TEST(MusicXmlSource, PageBreaksMarkEveryNthMeasureOfEveryPart) {
    const TempDir dir;
    auto measures = numbered(1, 10);
    // Measure 5 already has a print element, and it is one that gets a break. The new attribute
    // must join that element, beside new-system, instead of a second print being added.
    measures[4].second = "<print new-system=\"yes\"/><note/>";
    const auto path = dir.write("score.musicxml", score_with({measures, numbered(1, 10)}));
    const auto parts = parts_of(Service::_musicxml_with_page_breaks(path, 4));
    for (const auto& part : parts) {
        for (std::size_t position = 0; position < part.size(); ++position) {
            // A measure without a print element has to receive one as its first child, since that
            // is the only child parts_of reports.
            const bool marked = part[position].second.find("new-page=\"yes\"") != std::string::npos;
            EXPECT_EQ(marked, position == 4 || position == 8) << position;
        }
    }
    EXPECT_EQ(parts[0][4].second, "<print new-system=\"yes\" new-page=\"yes\"/>");
    EXPECT_EQ(Service::_musicxml_with_page_breaks(path, std::nullopt).find("new-page"), std::string::npos);
}

// The engraving text, like the lesson, tells a compressed score from a plain
// one by content: each opens under the other's name, and the same bytes
// given at once make the same text as the file.
TEST(MusicXmlSource, ACompressedOrPlainScoreIsToldByItsContentNotItsName) {
    const TempDir dir;
    const std::string plain = score_with({numbered(1, 3)});
    const auto reference = Service::_musicxml_with_page_breaks(dir.write("reference.musicxml", plain), std::nullopt);
    const auto compressed = write_zip(dir, "compressed.musicxml", {{"score.xml", plain}});
    // The names are crossed on purpose: an archive called .musicxml and plain text called .mxl.
    // Reading by extension would fail on both.
    for (const auto& path : {compressed, dir.write("plain.mxl", plain)}) {
        EXPECT_EQ(Service::_musicxml_with_page_breaks(path, std::nullopt), reference) << path;
        EXPECT_EQ(*Service::score_text_of(path, practice::musicxml::read_score_bytes(path)), reference) << path;
    }
}

TEST(MusicXmlSource, PlainScoreComesBackWithoutDeclaration) {
    const TempDir dir;
    const auto path = dir.write("score.xml", "<?xml version=\"1.0\"?>\n" + score_with({numbered(1, 1)}));
    const std::string text = Service::_musicxml_with_page_breaks(path, std::nullopt);
    // Searching backwards from position 0 can match only at the start, so this says that the text
    // begins with the root element and the declaration is gone.
    EXPECT_EQ(text.rfind("<score-partwise", 0), 0U);
    // A file that does not exist surfaces as the standard filesystem error, not as the program's
    // own ResourceError.
    EXPECT_THROW(Service::_musicxml_with_page_breaks(dir.path() / "missing.xml", std::nullopt),
                 std::filesystem::filesystem_error);
}

// Score files in other encodings than UTF-8 come back as UTF-8 text.
TEST(MusicXmlSource, ScoreFilesAreReadInTheirDeclaredEncoding) {
    const TempDir dir;
    // The expected text spells the accented letter as two bytes, C3 A9, and has no XML
    // declaration. Both inputs below hold the same letter as code E9.
    const std::string utf8_score = score_with({{{"1", "<words>Caf\xC3\xA9</words>"}}});
    std::string utf16_score = "\xFF\xFE";  // little-endian byte order mark
    // A zero byte after each character makes little-endian UTF-16, which is enough because no
    // character here lies above U+00FF. The byte E9 thus becomes E9 00, the same letter.
    for (const char c : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + score_with({{{"1", "<words>Caf\xE9</words>"}}})) {
        utf16_score += c;
        utf16_score += '\0';
    }
    const std::pair<const char*, std::string> cases[] = {
        {"utf16.musicxml", utf16_score},
        {"latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                           score_with({{{"1", "<words>Caf\xE9</words>"}}})},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(Service::_musicxml_with_page_breaks(dir.write(name, bytes), std::nullopt), utf8_score) << name;
    }
}

// The engraving gets the text the lesson reads: an exporter's symbol markup
// spelled out, in a dynamic's free text, in words and in a CDATA section.
TEST(MusicXmlSource, SymbolMarkupInTextIsSpelledForTheEngraving) {
    const TempDir dir;
    // Builds input and expected output alike, so that the two can differ in nothing but the symbol
    // markup.
    const auto score = [](const std::string& dynamic, const std::string& words) {
        return score_with({{{"1", "<direction><direction-type><dynamics><other-dynamics>" + dynamic +
                                      "</other-dynamics></dynamics></direction-type></direction>"
                                      "<direction><direction-type><words>" +
                                      words + "</words></direction-type></direction>"}}});
    };
    // The markup is escaped here, so the XML parser yields it as characters of the text and not as
    // a sym element. A dynamic's symbol name turns into its letters, dynamicPiano into "p", and
    // the text around it stays.
    const auto path = dir.write("score.musicxml", score("&lt;sym&gt;dynamicPiano&lt;/sym&gt; leggiero",
                                                        "To &lt;sym&gt;coda&lt;/sym&gt;"));
    EXPECT_EQ(Service::_musicxml_with_page_breaks(path, std::nullopt), score("p leggiero", "To coda"));
    // Inside CDATA the brackets need no escaping, and the section has to remain a CDATA section
    // once its content is replaced.
    const auto cdata = dir.write("cdata.musicxml", score("<![CDATA[<sym>dynamicMF</sym>]]>", "dolce"));
    EXPECT_EQ(Service::_musicxml_with_page_breaks(cdata, std::nullopt), score("<![CDATA[mf]]>", "dolce"));
}

// The decoy other.xml stands first and would win a search by name, so getting the song shows that
// the container decides. The file's upper-case extension must not matter either.
TEST(CompressedMusicXml, ContainerNamesTheScoreMember) {
    const TempDir dir;
    const auto path = write_zip(dir, "song.MXL",
                                {{"other.xml", "<other/>"},
                                 {"META-INF/container.xml", container_naming("full-path=\"scores/song.musicxml\"")},
                                 {"scores/song.musicxml", score_with({numbered(1, 2)})}});
    EXPECT_EQ(Service::_read_compressed_musicxml(path), score_with({numbered(1, 2)}));
    EXPECT_NE(Service::_musicxml_with_page_breaks(path, std::nullopt).find("<part id=\"P1\">"), std::string::npos);
}

// A container in another letter case is not followed: the member "x" it names does not exist, and
// following it would raise an error. Yet it is not taken for the score either, despite its XML
// extension. Of the members left, mimetype has no score extension, and SCORE.XML comes before
// later.musicxml.
TEST(CompressedMusicXml, MemberSearchSkipsTheContainerInAnyCase) {
    const TempDir dir;
    const auto path = write_zip(dir, "song.mxl",
                                {{"Meta-Inf/Container.XML", container_naming("full-path=\"x\"")},
                                 {"mimetype", "application/vnd.recordare.musicxml"},
                                 {"SCORE.XML", "<third/>"},
                                 {"later.musicxml", "<fourth/>"}});
    EXPECT_EQ(Service::_read_compressed_musicxml(path), "<third/>");
}

TEST(CompressedMusicXml, UnusableContainerFallsBackToMemberSearch) {
    const TempDir dir;
    // Four ways for a container to be of no use: cut off, without the attribute, with an empty
    // one, and nested one level too deep. The last names a missing member, which would raise an
    // error if it were read, so falling back to song.xml shows that it was not.
    for (const std::string& container :
         {std::string("<container"), container_naming(""), container_naming("full-path=\"\""),
          nested_container_naming_nothing(MAX_NESTING + 1)}) {
        const auto path = write_zip(dir, "song.mxl",
                                    {{"META-INF/container.xml", container}, {"song.xml", "<score/>"}});
        EXPECT_EQ(Service::_read_compressed_musicxml(path), "<score/>") << container;
    }
}

TEST(CompressedMusicXml, ArchiveWithoutScoreIsAResourceError) {
    const TempDir dir;
    // The container has an XML extension but lies under META-INF, where the search does not look,
    // so no candidate is left. Its XML must not be returned as the score.
    const auto path = write_zip(dir, "empty.mxl",
                                {{"mimetype", "application/vnd.recordare.musicxml"},
                                 {"META-INF/container.xml", container_naming("")}});
    try {
        Service::_read_compressed_musicxml(path);
        FAIL() << "expected ResourceError";
    } catch (const ResourceError& error) {
        EXPECT_EQ(error.message(), "The compressed file holds no score.");
    }
}

// Once a readable container names a member, that name is binding: song.xml would do as a score,
// but reading it instead would hide the damage.
TEST(CompressedMusicXml, ContainerNamingAMissingMemberFails) {
    const TempDir dir;
    // The second container sits exactly at the nesting limit and must still be read; one level
    // more and the reader falls back instead, as tested above.
    for (const std::string& container :
         {container_naming("full-path=\"nowhere.xml\""), nested_container_naming_nothing(MAX_NESTING)}) {
        const auto path =
            write_zip(dir, "song.mxl", {{"META-INF/container.xml", container}, {"song.xml", "<score/>"}});
        EXPECT_THROW(Service::_read_compressed_musicxml(path), ZipArchiveError);
    }
    try {
        // Reads the archive left by the last pass of the loop, the one whose container is nested
        // to the limit. The message has to give the missing member's name.
        Service::_read_compressed_musicxml(dir.path() / "song.mxl");
    } catch (const ZipArchiveError& error) {
        EXPECT_STREQ(error.what(),
                     "The compressed score is damaged: the score it names (nowhere.xml) is not in it.");
    }
}

// A right hand's score of one note of `step`, trilled: its pitch names it in the
// lesson, in the ornament scan and in the engraving text.
std::string trilled_score(char step) {
    // The note has no alteration, so its step alone fixes the pitch class that read_members turns
    // back into a letter. The trill is there to give the ornament scan one entry to find.
    return std::string("<score-partwise><part-list><score-part id=\"P1\"><part-name>Right Hand</part-name>"
                       "</score-part></part-list><part id=\"P1\"><measure number=\"1\"><attributes><divisions>1"
                       "</divisions></attributes><note><pitch><step>") +
           step + "</step><octave>4</octave></pitch><duration>4</duration><type>whole</type><notations>"
                  "<ornaments><trill-mark/></ornaments></notations></note></measure></part></score-partwise>";
}

// The score member the lesson, the ornament scan and the engraving text each
// read, by the step of its one note.
struct ReadMembers {
    char lesson;
    // Holds '?' unless the scan finds exactly one ornament, so that a failed scan matches no
    // expected step.
    char ornaments;
    char engraving;
};

ReadMembers read_members(const std::filesystem::path& path) {
    // Indexed by pitch class, with blanks where the black keys fall. F in octave 4 is MIDI 65, 65
    // % 12 is 5, and position 5 holds 'F'; an altered note would give a blank and match no step.
    static const std::string STEPS = "C D EF G A B";
    const int lesson_pitch = practice::MusicXmlLessonLoader().load(path).notes.at(0).pitch;
    const practice::OrnamentMap ornaments = practice::musicxml_ornaments(path);
    const std::string text = Service::_read_compressed_musicxml(path);
    // Moves from the tag to the character after it, the step letter as written. The engraving text
    // is thus read directly, without going through a pitch.
    const std::size_t step = text.find("<step>") + std::string("<step>").size();
    return {STEPS.at(static_cast<std::size_t>(lesson_pitch % 12)),
            ornaments.size() == 1 ? STEPS.at(static_cast<std::size_t>(ornaments.begin()->first.midi % 12)) : '?',
            text.at(step)};
}

// One rule of which member of a compressed score is the score, for the
// lesson, its ornaments and the engraving text: the container's rootfile,
// else the first member named as a score outside the META-INF folder
// (where a container of another letter case, or other metadata, stands).
TEST(CompressedMusicXml, EveryReaderTakesTheSameMemberForTheScore) {
    // Two rules on letter case meet here: the container counts only under its exact name, while
    // the META-INF folder is left out of the search in any case. Where a case holds a wrong
    // candidate, it has a step of its own, so a failure shows which member was read.
    const TempDir dir;
    const struct {
        const char* what;
        Members members;
        char score;
    } cases[] = {
        {"the container's rootfile after other members",
         {{"decoy.xml", trilled_score('D')},
          {"META-INF/container.xml", container_naming("full-path=\"music/lesson.musicxml\"")},
          {"music/lesson.musicxml", trilled_score('E')}},
         'E'},
        {"no container, metadata first",
         {{"META-INF/other.xml", trilled_score('D')}, {"readme.txt", "hello"}, {"Score.XML", trilled_score('F')}},
         'F'},
        {"no container, a score under META-INF first",
         {{"meta-inf/score.musicxml", trilled_score('D')}, {"a.xml", trilled_score('G')}},
         'G'},
        {"a container of another letter case",
         {{"Meta-Inf/Container.XML", container_naming("full-path=\"b.xml\"")},
          {"a.xml", trilled_score('A')}, {"b.xml", trilled_score('B')}},
         'A'},
        {"a container without a rootfile", {{"META-INF/container.xml", "<container/>"}, {"c.xml", trilled_score('C')}},
         'C'},
        {"a container under a damaged name, which is no container",
         {{"mimetype", "application/vnd.recordare.musicxml"},
          {"META-INF/co tainer.xml", container_naming("full-path=\"song.musicxml\"")},
          {"song.musicxml", trilled_score('G')}},
         'G'},
        {"a container that is not well-formed",
         {{"META-INF/container.xml", "<container"}, {"META-INF/extra.xml", trilled_score('D')},
          {"e.xml", trilled_score('E')}},
         'E'},
    };
    for (const auto& c : cases) {
        // The archive is rebuilt under one name for each case, and all three readers are given
        // that same path.
        const ReadMembers read = read_members(write_zip(dir, "lesson.mxl", c.members));
        EXPECT_EQ(read.lesson, c.score) << c.what;
        EXPECT_EQ(read.ornaments, c.score) << c.what;
        EXPECT_EQ(read.engraving, c.score) << c.what;
    }
}

// The excerpts are compared as strings, so the order of the children counts as well as their
// values.
const std::string FULL_ATTRIBUTES =
    "<attributes><divisions>4</divisions><key><fifths>0</fifths></key><clef><sign>G</sign></clef></attributes>";
// Changes the key alone, so that divisions and clef have to come from an earlier measure.
const std::string KEY_ONLY = "<attributes><key><fifths>2</fifths></key></attributes>";

// A part on three staves whose clef of staff 3 and key change on the way,
// and what is in force at its measure 5: every staff with its clef.
const std::string THREE_STAVES =
    "<attributes><divisions>2</divisions><key><fifths>6</fifths></key><time><beats>6</beats>"
    "<beat-type>4</beat-type></time><staves>3</staves><clef number=\"1\"><sign>G</sign></clef>"
    "<clef number=\"2\"><sign>G</sign></clef><clef number=\"3\"><sign>G</sign></clef></attributes>";
// Names staff 3 alone; the clefs of staves 1 and 2 must survive it.
const std::string STAFF_THREE_TO_BASS = "<attributes><clef number=\"3\"><sign>F</sign></clef></attributes>";
// The rest of two measures belongs to the place where it is written. It is missing from the
// attributes expected at measure 5, whereas the key beside it is carried on.
const std::string NEW_KEY_AND_A_REST_OF_TWO_MEASURES =
    "<attributes><key><fifths>-1</fifths></key><measure-style><multiple-rest>2</multiple-rest></measure-style>"
    "</attributes>";
// Divisions, time, staves and the first two clefs come from measure 1, the bass clef from measure
// 3 and the key from measure 4. Each changed value takes the place of the old one, so there is one
// key and one clef per staff.
const std::string THREE_STAVES_AT_MEASURE_5 =
    "<attributes><divisions>2</divisions><key><fifths>-1</fifths></key><time><beats>6</beats>"
    "<beat-type>4</beat-type></time><staves>3</staves><clef number=\"1\"><sign>G</sign></clef>"
    "<clef number=\"2\"><sign>G</sign></clef><clef number=\"3\"><sign>F</sign></clef></attributes>";

// Attributes in force before the range are merged and put at the front of its first measure. The
// scores without attributes get nothing added: their first measure still begins with its note.
TEST(MeasureExcerpt, KeepsTheRangeAndCarriesTheAttributesInForce) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> measures;
        // The printed numbers of the first and last measure to keep, both included.
        std::int64_t start, end;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    auto plain = numbered(1, 16);
    plain[0].second = FULL_ATTRIBUTES + "<note/>";
    auto key_change = plain;
    // Index 2 is measure 3, before the range of 5 to 6, so the new key has to be carried in.
    key_change[2].second = KEY_ONLY + "<note/>";
    auto own_clef = plain;
    own_clef[4].second = "<attributes><clef><sign>F</sign></clef></attributes><note/>";
    // The pickup's attributes lie in measure 0, which the range 1 to 2 leaves out; measure 1 must
    // receive them all the same.
    auto pickup = numbered(1, 6);
    pickup.insert(pickup.begin(), {"0", FULL_ATTRIBUTES});
    // The numbers end up as 4, 5, X2, none, 6, 7a, 8. A range of 5 to 7 keeps 5, 6 and 7a, which
    // counts as 7, and drops the two in between that have no leading digits.
    auto odd_numbers = numbered(4, 8);
    odd_numbers[3].first = "7a";
    odd_numbers.insert(odd_numbers.begin() + 2, {"X2", "<note/>"});
    odd_numbers.insert(odd_numbers.begin() + 3, {"", "<note/>"});
    // Gives 4, 5, 6, 6, 7, 8. Both measures numbered 6 are kept, in order, told apart by the note
    // in one and the rest in the other.
    auto repeated = numbered(4, 8);
    repeated.insert(repeated.begin() + 3, {"6", "<rest/>"});
    auto three_staves = numbered(1, 8);
    three_staves[0].second = THREE_STAVES + "<note/>";
    // The clef change comes after the note, at the end of measure 3, so attributes must be
    // gathered from the whole measure and not just from its beginning.
    three_staves[2].second = "<note/>" + STAFF_THREE_TO_BASS;
    three_staves[3].second = NEW_KEY_AND_A_REST_OF_TWO_MEASURES + "<note/>";
    // The key of measure 3 stands where the old one stood, between the divisions and the clef of
    // measure 1.
    const std::string key_in_force =
        "<attributes><divisions>4</divisions><key><fifths>2</fifths></key><clef><sign>G</sign></clef></attributes>";
    const Case cases[] = {
        {"range", plain, 5, 8, {{"5", FULL_ATTRIBUTES}, {"6", "<note/>"}, {"7", "<note/>"}, {"8", "<note/>"}}},
        {"a later key", key_change, 5, 6, {{"5", key_in_force}, {"6", "<note/>"}}},
        // The measure's own clef follows what is in force, and is the one drawn.
        {"own attributes", own_clef, 5, 5, {{"5", FULL_ATTRIBUTES}}},
        {"pickup", pickup, 1, 2, {{"1", FULL_ATTRIBUTES}, {"2", "<note/>"}}},
        {"odd numbers", odd_numbers, 5, 7, {{"5", "<note/>"}, {"6", "<note/>"}, {"7a", "<note/>"}}},
        {"repeated", repeated, 5, 8, {{"5", "<note/>"}, {"6", "<note/>"}, {"6", "<rest/>"}, {"7", "<note/>"}, {"8", "<note/>"}}},
        {"three staves", three_staves, 5, 6, {{"5", THREE_STAVES_AT_MEASURE_5}, {"6", "<note/>"}}},
    };
    const TempDir dir;
    for (const Case& test : cases) {
        const auto path = dir.write("score.musicxml", score_with({test.measures}));
        const auto parts = parts_of(Service::_musicxml_section(path, test.start, test.end));
        // Stops the test when the count is wrong, because the next line reads the first part.
        ASSERT_EQ(parts.size(), 1U) << test.name;
        EXPECT_EQ(parts[0], test.expected) << test.name;
    }
}

// The measure's own attributes stay where they are, after those in force.
TEST(MeasureExcerpt, AMeasuresOwnAttributesFollowThoseInForce) {
    const TempDir dir;
    auto measures = numbered(1, 6);
    measures[0].second = FULL_ATTRIBUTES + "<note/>";
    measures[4].second = "<attributes><clef><sign>F</sign></clef></attributes><note/>";
    const auto path = dir.write("score.musicxml", score_with({measures}));
    const std::string excerpt = Service::_musicxml_section(path, 5, 5);
    // Searched in the text, as parts_of would show the carried attributes and hide the measure's
    // own behind them. The pattern stops at "<note" because the note carries an id by now.
    EXPECT_NE(excerpt.find("<measure number=\"5\">" + FULL_ATTRIBUTES +
                           "<attributes><clef><sign>F</sign></clef></attributes><note"),
              std::string::npos)
        << excerpt;
}

// The second part ends at measure 3 and has nothing in the range, yet it stays in the score as an
// empty part. This is no error as long as another part has measures to keep.
TEST(MeasureExcerpt, EachPartIsCutByItsOwnNumbers) {
    const TempDir dir;
    auto first = numbered(1, 8);
    first[0].second = FULL_ATTRIBUTES;
    auto second = numbered(1, 3);
    second[0].second = KEY_ONLY;
    const auto path = dir.write("score.musicxml", score_with({first, second}));
    const auto parts = parts_of(Service::_musicxml_section(path, 5, 6));
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0], (std::vector<std::pair<std::string, std::string>>{{"5", FULL_ATTRIBUTES}, {"6", "<note/>"}}));
    EXPECT_TRUE(parts[1].empty());
}

// The notes of an excerpt keep the numbers they have in the whole score,
// since the lesson's notes name them so.
TEST(MeasureExcerpt, NotesKeepTheirNumbersInTheWholeScore) {
    const TempDir dir;
    // Two notes to a measure, counted from 0 over the whole score: measures 1 and 2 take cn-0 to
    // cn-3, so the excerpt of 3 to 4 starts at cn-4. Numbering after the cut would start again at
    // cn-0.
    auto measures = numbered(1, 4, "<note><pitch><step>C</step><octave>4</octave></pitch></note><note/>");
    const auto path = dir.write("score.musicxml", score_with({measures}));
    const XmlDocument excerpt = parse_xml(Service::_musicxml_section(path, 3, 4));
    std::vector<std::string> ids;
    for (const pugi::xml_node& element : elements_in_order(excerpt->document_element())) {
        if (local_name(element) == "note") {
            ids.emplace_back(element.attribute("id").value());
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"cn-4", "cn-5", "cn-6", "cn-7"}));
}

// A part written inside another part's measure goes with that measure,
// kept or dropped whole: it is not cut on its own.
TEST(MeasureExcerpt, APartInsideAMeasureGoesWithItsMeasure) {
    const TempDir dir;
    const std::string inner = "<part id=\"P9\"><measure number=\"1\"/><measure number=\"2\"/></part>";
    // Keeping measure 1 must leave the inner part whole, its own measure 2 included. Keeping
    // measure 2 must drop it whole, although one of its measures has that number.
    for (const std::int64_t kept : {1, 2}) {
        const std::string text = "<score-partwise><part id=\"P1\"><measure number=\"1\">" + inner +
                                 "</measure><measure number=\"2\"><note/></measure></part></score-partwise>";
        const auto path = dir.write("score.musicxml", text);
        const std::string excerpt = Service::_musicxml_section(path, kept, kept);
        EXPECT_EQ(excerpt.find(inner) != std::string::npos, kept == 1) << excerpt;
    }
}

// Elements are recognised by their local names, whatever the prefix, and the attributes carried
// from measure 1 into measure 2 keep theirs.
TEST(MeasureExcerpt, NamespacedScoreIsTrimmedAlike) {
    const TempDir dir;
    const std::string text =
        "<mx:score-partwise xmlns:mx=\"urn:example\"><mx:part id=\"P1\">"
        "<mx:measure number=\"1\"><mx:attributes><mx:divisions>2</mx:divisions></mx:attributes></mx:measure>"
        "<mx:measure number=\"2\"><mx:note/></mx:measure><mx:measure number=\"3\"/></mx:part></mx:score-partwise>";
    const auto path = dir.write("score.musicxml", text);
    const std::string excerpt = Service::_musicxml_section(path, 2, 2);
    EXPECT_NE(excerpt.find("<mx:measure number=\"2\"><mx:attributes><mx:divisions>2</mx:divisions></mx:attributes><mx:note/>"),
              std::string::npos)
        << excerpt;
    EXPECT_EQ(excerpt.find("number=\"3\""), std::string::npos);
}

TEST(MeasureExcerpt, EmptyRangeIsAValidationError) {
    const TempDir dir;
    const auto path = dir.write("score.musicxml", score_with({numbered(1, 16)}));
    // One range runs backwards and the other lies past the last of the 16 measures. Both fail
    // alike, and the message repeats the numbers as they were given, without swapping them.
    for (const auto& [start, end] : {std::pair{8, 5}, std::pair{20, 24}}) {
        try {
            Service::_musicxml_section(path, start, end);
            FAIL() << "expected ValidationError";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.message(),
                      "The score has no measures " + std::to_string(start) + "-" + std::to_string(end) + ".");
        }
    }
}

}  // namespace
}  // namespace cantaro::score

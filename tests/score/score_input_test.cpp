// What the score service takes as input: only regular files of bounded size,
// scores within the lesson reader's limits, valid UTF-8 for the host, and
// every failure a ResourceError that names the file.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "score/musicxml_source.hpp"
#include "score/score_input_limits.hpp"
#include "score/verovio_host.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "score/verovio_service.hpp"
#include "score_test_support.hpp"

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

std::string note_of(const std::string& duration) {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><duration>" + duration + "</duration></note>";
}

std::string one_part(const std::string& measures) { return HEAD + "<part id=\"P1\">" + measures + "</part></score-partwise>"; }

std::string one_measure(const std::string& content) { return one_part("<measure number=\"1\">" + content + "</measure>"); }

std::string chord_of(std::size_t notes) {
    return one_measure(NOTE + repeated("<note><chord/><pitch><step>E</step><octave>4</octave></pitch>"
                                       "<duration>1</duration></note>",
                                       notes - 1));
}

std::string many_parts(std::size_t count) {
    std::string parts;
    for (std::size_t i = 0; i < count; ++i) {
        parts += "<part id=\"P" + std::to_string(i) + "\"/>";
    }
    return parts;
}

struct LoadFailure {
    std::string message = "<no ResourceError>";
    bool cause_kept = false;
};

LoadFailure load_failure(VerovioScoreService& service, const std::filesystem::path& path) {
    try {
        service.load(path);
    } catch (const ResourceError& error) {
        LoadFailure failure{error.message()};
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
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    const Case cases[] = {
        {fifo, "Could not read the score " + fifo.string() + ": not a regular file."},
        {"/dev/zero", "Could not read the score /dev/zero: not a regular file."},
        {oversized, "Could not read the score " + oversized.string() + ": File too large."},
        {dir.path() / "missing.xml", "Could not read the score " + (dir.path() / "missing.xml").string() +
                                         ": No such file or directory."},
        {dir.write("broken.musicxml", "<score-partwise>"),
         "The score " + (dir.path() / "broken.musicxml").string() + " is not well-formed MusicXML ("},
        {dir.write("plain.mxl", one_measure(NOTE)),
         "The score " + (dir.path() / "plain.mxl").string() + " is not a readable compressed MusicXML file."},
    };
    for (const auto& c : cases) {
        const LoadFailure failure = load_failure(service, c.path);
        EXPECT_TRUE(failure.message.starts_with(c.message)) << failure.message;
        EXPECT_TRUE(failure.cause_kept) << failure.message;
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
    const Case cases[] = {
        {"too many staves", one_measure("<attributes><staves>1000000</staves></attributes>" + NOTE),
         "more than 16 staves in one part"},
        {"a note on a far staff", one_measure("<note><rest/><duration>1</duration><staff>17</staff></note>"),
         "more than 16 staves in one part"},
        {"a huge chord", chord_of(MAX_CHORD_NOTES + 1), "a chord of more than 64 notes"},
        {"too many measures",
         one_part(repeated("<measure number=\"1\"/>", practice::musicxml::MAX_MEASURES_PER_PART + 1)),
         "more than 20000 measures in one part"},
        {"too many notes", one_measure(repeated("<note/>", MAX_ENGRAVED_NOTES + 1)), "more than 100000 notes"},
        {"a note of 2^62 divisions", one_measure(DIVISIONS + note_of("4611686018427387904")),
         "a measure longer than 256 quarter notes"},
        {"a note of infinite length", one_measure(DIVISIONS + note_of("1e999")),
         "a measure longer than 256 quarter notes"},
        {"a long forward", one_measure(DIVISIONS + "<forward><duration>257</duration></forward>"),
         "a measure longer than 256 quarter notes"},
        {"notes past the measure length", one_measure(DIVISIONS + repeated(note_of("2"), 129)),
         "a measure longer than 256 quarter notes"},
        {"fine divisions", one_measure("<attributes><divisions>1099511627776</divisions></attributes>" + NOTE),
         "more than 1000000 divisions of a quarter note"},
        {"repeats back to one start",
         one_part("<measure number=\"1\"><barline><repeat direction=\"forward\"/></barline></measure>" +
                  repeated("<measure><barline><repeat direction=\"backward\" times=\"16\"/></barline></measure>",
                           40)),
         "more than 8000 measures with its repeats played out"},
        {"repeats within repeats",
         one_part("<measure number=\"1\"/>" +
                  repeated("<measure><barline><repeat direction=\"backward\"/></barline></measure>", 13)),
         "more than 8000 measures with its repeats played out"},
        {"many repeats in one measure",
         one_measure(repeated("<barline><repeat direction=\"backward\" times=\"16\"/></barline>", 64)),
         "more than 8000 measures with its repeats played out"},
        {"many repeated sections",
         one_part(repeated("<measure><barline><repeat direction=\"forward\"/></barline>"
                           "<barline><repeat direction=\"backward\"/></barline></measure>",
                           MAX_REPEAT_PASSES / 2 + 1)),
         "more than 1000 passes through repeated sections"},
        {"a long text", one_measure(NOTE) + std::string(MAX_ENGRAVING_DOCUMENT_BYTES, ' '),
         "more than 24 MB of MusicXML text"},
        {"too many parts", HEAD + many_parts(practice::musicxml::MAX_PARTS + 1) + "</score-partwise>",
         "more than 256 parts"},
    };
    for (const auto& c : cases) {
        const auto path = dir.write("hostile.musicxml", c.xml);
        EXPECT_EQ(load_failure(service, path).message,
                  "The score " + path.string() + " is too large to engrave: it has " + c.reason + ".")
            << c.name;
    }
    EXPECT_EQ(toolkit->count("loadData"), 0);

    for (const std::string& at_limit :
         {chord_of(MAX_CHORD_NOTES), one_measure(DIVISIONS + repeated(note_of("2"), 128)),
          one_measure("<attributes><divisions>1000000</divisions></attributes>" + note_of("256000000")),
          one_part("<measure><barline><repeat direction=\"forward\"/></barline></measure>" +
                   repeated("<measure/>", 498) +
                   "<measure><barline><repeat direction=\"backward\" times=\"16\"/></barline></measure>")}) {
        EXPECT_NO_THROW(service.load(dir.write("limit.musicxml", at_limit))) << at_limit.substr(0, 200);
    }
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
        EXPECT_EQ(failure.message, "Verovio could not load score: " + path.string()) << failing;
        EXPECT_TRUE(failure.cause_kept) << failing;
        try {
            failing_service.load_section(path, 1, 1);
            ADD_FAILURE() << failing << ": no error";
        } catch (const ResourceError& error) {
            EXPECT_EQ(error.message(), "Verovio could not load measures 1-1 of score " + path.string() + ".");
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
        EXPECT_EQ(error.message(), "Could not read the score " + fifo.string() + ": not a regular file.");
    }
    const auto hostile = dir.write("chord.musicxml", chord_of(MAX_CHORD_NOTES + 1));
    EXPECT_THROW(service.load_section(hostile, 1, 1), ResourceError);
    EXPECT_EQ(toolkit->count("loadData"), 0);
}

// The real host: what used to stop or kill it is now quick, and it survives.
TEST(ScoreInputRealHost, HostileScoresAreQuickAndTheHostSurvivesBadText) {
    const TempDir dir;
    auto host = std::make_shared<VerovioHostToolkit>();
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

}  // namespace
}  // namespace cantaro::score

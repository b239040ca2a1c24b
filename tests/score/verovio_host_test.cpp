// These tests drive the real Verovio host (node and the pinned npm package).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <exception>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/svg/qt_svg_refusals.hpp"
#include "score/host/process_times.hpp"
#include "score/host/host_reply.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "score_test_support.hpp"
#include "support/score_text.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::score {
namespace {

using testing::bundled_lesson;
using testing::ensure_gui_application;
using testing::TempDir;
using test_support::FirstHostBusy;
using test_support::hello_frame;

constexpr int LESSON_MEASURES = 12;

std::filesystem::path lesson() { return bundled_lesson("twinkle-twinkle-dynamics.musicxml"); }
constexpr double RENDER_PIXELS_PER_UNIT = 2.0;
constexpr int DARK_GRAY = 128;
constexpr int INK_GRAY = 220;

// One engraving service over a real host, shared by the tests of this file
// (starting the WebAssembly toolkit takes a moment).
class RealHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host = std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch());
        service = std::make_unique<VerovioScoreService>(host);
    }
    static void TearDownTestSuite() {
        service.reset();
        host.reset();
    }
    void SetUp() override {
        service->set_layout(1200, 300);
        service->load(lesson());
    }

    static inline std::shared_ptr<VerovioHostToolkit> host;
    static inline std::unique_ptr<VerovioScoreService> service;
};

TEST_F(RealHostTest, LoadsALessonWithItsTimemap) {
    EXPECT_FALSE(host->version().empty());
    EXPECT_GT(service->page_count(), 1);
    const ScoreTimemap timemap = service->score_timemap();
    EXPECT_EQ(timemap.measure_events.size(), static_cast<std::size_t>(LESSON_MEASURES));
    ASSERT_FALSE(timemap.note_timestamps.empty());
    EXPECT_EQ(timemap.note_timestamps.front(), 0);
    EXPECT_TRUE(std::is_sorted(timemap.note_timestamps.begin(), timemap.note_timestamps.end()));
    // Each engraved measure is known by its place in the score, each performed measure by the one it plays.
    ASSERT_EQ(timemap.measure_events_by_number.size(), static_cast<std::size_t>(LESSON_MEASURES));
    EXPECT_EQ(timemap.measure_events_by_number.rbegin()->first, LESSON_MEASURES - 1);
    EXPECT_EQ(timemap.performed_measure_keys.size(), static_cast<std::size_t>(LESSON_MEASURES));
    EXPECT_NE(service->render_page(1).find("class=\"system\""), std::string::npos);
}

TEST_F(RealHostTest, LoadsACompressedLesson) {
    EXPECT_GE(service->load(bundled_lesson("au-clair-de-la-lune.mxl")), 1);
    EXPECT_FALSE(service->score_timemap().note_events.empty());
}

TEST_F(RealHostTest, LayoutChangesReflowThePages) {
    const int paged = service->page_count();
    service->set_continuous_layout(1200);
    EXPECT_EQ(service->page_count(), 1);
    service->set_layout(400, 200);
    EXPECT_GT(service->page_count(), paged);
    EXPECT_NE(service->render_page(service->page_count()).find("<svg"), std::string::npos);
}

// A piano score of `measures` 2/4 measures of sextuplet sixteenths over half notes, the left
// hand's clef changing every ninth measure.
std::string sextuplet_score(int measures) {
    static const char* const STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
    constexpr int SEXTUPLET_NOTES = 6;
    constexpr int CLEF_CHANGE_EVERY = 9;
    const auto sixteenth = [](const char* step, const std::string& tuplet) {
        return "<note><pitch><step>" + std::string(step) +
               "</step><octave>5</octave></pitch><duration>1</duration><voice>1</voice><type>16th</type>"
               "<time-modification><actual-notes>6</actual-notes><normal-notes>4</normal-notes>"
               "</time-modification><staff>1</staff>" + tuplet + "</note>";
    };
    return test_support::piano_part_score(
        measures,
        "<attributes><divisions>6</divisions><time><beats>2</beats><beat-type>4</beat-type></time>"
        "<staves>2</staves><clef number=\"2\"><sign>F</sign><line>4</line></clef></attributes>",
        [&](int number) {
            std::string body;
            if (number % CLEF_CHANGE_EVERY == 0) {
                const bool treble = number % (2 * CLEF_CHANGE_EVERY) != 0;
                body += std::string("<attributes><clef number=\"2\"><sign>") + (treble ? "G" : "F") +
                        "</sign><line>" + (treble ? "2" : "4") + "</line></clef></attributes>";
            }
            for (int beat = 0; beat < 2; ++beat) {
                for (int index = 0; index < SEXTUPLET_NOTES; ++index) {
                    body += sixteenth(STEPS[(number + beat + index) % 7],
                                      index == 0 ? "<notations><tuplet type=\"start\" bracket=\"no\"/></notations>"
                                      : index == SEXTUPLET_NOTES - 1 ? "<notations><tuplet type=\"stop\"/></notations>"
                                                                     : "");
                }
            }
            return body + "<backup><duration>12</duration></backup><note><pitch><step>" +
                   std::string(STEPS[number % 7]) +
                   "</step><octave>3</octave></pitch><duration>12</duration><voice>5</voice><type>half</type>"
                   "<staff>2</staff></note>";
        });
}

// The library's own relayout draws some of these sextuplets' numbers again inside clefs and key
// signatures far from their notes, so the page and the tiles cut by its drawing lose systems
// from sight: a new layout draws what a first load at it draws.
TEST(RealHostRelayout, APageLaidOutAnewIsDrawnAsAFirstLoadAtItsWidth) {
    constexpr int MEASURES = 160;
    const TempDir dir;
    const auto score = dir.write("sextuplets.musicxml", sextuplet_score(MEASURES));
    constexpr int FIRST_WIDTH = 1568;
    constexpr int NEW_WIDTH = 2528;
    const auto page_at = [&](std::initializer_list<int> widths) {
        VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
        service.set_continuous_layout(*widths.begin());
        service.load(score);
        for (auto width = std::next(widths.begin()); width != widths.end(); ++width) {
            service.set_continuous_layout(*width);
        }
        // Each layout names the systems and measures it makes anew; what it draws is compared.
        static const std::regex GENERATED_ID(R"( id="[^"]*")");
        return std::regex_replace(service.render_page(1), GENERATED_ID, "");
    };
    const std::string laid_anew = page_at({FIRST_WIDTH, NEW_WIDTH});
    const std::string first_load = page_at({NEW_WIDTH});
    // The pages are long: where they part is what tells.
    constexpr std::size_t SHOWN_CHARACTERS = 300;
    const std::size_t parted =
        std::mismatch(laid_anew.begin(), laid_anew.end(), first_load.begin(), first_load.end()).first - laid_anew.begin();
    EXPECT_TRUE(laid_anew == first_load) << "laid out anew: " << laid_anew.substr(parted, SHOWN_CHARACTERS)
                                         << "\nfirst load: " << first_load.substr(parted, SHOWN_CHARACTERS);
}

TEST_F(RealHostTest, ExcerptIsIndexedByPrintedMeasureNumbers) {
    EXPECT_GE(service->load_section(lesson(), 5, 8), 1);
    EXPECT_EQ(service->source_path(), lesson());
    const ScoreTimemap timemap = service->score_timemap();
    EXPECT_EQ(timemap.measure_events.size(), 4U);
    std::set<std::int64_t> numbers;
    for (const auto& [number, entry] : timemap.measure_events_by_number) {
        numbers.insert(number);
    }
    EXPECT_EQ(numbers, (std::set<std::int64_t>{5, 6, 7, 8}));
    EXPECT_EQ(timemap.measure_events_by_number.at(5).at("tstamp"), 0);
    EXPECT_NE(host->getMEI().find("n=\"8\""), std::string::npos);
}

// Pixels of the page image inside an element's box, by Qt's own geometry.
struct InkCount {
    int dark = 0;
    int inked_rows = 0;  // rows more than half covered, such as a staff line
    int dark_rows = 0;   // rows holding any dark pixel
    int rows = 0;
};

InkCount ink_in(const QImage& image, QSvgRenderer& renderer, const QString& id) {
    const QRectF box = renderer.transformForElement(id).mapRect(renderer.boundsOnElement(id));
    const QRectF view = renderer.viewBoxF();
    const QRect pixels = QRectF((box.x() - view.x()) * RENDER_PIXELS_PER_UNIT, (box.y() - view.y()) * RENDER_PIXELS_PER_UNIT,
                                box.width() * RENDER_PIXELS_PER_UNIT, box.height() * RENDER_PIXELS_PER_UNIT)
                             .toAlignedRect()
                             .intersected(image.rect());
    InkCount count;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        int inked = 0;
        int dark = 0;
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const int gray = qGray(image.pixel(x, y));
            dark += gray < DARK_GRAY ? 1 : 0;
            inked += gray < INK_GRAY ? 1 : 0;
        }
        count.dark += dark;
        count.inked_rows += inked * 2 > pixels.width() ? 1 : 0;
        count.dark_rows += dark > 0 ? 1 : 0;
        ++count.rows;
    }
    return count;
}

// Gives the first element of a class an id, so Qt can locate it.
QString with_id_on_first(const QString& svg, const QString& css_class, const QString& id) {
    QString marked = svg;
    const qsizetype at = marked.indexOf("<g class=\"" + css_class + "\">");
    if (at >= 0) {
        marked.insert(at + 2, " id=\"" + id + "\"");
    }
    return marked;
}

QString first_id_of_class(const QString& svg, const QString& css_class) {
    const QRegularExpression pattern("<g id=\"([^\"]+)\" class=\"" + css_class + "\"");
    return pattern.match(svg).captured(1);
}

TEST_F(RealHostTest, RewrittenPageDrawsStaffLinesStemsAndNoteheadsInQt) {
    ensure_gui_application();
    const QString svg = with_id_on_first(QString::fromStdString(service->render_qt_svg(1)), "notehead", "test-notehead");
    QSvgRenderer renderer(svg.toUtf8());
    ASSERT_TRUE(renderer.isValid());
    const QRectF view = renderer.viewBoxF();
    const ViewBox expected_box = service->page_view_box(1);
    EXPECT_NEAR(view.width(), expected_box[2], 0.01);
    QImage image((view.size() * RENDER_PIXELS_PER_UNIT).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();

    const QString staff = first_id_of_class(svg, "staff");
    const QString stem = first_id_of_class(svg, "stem");
    ASSERT_FALSE(staff.isEmpty());
    ASSERT_FALSE(stem.isEmpty());
    EXPECT_GE(ink_in(image, renderer, staff).inked_rows, 5) << "five staff lines";
    const InkCount stem_ink = ink_in(image, renderer, stem);
    EXPECT_GT(stem_ink.rows, 0);
    EXPECT_GE(stem_ink.dark_rows * 5, stem_ink.rows * 4) << "a stem drawn along its length";
    const InkCount notehead = ink_in(image, renderer, "test-notehead");
    EXPECT_GT(notehead.dark, 4) << "a filled notehead";
    EXPECT_EQ(qGray(image.pixel(0, 0)), 255) << "the widened margin stays blank";
}

// The texts a page draws, each run of characters of a text element, with
// that element's place where asked, in page order.
std::vector<std::string> drawn_runs(const std::string& svg, bool with_places) {
    const XmlDocument page = parse_xml(svg, pugi::encoding_utf8, pugi::parse_default | pugi::parse_ws_pcdata);
    std::vector<std::string> runs;
    for (const pugi::xml_node& node : elements_in_order(page->document_element())) {
        for (const pugi::xml_node& child : node.children()) {
            const std::string run = child.type() == pugi::node_pcdata ? child.value() : "";
            if (run.find_first_not_of(" \t\r\n") == std::string::npos) {
                continue;
            }
            pugi::xml_node text = node;
            while (text && std::string_view(text.name()) != "text") {
                text = text.parent();
            }
            if (!text) {
                continue;
            }
            runs.push_back(run + (with_places ? std::string(" at ") + text.attribute("x").value() + "," +
                                                    text.attribute("y").value()
                                              : ""));
        }
    }
    return runs;
}

// What the library writes as spans in spans or placed spans (a dynamic's
// words with its sign, a chord symbol's and figured bass's accidentals,
// words over several lines, a name of two lines), the Qt renderer is given
// as spans in text elements placed where the library placed them: it
// refuses none, and draws every run of characters the library wrote.
TEST(RealHostQtText, EveryTextTheLibraryDrawsReachesTheRenderer) {
    ensure_gui_application();
    const TempDir dir;
    const auto direction = [](const std::string& type) {
        return "<direction placement=\"below\"><direction-type>" + type + "</direction-type></direction>";
    };
    const std::string measure =
        direction("<dynamics><other-dynamics>più f</other-dynamics></dynamics>") +
        direction("<words>molto</words><dynamics><ff/></dynamics>") +
        direction("<words>text\nin a box</words>") +
        "<harmony><root><root-step>C</root-step><root-alter>1</root-alter></root><kind>minor-seventh</kind>"
        "<degree><degree-value>5</degree-value><degree-alter>-1</degree-alter><degree-type>alter</degree-type>"
        "</degree></harmony>"
        "<figured-bass><figure><prefix>sharp</prefix><figure-number>6</figure-number></figure></figured-bass>" +
        test_support::repeated_text("<note><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration>"
                                    "<type>quarter</type></note>",
                                    4);
    const std::string score =
        "<score-partwise><part-list><score-part id=\"P1\"><part-name>Long\nName</part-name></score-part>"
        "</part-list><part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions><time><beats>4"
        "</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>" +
        measure + "</measure></part></score-partwise>";
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    service.load(dir.write("texts.musicxml", score));
    const std::string page = service.render_qt_svg(1);
    EXPECT_EQ(qt_svg::renderer_refusals(page), std::vector<std::string>{});
    const XmlDocument rewritten = parse_xml(page);
    for (const pugi::xml_node& span : elements_in_order(rewritten->document_element())) {
        if (std::string_view(span.name()) == "tspan") {
            EXPECT_STREQ(span.parent().name(), "text") << "a span in a span";
            EXPECT_FALSE(span.attribute("x") || span.attribute("y")) << "a span placed of its own";
        }
    }
    EXPECT_EQ(drawn_runs(page, false), drawn_runs(service.render_page(1), false));
    const std::vector<std::string> runs = drawn_runs(page, true);
    const auto placed = [&](const std::string& what) {
        const auto run = std::find_if(runs.begin(), runs.end(), [&](const std::string& r) { return r.starts_with(what); });
        return run == runs.end() ? std::string() : run->substr(run->find(" at "));
    };
    EXPECT_NE(placed("Long"), placed("Name")) << "each line of the name in its place";
    EXPECT_NE(placed("text"), placed("in a box")) << "each line of the words in its place";
}

TEST_F(RealHostTest, ContinuousPageIsCutIntoDrawableTiles) {
    ensure_gui_application();
    service->set_continuous_layout(600);
    const ViewBox box = service->page_view_box(1);
    const std::vector<SvgTile> tiles = service->render_qt_svg_tiles(1, box[3] / 3);
    ASSERT_GT(tiles.size(), 1U);
    EXPECT_DOUBLE_EQ(tiles.front().top, box[1]);
    EXPECT_NEAR(tiles.back().top + tiles.back().height, box[1] + box[3], 1e-6);
    for (const SvgTile& tile : tiles) {
        QSvgRenderer renderer(QByteArray::fromStdString(tile.svg));
        EXPECT_TRUE(renderer.isValid());
        EXPECT_NEAR(renderer.viewBoxF().height(), tile.height, 0.01 * tile.height);
        EXPECT_NE(tile.svg.find("class=\"system\""), std::string::npos);
    }
}

std::string what_failed(const std::exception_ptr& failure) {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Runs `work` on a thread and keeps what it throws.
// How long a test waits for a process to start or end, far longer than it
// takes on the busiest machine.
constexpr std::chrono::seconds PROCESS_PATIENCE{60};
constexpr std::chrono::milliseconds PROCESS_POLL{20};

bool eventually(const std::function<bool()>& holds) {
    const auto give_up = std::chrono::steady_clock::now() + PROCESS_PATIENCE;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(PROCESS_POLL);
    }
    return true;
}

// Whether the process has ended: it is gone, or a zombie whose new parent
// has not reaped it yet.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The state follows the command name in parentheses, which may hold any character.
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || line.compare(name_end + 1, 2, " Z") == 0;
}

// Expects the process to end, and stops it when it does not.
void expect_ended(pid_t pid, const std::string& what) {
    const bool ended = eventually([&] { return process_ended(pid); });
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(ended) << what;
}

class Worker {
public:
    explicit Worker(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              try {
                  work();
              } catch (...) {
                  failure_ = std::current_exception();
              }
          }) {}

    std::exception_ptr join() {
        thread_.join();
        return failure_;
    }

private:
    std::exception_ptr failure_;
    std::jthread thread_;
};

// A `node` first on PATH that starts the real one as its child, as a
// two-line shell launcher (and some version managers) does.
class NodeLauncherOnPath {
public:
    NodeLauncherOnPath() : path_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
        launcher_ = dir_.write("node", "#!/bin/sh\n'" + find_node_executable().string() + "' \"$@\"\n");
        std::filesystem::permissions(launcher_, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        ::setenv("PATH", (dir_.path().string() + ":" + path_).c_str(), 1);
    }
    ~NodeLauncherOnPath() { ::setenv("PATH", path_.c_str(), 1); }
    NodeLauncherOnPath(const NodeLauncherOnPath&) = delete;
    NodeLauncherOnPath& operator=(const NodeLauncherOnPath&) = delete;

    const std::filesystem::path& launcher() const { return launcher_; }

private:
    TempDir dir_;
    std::string path_;
    std::filesystem::path launcher_;
};

TEST(VerovioHostRecovery, AHostKilledWhileIdleIsStartedAgainForTheNextCall) {
    auto host = std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch());
    VerovioScoreService service(host);
    const int pages = service.load(lesson());
    const pid_t killed = *host->host_pid();
    ::kill(killed, SIGKILL);
    service.set_layout(1200, 300);
    EXPECT_NE(host->host_pid(), killed);
    EXPECT_EQ(service.page_count(), pages);
    EXPECT_NE(service.render_page(pages).find("class=\"system\""), std::string::npos);
    // The new host engraved the score anew; the new layout emptied the caches after that.
    EXPECT_EQ(host->remade_engravings(), 1U);
    EXPECT_FALSE(service.forget_remade_engraving());

    // Started again by a call past the service, the host leaves the service's
    // pages of the lost engraving to be forgotten, once.
    ::kill(*host->host_pid(), SIGKILL);
    EXPECT_EQ(host->getPageCount(), pages);
    EXPECT_EQ(host->remade_engravings(), 2U);
    EXPECT_TRUE(service.forget_remade_engraving());
    EXPECT_FALSE(service.forget_remade_engraving());
}

// A host started at the first call runs no process before it; the first
// host engraves nothing anew.
TEST(VerovioHostRecovery, AHostStartedAtTheFirstCallRunsOnlyFromThen) {
    auto host = std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch(),
                                                     VerovioHostToolkit::HOST_REPLY_TIMEOUT,
                                                     VerovioHostToolkit::FirstHost::at_first_call);
    EXPECT_FALSE(host->host_pid());
    VerovioScoreService service(host);
    EXPECT_GT(service.load(lesson()), 0);
    EXPECT_TRUE(host->host_pid());
    EXPECT_EQ(host->remade_engravings(), 0U);
}

// The work of a host killed in the middle of it is done on a new host,
// whatever the request was: a load, or a new layout and its page.
TEST(VerovioHostRecovery, WorkOfAHostKilledMeanwhileIsDoneOnANewHost) {
    const FirstHostBusy busy;
    auto host = std::make_shared<VerovioHostToolkit>(busy.launch());
    VerovioScoreService service(host);
    Worker load([&] { EXPECT_GT(service.load(lesson()), 1); });
    ASSERT_TRUE(busy.wait_until_busy());
    const pid_t killed = *host->host_pid();
    ::kill(killed, SIGKILL);
    EXPECT_EQ(what_failed(load.join()), "");
    EXPECT_NE(host->host_pid(), killed);

    // A host stopped before the request and killed after it was sent.
    const pid_t stopped = *host->host_pid();
    ::kill(stopped, SIGSTOP);
    Worker render([&] {
        service.set_continuous_layout(800);
        EXPECT_NE(service.render_page(1).find("class=\"system\""), std::string::npos);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(stopped, SIGKILL);
    EXPECT_EQ(what_failed(render.join()), "");
    service.prepare_cursor_layout(1);
    const std::optional<CursorAnchor> cursor = service.cursor_at(0);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_TRUE(cursor->x.has_value()) << "the cursor shows on the new host's page";
}

// A host that dies at every request fails the request as the engraving
// service, not as the score: the message names neither the file nor the call.
TEST(VerovioHostRecovery, AHostThatDiesAgainIsAFailureOfTheEngravingService) {
    const TempDir dir;
    const auto script = dir.write("dying.mjs", hello_frame("dying") + "process.stdin.on('data', () => process.exit(3));\n");
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(HostLaunch{find_node_executable(), script}));
    try {
        service.load(lesson());
        FAIL() << "no error";
    } catch (const EngravingServiceError& error) {
        EXPECT_EQ(error.message(), "Cantaro could not draw the score this time; try again.");
    }
}

// Cancelled work ends at once, however long the host would take; work
// resumed after it runs on a new host, started ahead as work resumes, or
// by the first call after it where none may follow.
TEST(VerovioHostRecovery, CancelledWorkEndsAtOnceAndLaterWorkRunsOnANewHost) {
    for (const auto stopped : {StoppedEngine::start_ahead, StoppedEngine::start_when_called}) {
        const bool ahead = stopped == StoppedEngine::start_ahead;
        SCOPED_TRACE(ahead ? "started ahead" : "started when called");
        const FirstHostBusy busy;
        auto host = std::make_shared<VerovioHostToolkit>(busy.launch());
        VerovioScoreService service(host);
        const pid_t busy_pid = *host->host_pid();
        Worker abandoned([&] { service.load(lesson()); });
        ASSERT_TRUE(busy.wait_until_busy());
        service.cancel_work();
        EXPECT_THROW(std::rethrow_exception(abandoned.join()), EngravingCancelled);
        EXPECT_THROW(host->getPageCount(), EngravingCancelled) << "later calls fail until work resumes";
        EXPECT_FALSE(host->host_pid().has_value());
        service.resume_work(stopped);
        if (ahead) {
            ASSERT_TRUE(eventually([&] { return host->host_pid().has_value(); })) << "no host was started ahead";
        } else {
            EXPECT_FALSE(host->host_pid().has_value()) << "a host was started ahead";
        }
        const std::optional<pid_t> started_ahead = host->host_pid();
        EXPECT_GT(service.load(lesson()), 1);
        ASSERT_TRUE(host->host_pid().has_value());
        EXPECT_NE(*host->host_pid(), busy_pid);
        if (ahead) {
            EXPECT_EQ(host->host_pid(), started_ahead) << "the load did not use the host started ahead";
        }
    }
}

// A toolkit whose hosts start and never get ready, from a script in `dir`.
std::unique_ptr<VerovioHostToolkit> never_ready_toolkit(const TempDir& dir,
                                                        VerovioHostToolkit::FirstHost first_host) {
    const auto script = dir.write("never-ready.mjs", "setInterval(() => {}, 1000);\n");
    return std::make_unique<VerovioHostToolkit>(HostLaunch{find_node_executable(), script},
                                                VerovioHostToolkit::HOST_REPLY_TIMEOUT, first_host);
}

// Cancelling also stops a host that never finishes starting: the call ends
// as cancelled work, not as a failed start once the start time-out is over.
TEST(VerovioHostRecovery, CancelledWorkStopsAHostThatIsStillStarting) {
    const TempDir dir;
    const auto host = never_ready_toolkit(dir, VerovioHostToolkit::FirstHost::at_first_call);
    Worker abandoned([&] { (void)host->getPageCount(); });
    ASSERT_TRUE(eventually([&] { return host->host_pid().has_value(); }));
    const pid_t starting = *host->host_pid();
    host->cancel_work();
    EXPECT_THROW(std::rethrow_exception(abandoned.join()), EngravingCancelled);
    EXPECT_FALSE(host->host_pid().has_value());
    EXPECT_TRUE(process_ended(starting));
}

// A host outlives no program that started it: the program killed while its
// host is in the middle of a request (whose main thread, here, never comes
// back from it) takes the host with it, also with a launcher between them.
TEST(VerovioHostLifetime, AHostEndsWithItsProgramAlsoInTheMiddleOfARequest) {
    for (const bool launched : {false, true}) {
        const std::optional<NodeLauncherOnPath> launcher =
            launched ? std::optional<NodeLauncherOnPath>(std::in_place) : std::nullopt;
        const TempDir dir;
        const auto busy_mark = dir.path() / "busy";
        const auto script = dir.write(
            "busy-for-good.mjs",
            "import fs from 'node:fs';\n"
            "process.stdin.prependListener('data', () => {\n"
            "  fs.writeFileSync(" + test_support::script_text_of(busy_mark) + ", String(process.pid));\n"
            "  for (;;) {}\n"
            "});\n"
            "await import(" + test_support::script_text_of(test_support::engraving_host_script()) + ");\n");
        const std::string node = find_node_executable().string();
        const std::string script_path = script.string();
        const std::vector<char*> arguments{const_cast<char*>(CANTARO_HOST_PARENT), const_cast<char*>(node.c_str()),
                                           const_cast<char*>(script_path.c_str()), nullptr};
        pid_t program = -1;
        ASSERT_EQ(::posix_spawn(&program, CANTARO_HOST_PARENT, nullptr, nullptr, arguments.data(), environ), 0);
        std::string host_text;
        const bool busy = eventually([&] {
            host_text = std::filesystem::exists(busy_mark) ? read_file_bytes(busy_mark) : std::string();
            return !host_text.empty();
        });
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        ASSERT_TRUE(busy) << "the host got no request; launched: " << launched;
        expect_ended(std::stoi(host_text), "the host outlived its program; launched: " + std::to_string(launched));
    }
}

// A host that answers the options and then meets every other request with
// `work` (script lines) instead of an answer, noting each request's method.
std::string unanswering_after_options(const std::filesystem::path& requests, const std::string& work) {
    return "import fs from 'node:fs';\n" + hello_frame("unanswering") +
           "let pending = Buffer.alloc(0);\n"
           "process.stdin.on('data', (chunk) => {\n"
           "  pending = Buffer.concat([pending, chunk]);\n"
           "  while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32BE(0)) {\n"
           "    const length = pending.readUInt32BE(0);\n"
           "    const method = JSON.parse(pending.subarray(4, 4 + length).toString()).method;\n"
           "    pending = pending.subarray(4 + length);\n"
           "    fs.appendFileSync(" + test_support::script_text_of(requests) + ", method + '\\n');\n"
           "    if (method === 'setOptions') {\n"
           "      const body = Buffer.from(JSON.stringify({ok: true, result: null}));\n"
           "      const header = Buffer.alloc(4); header.writeUInt32BE(body.length);\n"
           "      process.stdout.write(Buffer.concat([header, body]));\n"
           "    } else {\n" + work +
           "    }\n"
           "  }\n"
           "});\n";
}

// Script lines of a host that works on a request without end.
const std::string ENDLESS_WORK = "      for (;;) {}\n";
// Script lines that answer the request.
const std::string ANSWER =
    "        const body = Buffer.from(JSON.stringify({ok: true, result: method === 'getPageCount' ? 7 : true}));\n"
    "        const header = Buffer.alloc(4); header.writeUInt32BE(body.length);\n"
    "        process.stdout.write(Buffer.concat([header, body]));\n";
// Script lines of a host that answers a request a second later, doing nothing meanwhile.
const std::string SLOW_IDLE_ANSWER = "      setTimeout(() => {\n" + ANSWER + "      }, 1000);\n";

// Script lines of a host that works `milliseconds` of its processor time on
// a request and then answers it.
std::string answer_after_work(int milliseconds) {
    return "      const began = process.cpuUsage();\n"
           "      for (let used = 0; used < " + std::to_string(milliseconds * 1000) + ";) {\n"
           "        const spent = process.cpuUsage(began); used = spent.user + spent.system;\n"
           "      }\n" + ANSWER;
}

// Script lines of a host that takes ever more memory, never answering
// (up to a safe end, past which it answers).
const std::string GROWING_WITHOUT_END =
    "      const blocks = [];\n"
    "      const grow = setInterval(() => {\n"
    "        blocks.push(Buffer.alloc(16 * 1024 * 1024, 1));\n"
    "        if (blocks.length === 64) { clearInterval(grow);\n" + ANSWER + "        }\n"
    "      }, 10);\n";

// A score the host does not engrave within the reply time-out of its
// processor time is too large to engrave, not a failure of the service: the
// learner is not invited to wait for it again, the request is not sent
// again, and the next call starts a new host.
TEST(VerovioHostRecovery, AScoreNotEngravedInTimeIsTooLargeToEngrave) {
    const TempDir dir;
    const auto requests = dir.path() / "requests";
    const auto script = dir.write("working.mjs", unanswering_after_options(requests, ENDLESS_WORK));
    auto host = std::make_shared<VerovioHostToolkit>(HostLaunch{find_node_executable(), script},
                                                     std::chrono::milliseconds(300));
    VerovioScoreService service(host);
    try {
        service.load(lesson());
        FAIL() << "no error";
    } catch (const EngravingTimeout& error) {
        EXPECT_EQ(error.message(), TOO_LARGE_TO_ENGRAVE);
    }
    EXPECT_EQ(read_file_bytes(requests), "setOptions\nloadData\n");
    EXPECT_FALSE(host->host_pid().has_value());
    EXPECT_THROW(host->getPageCount(), EngravingTimeout);
    EXPECT_EQ(read_file_bytes(requests), "setOptions\nloadData\n") << "the stopped engraving asks no host";
    host->begin_engraving(nullptr);
    EXPECT_THROW(host->getPageCount(), EngravingTimeout);
    EXPECT_EQ(read_file_bytes(requests), "setOptions\nloadData\nsetOptions\ngetPageCount\n")
        << "a new host, given the options again, is asked";
}

// One engraving's requests share its allowance: each of them well inside it,
// together they pass it, and the engraving ends at the request that does.
// A question about the engraving has an allowance of its own, and so does the
// next engraving; a host started again draws from the allowance it serves.
TEST(VerovioHostRecovery, TheRequestsOfOneEngravingShareItsAllowance) {
    const TempDir dir;
    const auto requests = dir.path() / "requests";
    const auto script = dir.write("working.mjs", unanswering_after_options(requests, answer_after_work(400)));
    VerovioHostToolkit host(HostLaunch{find_node_executable(), script}, std::chrono::milliseconds(1000));
    host.begin_engraving(nullptr);
    EXPECT_TRUE(host.loadData("score"));
    EXPECT_EQ(host.getPageCount(), 7);
    EXPECT_THROW(host.renderToTimemap(Json::object()), EngravingTimeout);
    EXPECT_EQ(read_file_bytes(requests), "loadData\ngetPageCount\nrenderToTimemap\n");

    EXPECT_NO_THROW(host.getElementsAtTime(0)) << "a new host given the score, then asked, within its own allowance";
    host.begin_engraving(nullptr);
    EXPECT_EQ(host.getPageCount(), 7);
    EXPECT_EQ(read_file_bytes(requests),
              "loadData\ngetPageCount\nrenderToTimemap\nloadData\ngetElementsAtTime\ngetPageCount\n");
}

// The hosts that work for one action draw from its one allowance: their
// requests, each well inside it, together pass it, and the host whose
// request does ends it; an engraving given no allowance has one of its own.
TEST(VerovioHostRecovery, TheHostsOfOneActionShareItsAllowance) {
    const TempDir dir;
    const auto host_with = [&](const std::string& name) {
        const auto script =
            dir.write(name + ".mjs", unanswering_after_options(dir.path() / name, answer_after_work(400)));
        return std::make_unique<VerovioHostToolkit>(HostLaunch{find_node_executable(), script},
                                                    std::chrono::milliseconds(1000));
    };
    const auto whole = host_with("whole");
    const auto excerpt = host_with("excerpt");
    const auto action = whole->new_allowance();
    EXPECT_EQ(action->allowance(), std::chrono::milliseconds(1000));
    whole->begin_engraving(action);
    excerpt->begin_engraving(action);
    EXPECT_TRUE(excerpt->loadData("opening"));
    EXPECT_TRUE(whole->loadData("score"));
    EXPECT_THROW(whole->getPageCount(), EngravingTimeout);
    EXPECT_THROW(excerpt->getPageCount(), EngravingTimeout) << "the action's allowance is used up";

    excerpt->begin_engraving(nullptr);
    EXPECT_EQ(excerpt->getPageCount(), 7) << "an action of its own";
}

// Script lines of a host that notes with `mark` that a request has come,
// waits without working until the requests of every host of `together` have
// come, and then works `milliseconds` of its processor time on it and
// answers it.
std::string answer_after_work_together(const std::filesystem::path& mark,
                                       const std::vector<std::filesystem::path>& together, int milliseconds) {
    std::string marks;
    for (const auto& other : together) {
        marks += (marks.empty() ? "" : ", ") + test_support::script_text_of(other);
    }
    return "      fs.writeFileSync(" + test_support::script_text_of(mark) + ", '');\n"
           "      const waiting = setInterval(() => {\n"
           "        if (![" + marks + "].every((other) => fs.existsSync(other))) return;\n"
           "        clearInterval(waiting);\n" +
           answer_after_work(milliseconds) + "      }, 10);\n";
}

// Hosts that work for one action at the same time draw from its allowance
// as they work: two requests sent together, each well within what is left
// when it is sent, do not both run on to their answers past the allowance.
TEST(VerovioHostRecovery, HostsWorkingAtOnceForOneActionStopAtItsAllowance) {
    const TempDir dir;
    const std::vector<std::filesystem::path> arrived = {dir.path() / "whole-arrived", dir.path() / "excerpt-arrived"};
    std::vector<std::unique_ptr<VerovioHostToolkit>> hosts;
    for (const auto& mark : arrived) {
        const auto script = dir.write(mark.filename().string() + ".mjs",
                                      unanswering_after_options(dir.path() / "requests",
                                                                answer_after_work_together(mark, arrived, 700)));
        hosts.push_back(std::make_unique<VerovioHostToolkit>(HostLaunch{find_node_executable(), script},
                                                             std::chrono::milliseconds(1000)));
    }
    const auto action = hosts.front()->new_allowance();
    std::vector<int> answered(hosts.size(), 0);
    {
        std::vector<std::jthread> requests;
        for (std::size_t host = 0; host < hosts.size(); ++host) {
            hosts[host]->begin_engraving(action);
            requests.emplace_back([&, host] {
                try {
                    answered[host] = hosts[host]->getPageCount() == 7 ? 1 : 0;
                } catch (const EngravingTimeout&) {
                }
            });
        }
    }
    EXPECT_LT(answered[0] + answered[1], 2) << "1,400 ms of work within an allowance of 1,000";
    EXPECT_EQ(action->left(), std::chrono::milliseconds(0));
}

// A host that holds more memory than its ceiling while it owes an answer
// ends the request as too large, and the next call starts a new host.
TEST(VerovioHostRecovery, AHostPastItsMemoryCeilingEndsTheScoreAsTooLarge) {
    constexpr std::size_t CEILING = 256U * 1024U * 1024U;
    const TempDir dir;
    const auto requests = dir.path() / "requests";
    const auto script = dir.write("growing.mjs", unanswering_after_options(requests, GROWING_WITHOUT_END));
    auto host = std::make_shared<VerovioHostToolkit>(
        HostLaunch{find_node_executable(), script}, VerovioHostToolkit::HOST_REPLY_TIMEOUT,
        VerovioHostToolkit::FirstHost::at_construction, VerovioHostToolkit::HOST_STALL_TIMEOUT, CEILING);
    const pid_t first = *host->host_pid();
    VerovioScoreService service(host);
    try {
        service.load(lesson());
        FAIL() << "no error";
    } catch (const EngravingOutgrown& error) {
        EXPECT_EQ(error.message(), TOO_LARGE_TO_ENGRAVE);
    }
    EXPECT_EQ(read_file_bytes(requests), "setOptions\nloadData\n") << "not asked again";
    EXPECT_FALSE(host->host_pid().has_value());
    host->setOptions(Json::object());
    EXPECT_NE(host->host_pid(), first);
}

// Where `node` is a launcher that starts the real one as its child, the
// host is that child: it engraves, it is given the time it works (the
// launcher works none, so a host working without end uses its allowance
// up, rather than seeming stopped), and it is what a failure and
// cancelling stop.
TEST(VerovioHostLauncher, AHostStartedThroughALauncherIsTheLaunchersChild) {
    const NodeLauncherOnPath launcher;
    ASSERT_EQ(find_node_executable(), launcher.launcher());
    auto host = std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch());
    VerovioScoreService service(host);
    EXPECT_GT(service.load(lesson()), 0);
    EXPECT_NE(service.render_page(1).find("class=\"system\""), std::string::npos);
    ASSERT_TRUE(host->host_pid().has_value());
    EXPECT_NE(parent_process(*host->host_pid()), ::getpid());
    EXPECT_TRUE(descends_from(*host->host_pid(), ::getpid()));

    const TempDir dir;
    const auto script = dir.write("working.mjs", unanswering_after_options(dir.path() / "requests", ENDLESS_WORK));
    VerovioHostToolkit working(HostLaunch{find_node_executable(), script}, std::chrono::milliseconds(300));
    const pid_t working_host = *working.host_pid();
    EXPECT_THROW(working.getPageCount(), EngravingTimeout);
    expect_ended(working_host, "the host let go outlived its launcher");

    const auto busy_script = dir.write("busy.mjs", unanswering_after_options(dir.path() / "busy", ENDLESS_WORK));
    VerovioHostToolkit busy(HostLaunch{find_node_executable(), busy_script});
    const pid_t busy_host = *busy.host_pid();
    Worker abandoned([&] { (void)busy.getPageCount(); });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "busy"); }));
    busy.cancel_work();
    EXPECT_THROW(std::rethrow_exception(abandoned.join()), EngravingCancelled);
    expect_ended(busy_host, "the cancelled host outlived its launcher");
}

constexpr std::size_t MEBIBYTE = 1024U * 1024U;
// Three million empty elements, which the engraving ignores, make the
// library's memory grow to about 184 MiB.
constexpr std::size_t IGNORED_ELEMENTS = 3'000'000;
constexpr std::size_t TOO_LITTLE_LIBRARY_MEMORY = 160 * MEBIBYTE;
constexpr std::size_t ENOUGH_LIBRARY_MEMORY = 256 * MEBIBYTE;

// A one-note score whose identification holds `elements` empty elements.
std::string score_with_ignored_elements(std::size_t elements) {
    std::string ignored;
    ignored.reserve(elements * 4);
    for (std::size_t element = 0; element < elements; ++element) {
        ignored += "<a/>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><identification>"
           "<miscellaneous>" + ignored + "</miscellaneous></identification><part-list><score-part id=\"P1\">"
           "<part-name>Piano</part-name></score-part></part-list><part id=\"P1\"><measure number=\"1\">"
           "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time><clef>"
           "<sign>G</sign><line>2</line></clef></attributes><note><pitch><step>C</step><octave>4</octave></pitch>"
           "<duration>4</duration><type>whole</type></note></measure></part></score-partwise>";
}

// The host itself refuses its library more memory than it was told: it
// answers the request that needed more, and every request after it, as
// outgrown, however little of the machine's memory it holds.
TEST(VerovioHostMemory, TheHostAnswersAsOutgrownFromTheRequestThatNeededMoreMemoryOn) {
    constexpr std::size_t HEADER_BYTES = 4;
    ChildProcess host(test_support::engraving_host_launch().argv(TOO_LITTLE_LIBRARY_MEMORY));
    ChildDeadline deadline = ChildDeadline::at(std::chrono::steady_clock::now() + PROCESS_PATIENCE);
    const auto frame = [&] {
        std::size_t length = 0;
        for (const char byte : host.read_exact(HEADER_BYTES, deadline)) {
            length = (length << 8U) | static_cast<unsigned char>(byte);
        }
        return host.read_exact(length, deadline);
    };
    const auto ask = [&](const std::string& method, Json args) {
        const std::string body = Json{{"method", method}, {"args", std::move(args)}}.dump();
        std::string header;
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((body.size() >> shift) & 0xFFU));
        }
        host.write_all(header + body, deadline);
        return frame();
    };
    EXPECT_EQ(read_host_hello(frame()).pid, host.pid());
    EXPECT_TRUE(read_host_reply(ask("loadData", Json::array({score_with_ignored_elements(1)}))).at("ok").get<bool>());
    EXPECT_THROW(read_host_reply(ask("loadData", Json::array({score_with_ignored_elements(IGNORED_ELEMENTS)}))),
                 ChannelOutgrown);
    EXPECT_THROW(read_host_reply(ask("getPageCount", Json::array())), ChannelOutgrown);
}

// Under a ceiling whose share for the library is too little, a score is
// too large to engrave every time, and the next call starts a new host;
// under a higher ceiling it is engraved.
TEST(VerovioHostMemory, AScoreNeedingMoreMemoryThanTheLibraryMayHaveIsTooLargeEveryTime) {
    const std::string score = score_with_ignored_elements(IGNORED_ELEMENTS);
    const auto host_with = [](std::size_t library_memory) {
        return std::make_unique<VerovioHostToolkit>(
            test_support::engraving_host_launch(), VerovioHostToolkit::HOST_REPLY_TIMEOUT,
            VerovioHostToolkit::FirstHost::at_construction, VerovioHostToolkit::HOST_STALL_TIMEOUT,
            VerovioHostToolkit::HOST_OWN_MEMORY_BYTES + library_memory);
    };
    const auto cramped = host_with(TOO_LITTLE_LIBRARY_MEMORY);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            cramped->loadData(score);
            ADD_FAILURE() << "attempt " << attempt << " loaded";
        } catch (const EngravingOutgrown& error) {
            EXPECT_EQ(error.message(), TOO_LARGE_TO_ENGRAVE) << attempt;
        }
        EXPECT_FALSE(cramped->host_pid().has_value()) << attempt;
        cramped->begin_engraving(nullptr);
    }
    const auto roomy = host_with(ENOUGH_LIBRARY_MEMORY);
    EXPECT_TRUE(roomy->loadData(score));
    EXPECT_EQ(roomy->getPageCount(), 1);
}

// A host that holds much (its library's memory never shrinks) is replaced
// by a new one as a score replaces its own, which is then given the last
// options and the new score alone; a host that holds little is kept.
TEST(VerovioHostMemory, AHostHoldingMuchIsReplacedAsAScoreReplacesItsOwn) {
    VerovioHostToolkit host(test_support::engraving_host_launch());
    const std::string small = score_with_ignored_elements(1);
    host.setOptions(Json{{"pageWidth", 900}});
    ASSERT_TRUE(host.loadData(small));
    const pid_t first = *host.host_pid();
    ASSERT_TRUE(host.loadData(score_with_ignored_elements(IGNORED_ELEMENTS)));
    EXPECT_EQ(host.host_pid(), first);
    ASSERT_GT(resident_bytes(first).value_or(0), VerovioHostToolkit::HOST_REPLACED_RESIDENT_BYTES);
    host.begin_engraving(nullptr);
    ASSERT_TRUE(host.loadData(small));
    const pid_t second = *host.host_pid();
    EXPECT_NE(second, first);
    EXPECT_LT(resident_bytes(second).value_or(0), VerovioHostToolkit::HOST_REPLACED_RESIDENT_BYTES);
    EXPECT_EQ(host.getPageCount(), 1);
    EXPECT_EQ(host.remade_engravings(), 0U) << "the replaced score is not engraved again";
    ASSERT_TRUE(host.loadData(small));
    EXPECT_EQ(host.host_pid(), second);
}

// A host started ahead is ready without a call, and the first call is
// answered by it; a start ahead while a host runs changes nothing.
TEST(VerovioHostAhead, AHostStartedAheadAnswersTheFirstCall) {
    VerovioHostToolkit host(test_support::engraving_host_launch(), VerovioHostToolkit::HOST_REPLY_TIMEOUT,
                            VerovioHostToolkit::FirstHost::ahead);
    ASSERT_TRUE(eventually([&] { return host.host_pid().has_value(); }));
    const pid_t started = *host.host_pid();
    EXPECT_FALSE(host.version().empty());
    host.start_ahead();
    EXPECT_GE(host.getPageCount(), 0);
    EXPECT_EQ(host.host_pid(), started);
}

// A host started ahead after one was let go is given the last options and
// the last loaded score before the call that needs them.
TEST(VerovioHostAhead, AHostStartedAheadAfterAFailureIsGivenTheOptionsAndTheScore) {
    const TempDir dir;
    const auto requests = dir.path() / "requests";
    const auto script = dir.write("working.mjs", unanswering_after_options(requests, answer_after_work(400)));
    VerovioHostToolkit host(HostLaunch{find_node_executable(), script}, std::chrono::milliseconds(1000));
    host.setOptions(Json::object());
    EXPECT_TRUE(host.loadData("score"));
    EXPECT_EQ(host.getPageCount(), 7);
    EXPECT_THROW(host.renderToTimemap(Json::object()), EngravingTimeout);
    host.start_ahead();
    ASSERT_TRUE(eventually([&] { return host.host_pid().has_value(); }));
    host.begin_engraving(nullptr);
    EXPECT_EQ(host.getPageCount(), 7);
    EXPECT_EQ(read_file_bytes(requests),
              "setOptions\nloadData\ngetPageCount\nrenderToTimemap\nsetOptions\nloadData\ngetPageCount\n");
    EXPECT_EQ(host.remade_engravings(), 1U);
}

// A host that cannot start ahead is started again by the next call, which
// reports the failure.
TEST(VerovioHostAhead, AHostThatCannotStartAheadFailsTheNextCall) {
    VerovioHostToolkit host({"/nonexistent/node", "/nonexistent/host.mjs"}, VerovioHostToolkit::HOST_REPLY_TIMEOUT,
                            VerovioHostToolkit::FirstHost::ahead);
    EXPECT_THROW(host.getPageCount(), EngravingServiceError);
    EXPECT_FALSE(host.host_pid().has_value());
}

// A toolkit ends without waiting for a host that it is still starting
// ahead and that never gets ready: it stops that host.
TEST(VerovioHostAhead, AToolkitEndsWithoutWaitingForAHostStillStartingAhead) {
    const TempDir dir;
    auto host = never_ready_toolkit(dir, VerovioHostToolkit::FirstHost::ahead);
    ASSERT_TRUE(eventually([&] { return host->host_pid().has_value(); }));
    const pid_t starting = *host->host_pid();
    const auto began = std::chrono::steady_clock::now();
    host.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, VerovioHostToolkit::HOST_START_TIMEOUT);
    EXPECT_TRUE(process_ended(starting));
}

// The reply time-out counts the host's processor time, which a busy machine
// does not spend sooner: an answer that takes a second of waiting but almost
// no work arrives within a time-out of 0.3 seconds.
TEST(VerovioHostRecovery, TheReplyTimeOutCountsTheHostsWorkNotTheWait) {
    const TempDir dir;
    const auto script = dir.write("idle.mjs", unanswering_after_options(dir.path() / "requests", SLOW_IDLE_ANSWER));
    VerovioHostToolkit host(HostLaunch{find_node_executable(), script}, std::chrono::milliseconds(300));
    EXPECT_EQ(host.getPageCount(), 7);
}

// A host that gets no processor time while it owes an answer (stopped here,
// idle for good in the second case) does not hold the request: after the
// stall time-out it is let go and a new host answers.
TEST(VerovioHostRecovery, AHostThatStopsWorkingIsReplacedAfterTheStallTimeOut) {
    constexpr std::chrono::milliseconds STALL{500};
    for (const bool stopped : {true, false}) {
        const FirstHostBusy busy;
        auto host = std::make_shared<VerovioHostToolkit>(busy.launch(), VerovioHostToolkit::HOST_REPLY_TIMEOUT,
                                                         VerovioHostToolkit::FirstHost::at_construction, STALL);
        const pid_t first = *host->host_pid();
        if (stopped) {
            ::kill(first, SIGSTOP);
        }
        VerovioScoreService service(host);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_GT(service.load(lesson()), 1) << stopped;
        EXPECT_GE(std::chrono::steady_clock::now() - began, STALL) << stopped;
        EXPECT_NE(host->host_pid(), first) << stopped;
    }
}

// The learner cannot use the program's own paths: they go to the log only.
TEST(VerovioHostRecovery, AHostThatCannotStartIsAFailureOfTheServiceNamingNoPath) {
    try {
        VerovioHostToolkit host({"/nonexistent/node", "/nonexistent/host.mjs"});
        FAIL() << "no error";
    } catch (const EngravingServiceError& error) {
        EXPECT_EQ(error.message(), "Cantaro could not draw the score this time; try again.");
    }
}

TEST(VerovioHostRecovery, ToolkitFailuresPassThroughAsToolkitErrors) {
    VerovioHostToolkit host(test_support::engraving_host_launch());
    EXPECT_FALSE(host.loadData("this is no score"));
    EXPECT_THROW(host.loadFile("/nonexistent/score.musicxml"), ToolkitError);
    EXPECT_GE(host.getPageCount(), 0);
}

}  // namespace
}  // namespace cantaro::score

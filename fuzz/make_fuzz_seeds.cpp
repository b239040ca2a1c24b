// Writes the starting corpus of every fuzz target, one directory per target
// below the directory named first, from the test fixtures and the bundled
// lessons (the directory named second). A fuzzer started on such a directory
// begins from inputs its reader accepts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "audio/preset_soundfont_bytes.hpp"
#include "engraving_session.hpp"
#include "foundation/profile.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/midi_file_builder.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "practice/progress.hpp"
#include "qt/bridge/wav_fixture.hpp"
#include "score/score_test_support.hpp"
#include "score/host/verovio_host.hpp"
#include "support/cue_notes_score.hpp"
#include "support/score_files.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cantaro;
using test_support::is_score_file;

// One target's seed directory.
class Seeds {
public:
    // Creates missing parent directories as well and accepts a directory that already exists, so a
    // second run into the same root replaces files of the same name and leaves the others in
    // place.
    Seeds(const fs::path& root, const std::string& target) : directory_(root / target) {
        fs::create_directories(directory_);
    }

    // For writers that take a path and produce the file themselves, such as the profile, the
    // progress store and the archive builder.
    const fs::path& directory() const { return directory_; }

    // Binary mode keeps line ends as given, and the string is written by its length, not up to the
    // first NUL. The backend seeds that begin with a zero byte and the NUL-separated frames depend
    // on this.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(directory_ / name, std::ios::binary) << bytes;
    }

    // Keeps the file's own name. Without overwrite_existing, copy_file would throw on the second
    // run into the same directory.
    void copy(const fs::path& file) const {
        fs::copy_file(file, directory_ / file.filename(), fs::copy_options::overwrite_existing);
    }

private:
    fs::path directory_;
};

// Four small scores, each with its own features: tempo and pedal, ties with ornaments inside a
// repeat, two separate parts with a grace note, and cue notes. write_musicxml_seeds also packs the
// first one into an archive, so the list must not be empty.
std::vector<std::string> musicxml_fixtures() {
    using namespace practice::testing;
    // MusicXML states a tie twice, as <tie> for the sound and <tied> for the drawn curve; the
    // fixtures give both.
    const std::string tie_start = "<tie type=\"start\"/><notations><tied type=\"start\"/></notations>";
    const std::string tie_stop = "<tie type=\"stop\"/><notations><tied type=\"stop\"/></notations>";
    const std::string turn = "<notations><ornaments><turn/></ornaments></notations>";
    const std::string trill = "<notations><ornaments><trill-mark/><wavy-line type=\"start\"/></ornaments></notations>";
    const std::string repeat_start = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
    const std::string repeat_end = "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
    // Durations have to add up to the time signature. In the 3/4 score the upper notes fill three
    // quarters, backup(3 * QUARTER) returns to the barline, and the lower note fills the same
    // three quarters. In the 2/4 score the grace note has duration 0, so Bb4 and C5 alone make up
    // the two quarters that the left hand rests.
    return {
        piano_score(two_hand_measure(1, "C5", "C3", attributes("4/4", "0") + tempo(96)) +
                    two_hand_measure(2, "G4", "G2", pedal("start")) + two_hand_measure(3, "C5", "C3", pedal("stop"))),
        piano_score(measure(1, repeat_start + attributes("3/4", "1") + note("E4", 3 * QUARTER, 1, tie_start) +
                                   backup(3 * QUARTER) + note("C3", 3 * QUARTER, 2)) +
                    measure(2, note("E4", QUARTER, 1, tie_stop) + note("F#4", QUARTER, 1, turn) +
                                   note("G4", QUARTER, 1, trill) + backup(3 * QUARTER) +
                                   note("D3", 3 * QUARTER, 2) + repeat_end)),
        score_document({{"Right Hand", measure(1, attributes("2/4", "-2", 1) + note("Bb4", QUARTER) +
                                                      note("D5", 0, 1, "", "<grace/>") + note("C5", QUARTER))},
                        {"Left Hand", measure(1, attributes("2/4", "-2", 1) + rest(2 * QUARTER))}}),
        // Positions taken before the measure's start and back.
        test_support::cue_notes_score(),
    };
}

// Inputs nested as deep as every XML text may nest, and one level deeper.
void write_nested_seeds(const Seeds& seeds, std::vector<practice::testing::NestedXml> (*nested)(int levels),
                        const std::string& extension) {
    // Taken from the reader's own constant, so the seeds stay on both sides of the limit when it
    // changes.
    const int bound = static_cast<int>(practice::musicxml::MAX_XML_NESTING_DEPTH);
    // std::pair turns both string literals into const char*, so the two entries have one type
    // although the literals differ in length.
    for (const auto& [levels, edge] :
         {std::pair{bound, "at-the-bound"}, std::pair{bound + 1, "past-the-bound"}}) {
        const auto inputs = nested(levels);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Index and edge together keep the names apart, for example nested-0-at-the-bound.svg
            // and nested-0-past-the-bound.svg.
            seeds.write("nested-" + std::to_string(i) + "-" + edge + extension, inputs[i].xml);
        }
    }
}

// Serves three targets that all take MusicXML bytes. It writes the fixtures, the nested scores,
// one archive and the bundled lessons into the given directory.
void write_musicxml_seeds(const Seeds& seeds, const fs::path& lessons) {
    const auto fixtures = musicxml_fixtures();
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        seeds.write("fixture-" + std::to_string(i) + ".musicxml", fixtures[i]);
    }
    write_nested_seeds(seeds, practice::testing::deeply_nested_scores, ".musicxml");
    // The same score as fixture-0.musicxml, this time inside an archive, so the compressed form
    // has a seed that does not depend on the bundled lessons.
    practice::testing::write_archive(seeds.directory() / "fixture.mxl", {{"score.xml", fixtures.front()}});
    // Looks only at the directory itself, not below it, and throws if it cannot be opened. The
    // order of entries is unspecified, which does no harm because each copy keeps its file name.
    for (const auto& entry : fs::directory_iterator(lessons)) {
        if (is_score_file(entry.path())) {
            seeds.copy(entry.path());
        }
    }
}

// The first argument of each event is the time since the previous event in its track, not since
// the start. The melody ends at 96 + 192 = 288 and both bass notes end at 288 + 0, so the two
// hands finish together.
void write_midi_seeds(const Seeds& seeds) {
    using namespace practice::testing;
    TrackBytes conductor;
    // MIDI gives tempo in microseconds per quarter note: 500000 is 120 quarters a minute.
    conductor.tempo(0, 500000).time_signature(0, 3, 2).key_signature(0, -1).end();
    TrackBytes melody;
    melody.note_on(0, 0, 72, 90).note_off(96, 0, 72).note_on(0, 0, 74, 80).note_off(192, 0, 74).end();
    TrackBytes bass;
    bass.note_on(0, 1, 48, 70).note_on(0, 1, 55, 70).note_off(288, 1, 48).note_off(0, 1, 55).end();
    seeds.write("two-hands.mid", midi_file({conductor, melody, bass}));
    // The melody track alone holds no tempo, time signature or key event, so this seed starts the
    // readers on a file without any of them.
    seeds.write("single-track.mid", midi_file({melody}, 480, 0));
}

void write_wav_seeds(const Seeds& seeds) {
    using test_support::WavShape;
    // toStdString copies by length, so zero bytes in the sample data survive.
    const auto write = [&](const std::string& name, const QByteArray& bytes) {
        seeds.write(name, bytes.toStdString());
    };
    write("mono16.wav", test_support::silent_wav(32));
    // Sixteen data bytes at one byte a sample and two channels make eight whole frames.
    write("stereo8.wav", test_support::wav_file(WavShape{.channels = 2, .bits = 8, .data = QByteArray(16, 'x')}));
    // Twelve data bytes are four whole 24-bit samples. The additional LIST chunk gives the reader
    // something besides format and data to deal with.
    write("extensible24.wav",
          test_support::wav_file(WavShape{.extensible = true, .bits = 24, .data = QByteArray(12, '\x10'),
                                          .extra_chunks = {{"LIST", QByteArray("INFOISFT", 8)}}}));
}

// Each preset is given as name, program and bank. In the first file the piano is deliberately not
// the first entry, so taking whichever preset comes first would yield "Gunshot"; the second file
// has only a preset in bank 128, the usual percussion bank, and no piano at all.
void write_soundfont_seeds(const Seeds& seeds) {
    using audio::test_support::soundfont_bytes;
    seeds.write("piano-second.sf2", soundfont_bytes({{"Gunshot", 127, 0}, {"Grand Piano", 0, 0}, {"Strings", 48, 0}}));
    seeds.write("drums.sf2", soundfont_bytes({{"Standard", 0, 128}}));
}

void write_catalog_seeds(const Seeds& seeds, const fs::path& lessons) {
    // The lesson directory must hold catalog.json; copy_file throws when it is missing.
    seeds.copy(lessons / "catalog.json");
    // Course lesson and song both name lesson.musicxml, the score path that the catalog target
    // passes to the reader.
    seeds.write("minimal.json",
                R"({"courses": [{"id": "c", "level": "beginner", "lessons": [{"source": "lesson.musicxml",)"
                R"( "title": "One", "sections": 2}]}], "songs": [{"source": "lesson.musicxml"}]})");
}

// The profile's own save writes both files, so the seeds follow the stored format. The second sets
// an enumeration, a text, a whole number, a flag and a fraction, giving mutations a value of each
// kind to start from.
void write_profile_seeds(const Seeds& seeds) {
    LearnerProfile{}.save(seeds.directory() / "defaults.json");
    LearnerProfile profile;
    profile.level = LearnerLevel::ADVANCED;
    profile.display_name = "Ada";
    profile.daily_practice_minutes = 40;
    profile.left_practice_enabled = false;
    profile.master_volume = 0.5;
    profile.save(seeds.directory() / "changed.json");
}

// Goes through the store's own recording calls instead of a hand-written text, so the seed has the
// shape the store itself produces: a practice result, a full playthrough and a player state.
void write_progress_seeds(const Seeds& seeds) {
    practice::CourseProgressStore store(seeds.directory() / "recorded.json");
    store.record("lesson", 1, 4, 88.0, 80, 95.0, "Lesson", "lesson");
    store.record_full_playthrough("lesson", 4, 97.0, 240.0, "Lesson", "lesson");
    store.record_player_state("/lessons/lesson.musicxml", "Lesson", "Someone", 12.5, 240.0);
}

void write_backend_seeds(const Seeds& seeds) {
    // The first byte picks the status (0: 200, 3: 401, 6: 429), the rest is the body.
    const std::vector<std::pair<std::string, std::string>> answers{
        {"login", R"({"ok": true, "accessToken": "issued", "expiresAt": "2099-03-01T09:00:00Z"})"},
        {"device-start", R"({"deviceCode": "d-1", "userCode": "ABCD", "verificationUri": "https://cantaro.test/v",)"
                         R"( "verificationUriComplete": "https://cantaro.test/v?c=ABCD", "qrCodeUrl":)"
                         R"( "https://cantaro.test/qr", "expiresIn": 600, "interval": 5})"},
        {"device-approved", R"({"status": "approved", "accessToken": "issued", "expiresAt": "2099-03-01T09:00:00Z"})"},
        {"coaching", R"({"coaching": {"summary": "Steady work.", "strengths": ["Good pulse."], "improvements":)"
                     R"( ["Watch measure 2."], "speech_segments": [{"text_to_speech": "First part.", "measures": [2]}],)"
                     R"( "recommendation": "Slow down.", "focus_measures": [2], "locale": "en-US"}, "generation":)"
                     R"( {"provider": "q2", "model": "m7"}, "requestId": "r-1", "sessionId": "s-1", "cached": false})"},
        {"speech-features", R"({"features": {"geminiTts": {"enabled": false}, "piperTts": {"baseUrl":)"
                            R"( "https://speech.cantaro.test"}}})"},
        {"version", R"({"version": "9.1.0"})"},
    };
    for (const auto& [name, body] : answers) {
        // The count-and-character constructor is needed here: a "\0" literal would convert to an
        // empty string and the status byte would be lost.
        seeds.write(name + ".json", std::string(1, '\0') + body);
    }
    // One error body serves two statuses; only the leading byte, 3 or 6, tells the seeds apart.
    const std::string error = R"({"error": {"code": "INVALID_CREDENTIALS", "message": "Wrong password."}, "requestId": "r-2"})";
    seeds.write("unauthorized.json", std::string(1, '\3') + error);
    seeds.write("too-many.json", std::string(1, '\6') + error);
}

// A page in the engraving's shape: a nested viewport holding a system with
// a measure, its staff lines and a tempo mark with the metronome note glyph.
const std::string SMALL_PAGE =
    "<svg viewBox=\"0 0 1200 300\" xmlns=\"http://www.w3.org/2000/svg\"><style>@font-face {}</style>"
    "<svg class=\"definition-scale\" color=\"black\" font-family=\"Times, serif\" viewBox=\"0 0 12000 3000\">"
    "<g id=\"s1\" class=\"system\"><g id=\"m1\" class=\"measure\"><g class=\"staff\">"
    "<path d=\"M150 600 L6000 600\" stroke-width=\"13\"/><use transform=\"translate(300, 600) scale(0.72)\"/></g>"
    "<g id=\"t1\" class=\"tempo\"><text x=\"2257\" y=\"482\" font-size=\"0px\"><tspan class=\"text\">"
    "<tspan font-family=\"Leipzig\" font-size=\"720px\">\xEE\xB2\xA5</tspan></tspan>"
    "<tspan font-size=\"405px\"> = 120</tspan></text></g></g></g></svg></svg>";

// The calls of a session on the real engraving host, kept as the reply
// frames the host sent for them.
class RecordingToolkit final : public score::EngravingToolkit {
public:
    // Shares the host, so several recorders can use one after another while each keeps frames of
    // its own.
    explicit RecordingToolkit(std::shared_ptr<score::EngravingToolkit> host) : host_(std::move(host)) {}

    // A call without a result must still leave a frame, because ReplayedHost takes one for it too;
    // otherwise every later reply would answer the wrong call. The comma expression supplies a
    // null result to record.
    void setOptions(const score::Json& options) override {
        record([&] { return (host_->setOptions(options), score::Json()); });
    }
    bool loadData(const std::string& data) override { return record([&] { return host_->loadData(data); }); }
    bool loadFile(const fs::path& path) override { return record([&] { return host_->loadFile(path); }); }
    int getPageCount() override { return record([&] { return host_->getPageCount(); }); }
    void redoLayout() override {
        record([&] { return (host_->redoLayout(), score::Json()); });
    }
    std::string renderToSVG(int page) override { return record([&] { return host_->renderToSVG(page); }); }
    score::Json renderToTimemap(const score::Json& options) override {
        return record([&] { return host_->renderToTimemap(options); });
    }
    std::string getMEI() override { return record([&] { return host_->getMEI(); }); }
    int getPageWithElement(const std::string& id) override {
        return record([&] { return host_->getPageWithElement(id); });
    }
    score::Json getElementsAtTime(int milliseconds) override {
        return record([&] { return host_->getElementsAtTime(milliseconds); });
    }
    // Not recorded: ReplayedHost answers version() without taking a frame, so a frame for it would
    // shift all that follow.
    std::string version() override { return host_->version(); }

    // The frames, separated by NUL bytes as the reply target reads them.
    std::string frames() const {
        std::string joined;
        for (const std::string& frame : frames_) {
            // The separator goes between frames only. nul_separated_frames would read a trailing
            // NUL as one more, empty frame. No frame is empty, so joined is empty only before the
            // first.
            joined += (joined.empty() ? "" : std::string(1, '\0')) + frame;
        }
        return joined;
    }

private:
    template <typename Call>
    std::invoke_result_t<Call> record(Call call) {
        // The frame is added after the call returns, so the list follows the order in which the
        // calls were answered. dump escapes control characters, which keeps a raw NUL out of a
        // frame and lets it serve as separator.
        try {
            auto result = call();
            frames_.push_back(score::Json{{"ok", true}, {"result", result}}.dump());
            return result;
        } catch (const score::ToolkitError& error) {
            // A refusal is part of the session: it is stored as a failed reply and thrown on, so
            // the service reacts as it would without the recorder. Exceptions of other types pass
            // through and leave no frame.
            frames_.push_back(score::Json{{"ok", false}, {"error", error.what()}}.dump());
            throw;
        }
    }

    std::shared_ptr<score::EngravingToolkit> host_;
    std::vector<std::string> frames_;
};

// The engraving host of the checkout the seeds are made from. The program's
// own lookup starts from the folder the program lies in, and a build folder
// outside the checkout holds no host.
std::shared_ptr<score::VerovioHostToolkit> checkout_host() {
    const fs::path script = fs::path(CANTARO_SOURCE_DIR) / score::HOST_SCRIPT_RELATIVE_PATH;
    // Checked here so that a missing script is reported as the ResourceError that
    // write_engraving_seeds catches.
    if (!fs::is_regular_file(script)) {
        throw ResourceError("The engraving host script " + script.string() + " is missing.");
    }
    return std::make_shared<score::VerovioHostToolkit>(
        score::HostLaunch{score::find_node_executable(), script});
}

// The host's replies to an engraving session of the score that maps the
// lesson so (by its onsets and spans alone, without a mapping).
std::string recorded_session(const std::shared_ptr<score::VerovioHostToolkit>& host, const fs::path& score,
                             const score::SharedLessonMapping& mapping) {
    // A fresh recorder for each session makes the frames start with the service's first call, as
    // they do in the reply target. The pointer is kept here because the frames are read after the
    // service has used the recorder.
    const auto recorder = std::make_shared<RecordingToolkit>(host);
    score::VerovioScoreService recorded(recorder);
    fuzz::run_engraving_session(recorded, score, mapping);
    return recorder->frames();
}

// The pairing target's first frame: the lesson's notes as it reads them.
std::string notes_frame(const std::vector<score::MappedNote>& notes) {
    // An explicit array, so that an empty list is written as [] and not as null.
    score::Json list = score::Json::array();
    for (const score::MappedNote& note : notes) {
        // Each note becomes an inner array of three values in the order start, end, written.
        list.push_back({note.start, note.end, note.written});
    }
    return list.dump();
}

// Pages of the bundled lessons as the real engraving host renders them for
// the view (one continuous page) and in pages, and the host's replies to
// engraving sessions, besides the pages written here. False, with the reason
// on the error output, when no host starts: the seeds are then incomplete.
bool write_engraving_seeds(const Seeds& pages, const Seeds& replies, const Seeds& pairings, const fs::path& lessons) {
    // The pages that need no host come first, so they are written even when the function returns
    // early.
    pages.write("small-page.svg", SMALL_PAGE);
    write_nested_seeds(pages, score::testing::deeply_nested_pages, ".svg");
    std::shared_ptr<score::VerovioHostToolkit> host;
    try {
        host = checkout_host();
    } catch (const ResourceError& error) {
        std::cerr << "No engraved seeds: " << error.message() << "\n";
        return false;
    }
    score::VerovioScoreService service(host);
    for (const auto& entry : fs::directory_iterator(lessons)) {
        if (!is_score_file(entry.path())) {
            continue;
        }
        const std::string stem = entry.path().stem().string();
        // Has to be set again for every lesson, since the service still holds the 800 by 600
        // layout of the previous one.
        service.set_continuous_layout(fuzz::SESSION_LAYOUT_WIDTH);
        service.load(entry.path());
        pages.write(stem + "-continuous.svg", service.render_page(1));
        // Lays out the score that is already loaded anew; a second load is not needed for the
        // paged form.
        service.set_layout(800, 600);
        pages.write(stem + "-page.svg", service.render_page(1));
    }
    const test_support::TemporaryDirectory scratch;
    // The session takes a path, so the score is written to a directory that lasts until this
    // function returns. The variable may share its name with the namespace: a name before :: is
    // looked up only among namespaces and types.
    const auto score = scratch.write("score.musicxml", fuzz::session_score());
    replies.write("session.frames", recorded_session(host, score, nullptr));
    // The session's notes as the lesson pairs them, and paired the other way
    // round: each measure's first note with the last written note.
    std::vector<score::MappedNote> crossed = fuzz::SESSION_NOTES;
    // Steps over two notes a measure. With four notes, indices 0 and 2 take the written note of
    // index 3, while 1 and 3 keep their own.
    for (std::size_t index = 0; index < crossed.size(); index += 2) {
        crossed[index].written = crossed.back().written;
    }
    for (const auto& [name, notes] : {std::pair{"paired", fuzz::SESSION_NOTES}, {"crossed", crossed}}) {
        // The leading frame and the recorded session are built from the same notes, so the replies
        // fit the mapping that the pairing target reads first.
        pairings.write(std::string(name) + ".frames",
                       notes_frame(notes) + '\0' + recorded_session(host, score, fuzz::session_mapping(notes)));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The program name counts as the first argument, so three means exactly two directories.
    if (argc != 3) {
        std::cerr << "usage: make_fuzz_seeds SEED_DIRECTORY LESSON_DIRECTORY\n";
        return EXIT_FAILURE;
    }
    const fs::path root = argv[1];
    const fs::path lessons = argv[2];
    // Each directory bears the name of the target it feeds. The three MusicXML targets get equal
    // but separate sets.
    write_musicxml_seeds(Seeds(root, "musicxml_lesson_fuzzer"), lessons);
    write_musicxml_seeds(Seeds(root, "score_reader_fuzzer"), lessons);
    write_musicxml_seeds(Seeds(root, "engraving_text_lesson_fuzzer"), lessons);
    write_midi_seeds(Seeds(root, "midi_lesson_fuzzer"));
    write_midi_seeds(Seeds(root, "midi_file_fuzzer"));
    write_wav_seeds(Seeds(root, "wav_fuzzer"));
    write_soundfont_seeds(Seeds(root, "soundfont_preset_fuzzer"));
    write_catalog_seeds(Seeds(root, "lesson_catalog_fuzzer"), lessons);
    write_profile_seeds(Seeds(root, "learner_profile_fuzzer"));
    write_progress_seeds(Seeds(root, "course_progress_fuzzer"));
    write_backend_seeds(Seeds(root, "backend_answer_fuzzer"));
    // Comes last, so all other seeds are on disk even if no host starts; the failing exit status
    // then tells the caller that the corpus is incomplete. The three directories have the same
    // type, so a swapped order of pages, replies and pairings would still compile.
    const bool engraved =
        write_engraving_seeds(Seeds(root, "qt_svg_page_fuzzer"), Seeds(root, "host_reply_fuzzer"),
                              Seeds(root, "cursor_pairing_fuzzer"), lessons);
    return engraved ? EXIT_SUCCESS : EXIT_FAILURE;
}

/*
 * Builds a lesson from a MusicXML score by way of two views of it: the score as written and the
 * score as performed, with repeats expanded. Dynamics and expressive text are read from the
 * written score; timing, metre, key and notes come from the performed one. Pedal marks are carried
 * over only when both views have the same length. The stop token is polled between the main steps,
 * and the lesson is filled in only once all of them have succeeded.
 */
#include "practice/loaders/musicxml.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/key_analysis.hpp"
#include "practice/musicxml/parser.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/sections.hpp"
#include "practice/musicxml/structure.hpp"

namespace cantaro::practice {
namespace {

using musicxml::NOTATION_LIBRARY;
using musicxml::Score;
using musicxml::ScoreTimeline;

// Written and performed scores of equal length (within this, in quarter notes)
// have nothing repeated, so the written pedal spanners still hold.
constexpr double SAME_LENGTH_TOLERANCE = 0.000001;
// Used when the score states no time signature.
constexpr TimeSignature DEFAULT_TIME_SIGNATURE{4, 4};

// Returns no pedalling once a repeat has lengthened the music: 32 quarter notes written and 48
// performed differ by 16, far over the tolerance, and positions in the written score no longer
// match the performed ones.
std::optional<musicxml::AuthoredPedal> authored_pedal(const Score& written_score, const Score& score) {
    const double written_length = written_score.quarter_length().to_double();
    if (std::fabs(written_length - score.quarter_length().to_double()) >= SAME_LENGTH_TOLERANCE) {
        return std::nullopt;
    }
    // The timeline is built over the written score, because the pedal marks are looked up there
    // and not in the expanded copy.
    const ScoreTimeline written_timeline(written_score, NOTATION_LIBRARY.tempo);
    return musicxml::authored_pedal_performance(written_score, written_timeline, NOTATION_LIBRARY.expressions,
                                                NOTATION_LIBRARY.stream);
}

// Takes the first signature found; later changes of metre do not alter the lesson's single value.
TimeSignature lesson_time_signature(const Score& score) {
    const auto* mark = musicxml::first_time_signature(score);
    return mark != nullptr ? TimeSignature{mark->numerator(), mark->denominator()} : DEFAULT_TIME_SIGNATURE;
}

// A load whose lesson is no longer wanted ends between its steps.
void end_if_stopped(const std::stop_token& stop) {
    // A default-made token never reports a request, so callers that pass none are not stopped
    // here.
    if (stop.stop_requested()) {
        throw StateError("The lesson reading was stopped.");
    }
}

// A written signature wins, even one with no sharps or flats; the key is estimated from the score
// only when there is none.
int lesson_key_signature(const Score& score) {
    const auto* mark = musicxml::first_key_signature(score);
    return mark != nullptr ? mark->sharps() : musicxml::estimate_key(score).sharps;
}

}  // namespace

// The file is read in full before the first look at the stop token, which happens inside
// load_bytes after parsing.
MidiLesson MusicXmlLessonLoader::load(const std::filesystem::path& source_path, int section_measures,
                                      const std::stop_token& stop) const {
    return load_bytes(source_path, musicxml::read_score_bytes(source_path), section_measures, stop);
}

MidiLesson MusicXmlLessonLoader::load_bytes(const std::filesystem::path& source_path, std::string bytes,
                                            int section_measures, const std::stop_token& stop) const {
    const std::filesystem::path& path = source_path;
    // The bytes are moved into the parser and must not be used after this line.
    const auto [written_score, ornaments] = musicxml::read_score_with_ornaments(std::move(bytes), path);
    end_if_stopped(stop);
    const auto performance_dynamics = dynamic_profile(*written_score);
    const auto performance_text = expressive_text_profile(*written_score);
    // From here on, score is the performed order; written_score is still needed for the pedal
    // check below.
    const auto score = musicxml::expand_repeats(written_score);
    end_if_stopped(stop);
    const ScoreTimeline timeline(*score, NOTATION_LIBRARY.tempo);
    const auto pedal = authored_pedal(*written_score, *score);
    const TimeSignature time_signature = lesson_time_signature(*score);
    const int key_signature = lesson_key_signature(*score);

    // The pedal pair is split into two optional arguments, which are therefore both set or both
    // empty.
    auto performance = musicxml::extract_performance(
        *score, ornaments, timeline, performance_dynamics, performance_text, time_signature, key_signature,
        NOTATION_LIBRARY, pedal ? std::optional(pedal->first) : std::nullopt,
        pedal ? std::optional(pedal->second) : std::nullopt);
    end_if_stopped(stop);
    // Must run while performance still owns its notes and measure data, since the lesson takes
    // them by move below.
    auto sections = musicxml::performance_sections(performance.notes, performance.measure_spans,
                                                   performance.measure_numbers, section_measures);

    MidiLesson lesson;
    // Only the last extension is dropped: "etude.v2.mxl" gives the title "etude.v2".
    lesson.title = path.stem().string();
    lesson.source_path = path;
    lesson.notes = std::move(performance.notes);
    lesson.tempo_bpm = timeline.tempo_bpm();
    lesson.time_signature = time_signature;
    lesson.key_signature = key_signature;
    lesson.sections = std::move(sections);
    lesson.rests = std::move(performance.rests);
    lesson.measure_spans = std::move(performance.measure_spans);
    lesson.measure_beats = std::move(performance.measure_beats);
    lesson.measure_numbers = std::move(performance.measure_numbers);
    lesson.pedal_measures = std::move(performance.pedal_measures);
    lesson.pedal_spans = std::move(performance.pedal_spans);
    lesson.unplayed_music = std::move(performance.unplayed_music);
    return lesson;
}

}  // namespace cantaro::practice

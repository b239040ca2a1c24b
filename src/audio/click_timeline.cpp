/*
 * Turns measure spans, first attacks and exact beat positions into one list of clicks in written
 * lesson seconds. Each measure is laid out on its own and appended in ascending measure number.
 * Exact beats are used where a measure has some inside its span; otherwise an even grid is spread
 * over the span. The first click laid out in a measure carries the accent.
 */
#include "audio/click_timeline.hpp"

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "foundation/records.hpp"

#include <algorithm>
#include <cmath>

namespace cantaro::audio {
namespace {

constexpr double SECONDS_PER_MINUTE = 60.0;
constexpr double QUARTERS_PER_WHOLE = 4.0;
constexpr double BOUNDARY_TOLERANCE_SECONDS = 0.0001;
// A first measure shorter than a full bar by more than this many beats is a pick-up.
constexpr double PICKUP_SHORTFALL_BEATS = 0.25;

double finite(double value) {
    if (!std::isfinite(value)) {
        throw ValidationError("Metronome timeline values must be finite numbers.");
    }
    return value;
}

// The measure's exact beats inside [start - tolerance, end - tolerance), in their given order.
std::vector<double> exact_beats_within(const MeasureBeats& measure_beats, int number, const MeasureSpan& span) {
    std::vector<double> kept;
    const auto found = measure_beats.find(number);
    if (found == measure_beats.end()) {
        return kept;
    }
    for (const double beat : found->second) {
        const double position = finite(beat);
        // Both edges are shifted down by the tolerance, so a beat a hair before a barline counts
        // for the measure that starts there and adjoining measures do not both keep it.
        if (span.start - BOUNDARY_TOLERANCE_SECONDS <= position && position < span.end - BOUNDARY_TOLERANCE_SECONDS) {
            kept.push_back(position);
        }
    }
    return kept;
}

// The first exact beat always gives way to the first attack.
void lay_out_exact_beats(const std::vector<double>& exact_beats, double click_start, ClickTimeline& timeline) {
    // With exact beats 10.0, 10.5 and 11.0 and a first attack at 10.6, the clicks are 10.6
    // (accented) and 11.0. Beats up to the attack are dropped, so nothing clicks before it or
    // twice on it.
    timeline.push_back({click_start, true});
    for (auto beat = std::next(exact_beats.begin()); beat != exact_beats.end(); ++beat) {
        if (*beat > click_start + BOUNDARY_TOLERANCE_SECONDS) {
            timeline.push_back({*beat, false});
        }
    }
}

int grid_beat_count(const MeasureSpan& span, bool first_measure, const ClickGrid& grid) {
    const double length = span.end - span.start;
    const double full_bar = grid.beat_duration * grid.beats_per_measure;
    // With 0.5 s beats in 4/4 a full bar lasts 2.0 s and the limit is 1.875 s. A first measure of
    // 1.0 s gets 2 beats, while one of 1.9 s still gets all 4.
    const bool pickup = first_measure && length < full_bar - grid.beat_duration * PICKUP_SHORTFALL_BEATS;
    if (!pickup) {
        return grid.beats_per_measure;
    }
    const auto nearest = round_half_even_int(length / grid.beat_duration);
    // At least one beat, because lay_out_grid divides by this count.
    return static_cast<int>(std::min<std::int64_t>(grid.beats_per_measure, std::max<std::int64_t>(1, nearest)));
}

// Spreads the beats over the measure's real length, starting at the first attack.
void lay_out_grid(const MeasureSpan& span, int beat_count, double click_start, ClickTimeline& timeline) {
    const double span_beat_duration = (span.end - span.start) / beat_count;
    for (int beat = 0; beat < beat_count; ++beat) {
        const double position = click_start + beat * span_beat_duration;
        // A late start pushes the last beats over the barline, where they are cut. Four beats over
        // 0 to 2 s starting at 0.6 give 0.6, 1.1 and 1.6; 2.1 is left out.
        if (position >= span.end - BOUNDARY_TOLERANCE_SECONDS) {
            return;
        }
        timeline.push_back({position, beat == 0});
    }
}

void lay_out_measure(int number, const MeasureSpan& given_span, bool first_measure, const FirstNoteOnsets& onsets,
                     const MeasureBeats& measure_beats, const ClickGrid& grid, ClickTimeline& timeline) {
    const MeasureSpan span{finite(given_span.start), finite(given_span.end)};
    // An empty or reversed span gives no clicks, and its onset and beats are then not checked
    // either.
    if (span.end <= span.start) {
        return;
    }
    const auto onset = onsets.find(number);
    const double first_note = onset == onsets.end() ? span.start : finite(onset->second);
    const double click_start = std::min(span.end, std::max(span.start, first_note));
    // A first attack at or beyond the end leaves no room for a click in this measure.
    if (click_start >= span.end - BOUNDARY_TOLERANCE_SECONDS) {
        return;
    }
    const std::vector<double> exact_beats = exact_beats_within(measure_beats, number, span);
    if (!exact_beats.empty()) {
        lay_out_exact_beats(exact_beats, click_start, timeline);
        return;
    }
    lay_out_grid(span, grid_beat_count(span, first_measure, grid), click_start, timeline);
}

}  // namespace

double written_beat_duration(double bpm, int beat_unit) {
    return SECONDS_PER_MINUTE / bpm * (QUARTERS_PER_WHOLE / beat_unit);
}

ClickTimeline build_click_timeline(const MeasureSpans& measure_spans, const FirstNoteOnsets& first_note_onsets,
                                   const MeasureBeats& measure_beats, const ClickGrid& grid) {
    ClickTimeline timeline;
    bool first_measure = true;
    for (const auto& [number, span] : measure_spans) {
        lay_out_measure(number, span, first_measure, first_note_onsets, measure_beats, grid, timeline);
        // Only the lowest measure number can be a pick-up, even if that measure laid out no
        // clicks.
        first_measure = false;
    }
    return timeline;
}

}  // namespace cantaro::audio

// Hashes the two fields that operator== compares. A new field would join the defaulted comparison
// by itself, but not this hash.
std::size_t std::hash<cantaro::audio::TimelineEntry>::operator()(
    const cantaro::audio::TimelineEntry& entry) const noexcept {
    return cantaro::hash_fields(entry.position, entry.accent);
}

std::size_t std::hash<cantaro::audio::MeasureSpan>::operator()(const cantaro::audio::MeasureSpan& span) const noexcept {
    return cantaro::hash_fields(span.start, span.end);
}

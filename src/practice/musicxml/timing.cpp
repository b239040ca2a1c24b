/*
 * Converts score offsets, counted in quarter notes, into seconds. The constructor gathers the
 * usable metronome marks into tempo points, sums the seconds elapsed up to each, and uses that
 * clock to work out a pause for each note with a fermata. A lookup then adds the time by tempo
 * alone and the total of the pauses reached. Both come from binary searches in ascending tables,
 * each with a second table that must match it index by index.
 */
#include "practice/musicxml/timing.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace cantaro::practice::musicxml {
namespace {

// The marks come part by part, not by offset, and point into the score, which must outlive the
// list.
std::vector<const MetronomeMark*> metronome_marks(const Score& score, const TempoFacility& tempo_module) {
    std::vector<const MetronomeMark*> marks;
    for (const auto& part : score.parts()) {
        for (const auto& measure : part->measures()) {
            for (const auto& element : measure->elements()) {
                const auto* mark = element_cast<MetronomeMark>(element.get());
                if (mark != nullptr && element->kind() == tempo_module.metronome_mark) {
                    marks.push_back(mark);
                }
            }
        }
    }
    return marks;
}

// Fermatas that can be reached: a NaN offset is never at or before any time.
std::vector<ScoreTimeline::FermataPause> reachable(const std::vector<ScoreTimeline::FermataPause>& pauses) {
    std::vector<ScoreTimeline::FermataPause> kept;
    std::ranges::copy_if(pauses, std::back_inserter(kept),
                         [](const ScoreTimeline::FermataPause& pause) { return !std::isnan(pause.first); });
    return kept;
}

// The pause total up to each distinct offset, added in written order so the
// totals round exactly as a walk over all fermatas would. Written order is
// usually ascending, where each total continues the previous one.
std::vector<double> pause_totals(const std::vector<ScoreTimeline::FermataPause>& pauses,
                                 const std::vector<double>& offsets) {
    std::vector<double> totals;
    totals.reserve(offsets.size());
    if (std::ranges::is_sorted(pauses, {}, &ScoreTimeline::FermataPause::first)) {
        double running = 0.0;
        // One total is written after the last pause of each offset: (4, 1.0), (4, 0.5) and (8,
        // 2.0) give 1.5 for 4 and 3.5 for 8.
        for (std::size_t i = 0; i < pauses.size(); ++i) {
            running += pauses[i].second;
            if (i + 1 == pauses.size() || pauses[i + 1].first != pauses[i].first) {
                totals.push_back(running);
            }
        }
        return totals;
    }
    // Out of order, each offset takes its own walk over the pauses, since adding them sorted could
    // round differently.
    for (const double offset : offsets) {
        double total = 0.0;
        for (const auto& [pause_offset, pause] : pauses) {
            if (pause_offset <= offset) {
                total += pause;
            }
        }
        totals.push_back(total);
    }
    return totals;
}

}  // namespace

ScoreTimeline::ScoreTimeline(const Score& score, const TempoFacility& tempo_module) {
    std::vector<TempoPoint> points;
    bool nominal_found = false;
    for (const MetronomeMark* mark : metronome_marks(score, tempo_module)) {
        const auto bpm = mark->quarter_bpm();
        // The tempo is a divisor later on, so a mark without a positive one is dropped and cannot
        // set the nominal tempo either.
        if (!bpm || *bpm <= 0.0) {
            continue;
        }
        if (!nominal_found) {
            tempo_bpm_ = *bpm;
            nominal_found = true;
        }
        points.emplace_back(mark->score_offset().to_double(), *bpm);
    }
    tempo_points_ = deduplicate(std::move(points));
    // The nominal tempo also holds before the first mark: a single mark of 90 at offset 4 gives
    // the points (0, 90) and (4, 90).
    if (tempo_points_.empty() || tempo_points_.front().first > 0.0) {
        tempo_points_.insert(tempo_points_.begin(), TempoPoint{0.0, tempo_bpm_});
    }
    for (const auto& point : tempo_points_) {
        offsets_.push_back(point.first);
    }
    // The order matters here: timing a fermata's note reads offsets_ and elapsed_, and the index
    // is built from the pauses.
    elapsed_ = elapsed_at_tempo_changes();
    fermata_pauses_ = collect_fermata_pauses(score);
    index_fermata_pauses();
}

void ScoreTimeline::index_fermata_pauses() {
    const auto pauses = reachable(fermata_pauses_);
    for (const auto& [offset, pause] : pauses) {
        pause_offsets_.push_back(offset);
    }
    std::ranges::sort(pause_offsets_);
    pause_offsets_.erase(std::unique(pause_offsets_.begin(), pause_offsets_.end()), pause_offsets_.end());
    pause_totals_ = pause_totals(pauses, pause_offsets_);
}

std::vector<ScoreTimeline::TempoPoint> ScoreTimeline::deduplicate(std::vector<TempoPoint> points) {
    // Of marks at one place, the one written last holds.
    std::ranges::stable_sort(points, {}, &TempoPoint::first);
    std::vector<TempoPoint> kept;
    for (const auto& point : points) {
        if (!kept.empty() && std::abs(kept.back().first - point.first) < OFFSET_TOLERANCE) {
            kept.back() = point;
        } else {
            kept.push_back(point);
        }
    }
    return kept;
}

std::vector<double> ScoreTimeline::elapsed_at_tempo_changes() const {
    std::vector<double> elapsed{0.0};
    for (std::size_t i = 1; i < tempo_points_.size(); ++i) {
        // With 120 from offset 0 and 60 from offset 8, the second entry is 8 * 60 / 120 = 4
        // seconds, and offset 10 then lies at 4 + 2 * 60 / 60 = 6.
        const double span = (tempo_points_[i].first - tempo_points_[i - 1].first) * 60.0;
        elapsed.push_back(elapsed.back() + span / tempo_points_[i - 1].second);
    }
    return elapsed;
}

double ScoreTimeline::base_seconds_at(double quarter_offset) const {
    const auto upper = std::ranges::upper_bound(offsets_, quarter_offset);
    // An offset before the first point would give index -1; it is held at 0 and counted back at
    // the first tempo.
    const auto index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, upper - offsets_.begin() - 1));
    return elapsed_[index] + ((quarter_offset - offsets_[index]) * 60.0) / tempo_points_[index].second;
}

std::vector<ScoreTimeline::FermataPause> ScoreTimeline::collect_fermata_pauses(const Score& score) const {
    std::vector<FermataPause> pauses;
    for (const GeneralNote* note : notes_and_chords(score)) {
        if (!note->has_fermata()) {
            continue;
        }
        const double start = note->score_offset().to_double();
        const double end = start + note->quarter_length().to_double();
        // Timed without pauses, so one fermata does not lengthen another. A note of 2 quarters at
        // 120 lasts 1 second and adds 0.5 at its end.
        pauses.emplace_back(end, (base_seconds_at(end) - base_seconds_at(start)) * FERMATA_PAUSE_SHARE);
    }
    return pauses;
}

double ScoreTimeline::seconds_at(double quarter_offset) const {
    // The tolerance lets an offset that rounding left just under a fermata's end still count its
    // pause.
    const auto reached = std::ranges::upper_bound(pause_offsets_, quarter_offset + OFFSET_TOLERANCE);
    const double pauses = reached == pause_offsets_.begin() ? 0.0 : pause_totals_[reached - pause_offsets_.begin() - 1];
    return base_seconds_at(quarter_offset) + pauses;
}

}  // namespace cantaro::practice::musicxml

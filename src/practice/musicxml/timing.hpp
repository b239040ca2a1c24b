#pragma once

#include <utility>
#include <vector>

#include "practice/musicxml/notation_library.hpp"
#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// Tempo-map and fermata-aware score clock.
class ScoreTimeline {
public:
    using TempoPoint = std::pair<double, double>;    // (offset, quarter notes per minute)
    using FermataPause = std::pair<double, double>;  // (offset of the note's end, seconds)

    static constexpr double DEFAULT_TEMPO_BPM = 120.0;
    static constexpr double OFFSET_TOLERANCE = 1e-09;
    static constexpr double FERMATA_PAUSE_SHARE = 0.5;

    ScoreTimeline(const Score& score, const TempoFacility& tempo_module);

    double tempo_bpm() const { return tempo_bpm_; }
    // Seconds of one quarter note at the nominal tempo; ignores the tempo map.
    double seconds_per_quarter() const { return 60.0 / tempo_bpm_; }
    // Return performed seconds at a score offset.
    double seconds_at(double quarter_offset) const;
    double seconds_at(const Rational& quarter_offset) const { return seconds_at(quarter_offset.to_double()); }

    const std::vector<TempoPoint>& tempo_points() const { return tempo_points_; }
    const std::vector<FermataPause>& fermata_pauses() const { return fermata_pauses_; }

    // The points by offset, one of those that stand less than
    // OFFSET_TOLERANCE apart: the last in the order given (written order).
    static std::vector<TempoPoint> deduplicate(std::vector<TempoPoint> points);

private:
    std::vector<double> elapsed_at_tempo_changes() const;
    double base_seconds_at(double quarter_offset) const;
    std::vector<FermataPause> collect_fermata_pauses(const Score& score) const;
    void index_fermata_pauses();

    double tempo_bpm_ = DEFAULT_TEMPO_BPM;
    std::vector<TempoPoint> tempo_points_;
    std::vector<double> offsets_;
    std::vector<double> elapsed_;
    std::vector<FermataPause> fermata_pauses_;
    std::vector<double> pause_offsets_;  // the distinct pause offsets, ascending
    std::vector<double> pause_totals_;   // total pause up to and including each of them
};

}  // namespace cantaro::practice::musicxml

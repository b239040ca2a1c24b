#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "practice/musicxml/interval_queries.hpp"
#include "practice/musicxml/score.hpp"

namespace cantaro::practice {

// Loudness where no mark applies, on the 0.0 (silent) to 1.0 (loudest) scale.
inline constexpr double NEUTRAL_DYNAMIC_LEVEL = 0.5;
// Score positions (quarter notes) closer than this count as the same position.
inline constexpr double SCORE_POSITION_TOLERANCE = 1e-09;

// A (score offset in quarter notes, value) pair of a profile.
using ScorePoint = std::pair<double, double>;

// Printed measure number -> score offset of the first written measure bearing it.
using MeasureOffsets = std::map<int, double>;

// A kept hairpin: from the onset of its first note to the onset of its last.
struct DynamicWedge {
    double start = 0.0;
    double end = 0.0;
    double start_scalar = NEUTRAL_DYNAMIC_LEVEL;
    double end_scalar = NEUTRAL_DYNAMIC_LEVEL;

    bool operator==(const DynamicWedge&) const = default;
};

// The kept hairpins in ascending start order, indexed so that the last one
// covering an offset is found without walking them all (every note asks).
class DynamicWedges {
public:
    DynamicWedges() = default;
    // Implicit: a plain list reads as the same wedges.
    DynamicWedges(std::vector<DynamicWedge> wedges);  // NOLINT: implicit by design

    // The last wedge in list order with start <= offset <= end.
    const DynamicWedge* last_covering(double offset) const;

    bool empty() const { return wedges_.empty(); }
    std::size_t size() const { return wedges_.size(); }
    auto begin() const { return wedges_.begin(); }
    auto end() const { return wedges_.end(); }

    friend bool operator==(const DynamicWedges& a, const DynamicWedges& b) { return a.wedges_ == b.wedges_; }

private:
    std::vector<DynamicWedge> wedges_;
    std::vector<double> starts_;
    musicxml::RangeMaximum ends_{{}};
};

// The written dynamics condensed once per lesson load: levels by written
// position, so every pass of a repeat gets the same touch.
struct DynamicProfile {
    std::vector<ScorePoint> points;  // marks and hairpin ends, by (offset, level)
    DynamicWedges wedges;  // by (start, end)
    MeasureOffsets measure_offsets;

    bool operator==(const DynamicProfile&) const = default;
};

// A hairpin of the written score, read from its first and last spanned notes.
struct WrittenHairpin {
    double start = 0.0;
    double end = 0.0;
    bool crescendo = true;

    bool operator==(const WrittenHairpin&) const = default;
};

// The value of the last point at or before `offset` (within the position
// tolerance), or `fallback` before every point; points ascend by offset.
double value_at_or_before(const std::vector<ScorePoint>& points, double offset, double fallback);

// Builds the profile from the counted marks (offset, level) and the hairpins,
// both in the score's walk order: a later mark at one offset replaces an earlier one.
DynamicProfile build_dynamic_profile(const std::vector<ScorePoint>& marks, const std::vector<WrittenHairpin>& hairpins,
                                     MeasureOffsets measure_offsets);

// The level at a written score offset: the last point at or before it, unless a
// hairpin covers the offset, in which case the last covering hairpin interpolates.
double dynamic_scalar_at_offset(const DynamicProfile& profile, double offset);

// Collects the dynamic marks and hairpins of the written (not repeat-expanded)
// score. Hairpins whose notes cannot be placed are skipped with a debug log.
DynamicProfile dynamic_profile(const musicxml::Score& score);

// The written dynamic level at one note or chord of the performed score, found
// through its measure's printed number and its offset in `measure`; absent when
// the profile is empty or the element cannot be placed in it.
std::optional<double> dynamic_scalar_at(const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                        const DynamicProfile& profile);

// Printed measure number -> score offset of the first measure bearing it,
// first part first.
MeasureOffsets measure_offset_map(const musicxml::Score& score);

// The written score offset of a performed element: the written offset of its
// measure's printed number plus its offset in `measure`. Absent without a
// measure, a printed number or a written measure of that number; raises when
// the element is not in `measure`.
std::optional<double> written_offset(const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                     const MeasureOffsets& measure_offsets);

}  // namespace cantaro::practice

template <>
struct std::hash<cantaro::practice::DynamicWedge> {
    std::size_t operator()(const cantaro::practice::DynamicWedge& w) const;
};

template <>
struct std::hash<cantaro::practice::DynamicProfile> {
    std::size_t operator()(const cantaro::practice::DynamicProfile& p) const;
};

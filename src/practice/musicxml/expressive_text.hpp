#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/models.hpp"
#include "practice/musicxml/dynamics.hpp"

namespace cantaro::practice {

// Velocity multiplier from a "dolce" text onward.
inline constexpr double DOLCE_TOUCH_SCALE = 0.88;
inline constexpr double NEUTRAL_TOUCH_SCALE = 1.0;

// Persistent touch changes of the written score, by written position.
struct ExpressiveTextProfile {
    std::vector<ScorePoint> points;  // (offset, scale), ascending by offset
    MeasureOffsets measure_offsets;

    bool operator==(const ExpressiveTextProfile&) const = default;
};

// Whether an expression text asks for a dolce touch, whatever its case.
bool asks_for_dolce_touch(std::string_view text);

// The scale in force at a written score offset: that of the last point at or
// before it, 1.0 before the first.
double expressive_text_scale_at_offset(const ExpressiveTextProfile& profile, double offset);

// The pulse and phrase accent of an eighth note on the eighth grid of a 12/8
// measure; every other metre, length or position (or no measure offset at all)
// keeps the velocity. Lengths and offsets are in quarter notes.
int shape_compound_accompaniment(int velocity, double duration, std::optional<double> local_offset,
                                 const TimeSignature& time_signature);

// The same for a note or chord of the performed score in `measure` (possibly
// null). Raises when an eighth note of a 12/8 lesson is not in `measure`.
int shape_compound_accompaniment(int velocity, const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                 const TimeSignature& time_signature);

// Collects the "dolce" texts of the written (not repeat-expanded) score.
ExpressiveTextProfile expressive_text_profile(const musicxml::Score& score);

// The touch scale in force at one note or chord of the performed score, by its
// written position; 1.0 when it cannot be placed (logged at debug level).
double expressive_text_scale_at(const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                const ExpressiveTextProfile& profile);

}  // namespace cantaro::practice

template <>
struct std::hash<cantaro::practice::ExpressiveTextProfile> {
    std::size_t operator()(const cantaro::practice::ExpressiveTextProfile& p) const;
};

/*
 * Adjusts how loudly notes are played, by two independent means. The first collects the positions
 * of "dolce" texts into a profile, which is then asked for the velocity multiplier in force at a
 * note's written position. The second adds a small accent pattern to eighth notes in 12/8, taking
 * their place in the measure from the eighth grid. Both fall back to a neutral result, a scale of
 * 1.0 or the velocity as given, where they do not apply. A profile also has a hash, so it can
 * serve as a key in unordered containers.
 */
#include "practice/musicxml/expressive_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "foundation/app_logging.hpp"
#include "foundation/numeric.hpp"
#include "foundation/records.hpp"

namespace cantaro::practice {
namespace {

// Must stay in lower case, as the search folds the text it examines but not this word.
constexpr std::string_view DOLCE = "dolce";

const TimeSignature COMPOUND_ACCOMPANIMENT_METRE{12, 8};
constexpr double EIGHTH_NOTE = 0.5;
constexpr double EIGHTH_GRID_TOLERANCE = 1e-06;
// Added to the velocity by position in a group of three eighths. The values sum to zero, so the
// accent alone does not shift a group's average.
constexpr std::array<int, 3> WITHIN_GROUP_ACCENT{7, -5, -2};
// Added by group: the four groups of a 12/8 measure rise to the third and fall back.
constexpr std::array<int, 4> PHRASE_ARC{0, 1, 2, 1};
constexpr int SHAPED_VELOCITY_MIN = 35;
constexpr int SHAPED_VELOCITY_MAX = 110;

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass through unchanged.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_shaped_metre(const TimeSignature& time_signature) { return time_signature == COMPOUND_ACCOMPANIMENT_METRE; }

bool is_eighth_note(double duration) { return std::abs(duration - EIGHTH_NOTE) <= EIGHTH_GRID_TOLERANCE; }

}  // namespace

// Matches the word anywhere in the text, so "sempre dolce" counts and so does a longer word
// containing it.
bool asks_for_dolce_touch(std::string_view text) {
    // Of the non-ASCII characters only ligatures fold to letters of "dolce" (the
    // fl ligatures give "fl"), and none can complete the word, so folding the
    // ASCII letters of the UTF-8 text decides exactly as full case folding would.
    const auto found = std::search(text.begin(), text.end(), DOLCE.begin(), DOLCE.end(),
                                   [](char a, char b) { return fold_ascii(a) == b; });
    return found != text.end();
}

double expressive_text_scale_at_offset(const ExpressiveTextProfile& profile, double offset) {
    return value_at_or_before(profile.points, offset, NEUTRAL_TOUCH_SCALE);
}

// With velocity 70 at offset 2.0, the pulse is 4: second in its group (-5), in the second group
// (+1), giving 66. The clamp applies to shaped notes only; a velocity returned early keeps its
// value even outside the range.
int shape_compound_accompaniment(int velocity, double duration, std::optional<double> local_offset,
                                 const TimeSignature& time_signature) {
    if (!is_shaped_metre(time_signature) || !local_offset || !is_eighth_note(duration)) {
        return velocity;
    }
    const std::int64_t pulse = round_half_even_int(*local_offset / EIGHTH_NOTE);
    // Rounding finds a nearest pulse for any offset, so the distance is checked as well. An offset
    // of 1/3 rounds to pulse 1, is about 0.17 away from it, and stays unshaped.
    if (std::abs(*local_offset - static_cast<double>(pulse) * EIGHTH_NOTE) > EIGHTH_GRID_TOLERANCE) {
        return velocity;
    }
    const int group_size = static_cast<int>(WITHIN_GROUP_ACCENT.size());
    // Floored division keeps both indices in range for a negative pulse too: -1 is the third
    // eighth of the last group.
    const int within_group = WITHIN_GROUP_ACCENT[floor_mod<std::int64_t>(pulse, group_size)];
    const int phrase_arc =
        PHRASE_ARC[floor_mod<std::int64_t>(floor_div<std::int64_t>(pulse, group_size), PHRASE_ARC.size())];
    return std::clamp(velocity + within_group + phrase_arc, SHAPED_VELOCITY_MIN, SHAPED_VELOCITY_MAX);
}

int shape_compound_accompaniment(int velocity, const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                 const TimeSignature& time_signature) {
    const double duration = element.quarter_length().to_double();
    // Repeats the tests of the other overload because offset_in can raise. Notes that would not be
    // shaped anyway must return before it is called.
    if (!is_shaped_metre(time_signature) || measure == nullptr || !is_eighth_note(duration)) {
        return velocity;
    }
    return shape_compound_accompaniment(velocity, duration, element.offset_in(*measure).to_double(), time_signature);
}

ExpressiveTextProfile expressive_text_profile(const musicxml::Score& score) {
    std::vector<ScorePoint> points;
    // Every walked text sits in a measure, so its score offset is always at hand.
    for (const auto* text : musicxml::elements_of<musicxml::TextExpression>(score)) {
        if (asks_for_dolce_touch(text->content())) {
            points.emplace_back(text->score_offset().to_double(), DOLCE_TOUCH_SCALE);
        }
    }
    // The lookup takes the last point at or before an offset, so the points must ascend whatever
    // order the walk gave.
    std::stable_sort(points.begin(), points.end());
    return {std::move(points), measure_offset_map(score)};
}

double expressive_text_scale_at(const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                const ExpressiveTextProfile& profile) {
    // Without any dolce text the answer is known, which saves locating the note.
    if (profile.points.empty()) {
        return NEUTRAL_TOUCH_SCALE;
    }
    try {
        const auto offset = written_offset(element, measure, profile.measure_offsets);
        // A note without a written offset gets the neutral scale, just as one whose lookup throws.
        return offset ? expressive_text_scale_at_offset(profile, *offset) : NEUTRAL_TOUCH_SCALE;
    } catch (const std::exception&) {
        log_failure(application_logger(), spdlog::level::debug, "Could not resolve expressive text position",
                    std::current_exception());
        return NEUTRAL_TOUCH_SCALE;
    }
}

}  // namespace cantaro::practice

// Covers both members that equality compares, so equal profiles hash alike. Starting from the two
// sizes makes the split between points and measure offsets count, and chaining the seed makes the
// order of entries count.
std::size_t std::hash<cantaro::practice::ExpressiveTextProfile>::operator()(
    const cantaro::practice::ExpressiveTextProfile& p) const {
    std::size_t seed = cantaro::hash_fields(p.points.size(), p.measure_offsets.size());
    for (const auto& point : p.points) {
        seed = cantaro::hash_fields(seed, point);
    }
    for (const auto& entry : p.measure_offsets) {
        seed = cantaro::hash_fields(seed, entry);
    }
    return seed;
}

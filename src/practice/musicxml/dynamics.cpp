/*
 * Condenses the dynamic marks and hairpins of a written score into a profile of levels by score
 * offset, and looks up the level at a note. Building collects marks and hairpins, sorts them, and
 * resolves the hairpins in start order, because the end level of one can be the start level of the
 * next. A lookup first places the note at its written offset through its measure number, then
 * takes the last point at or before that offset, and lets a covering hairpin override it by
 * interpolation. Binary searches do the finding, so points and wedges must stay sorted. Score
 * elements that cannot be placed are logged and yield no value.
 */
#include "practice/musicxml/dynamics.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include "foundation/app_logging.hpp"
#include "foundation/records.hpp"

namespace cantaro::practice {
namespace {

// A hairpin takes its target level from a mark up to this far after its last note.
constexpr double HAIRPIN_TARGET_WINDOW = 0.5;
// Without a target mark a hairpin moves this far from its start level, within the bounds.
constexpr double HAIRPIN_DEFAULT_STEP = 0.15;
// These bounds limit only the default step; the level of a target mark is used as it stands.
constexpr double HAIRPIN_LOUDEST = 1.0;
constexpr double HAIRPIN_SOFTEST = 0.1;

// Marks with this value are left out of the profile by counted_marks.
constexpr std::string_view FREE_TEXT_DYNAMIC = "other-dynamics";

// Orders points by (offset, level) and finds them by offset alone.
struct ByOffset {
    using is_transparent = void;
    // Pairs compare by offset, then level, which is the order the multiset stores. The two mixed
    // forms below look at the offset only and agree with that order, so a binary search by a plain
    // number works on the same data.
    bool operator()(const ScorePoint& a, const ScorePoint& b) const { return a < b; }
    bool operator()(double offset, const ScorePoint& point) const { return offset < point.first; }
    bool operator()(const ScorePoint& point, double offset) const { return point.first < offset; }
};

// The first mark from `end` to a little after it; marks ascend by offset.
std::optional<double> nearby_target(const std::vector<ScorePoint>& marks, double end) {
    const auto first = std::lower_bound(marks.begin(), marks.end(), end - SCORE_POSITION_TOLERANCE, ByOffset{});
    // Example: for a hairpin ending at 4.0, a mark at 4.5 still sets the target, while one at 4.75
    // is too far away and gives nullopt.
    return first != marks.end() && first->first <= end + HAIRPIN_TARGET_WINDOW ? std::optional<double>(first->second)
                                                                              : std::nullopt;
}

// The marks with the end levels of the hairpins placed so far, read as one
// list sorted by (offset, level): its last point at or before an offset is the
// later of the last mark and the last hairpin end there.
class LevelPoints {
public:
    // The marks must already ascend by (offset, level); they are searched and merged without being
    // sorted here.
    explicit LevelPoints(std::vector<ScorePoint> marks) : marks_(std::move(marks)) {}

    // Searches marks and hairpin ends separately and picks the later of the two finds, which saves
    // rebuilding one sorted list after each hairpin.
    double level_at(double offset) const {
        const double limit = offset + SCORE_POSITION_TOLERANCE;
        const auto mark = std::upper_bound(marks_.begin(), marks_.end(), limit, ByOffset{});
        const auto end = hairpin_ends_.upper_bound(limit);
        // A null pointer stands for nothing at or before the offset in that list.
        const ScorePoint* mark_before = mark == marks_.begin() ? nullptr : &*std::prev(mark);
        const ScorePoint* end_before = end == hairpin_ends_.begin() ? nullptr : &*std::prev(end);
        if (mark_before == nullptr && end_before == nullptr) {
            return NEUTRAL_DYNAMIC_LEVEL;
        }
        if (mark_before == nullptr || end_before == nullptr) {
            return (mark_before != nullptr ? mark_before : end_before)->second;
        }
        // The greater pair has the later offset; at equal offsets the higher level wins. Example:
        // a mark (4, 0.5) and a hairpin end (4, 0.65) give 0.65.
        return std::max(*mark_before, *end_before).second;
    }

    // Equal points are kept side by side, so two hairpins may end at the same place.
    void add_hairpin_end(double offset, double level) { hairpin_ends_.emplace(offset, level); }

    std::vector<ScorePoint> sorted() const {
        std::vector<ScorePoint> all;
        all.reserve(marks_.size() + hairpin_ends_.size());
        // Merging is enough because both inputs are already in pair order.
        std::merge(marks_.begin(), marks_.end(), hairpin_ends_.begin(), hairpin_ends_.end(), std::back_inserter(all));
        return all;
    }

private:
    std::vector<ScorePoint> marks_;  // ascending
    std::multiset<ScorePoint, ByOffset> hairpin_ends_;
};

// The map both sorts the marks and leaves one per offset, the last in walk order. Offsets must be
// exactly equal to replace each other; the position tolerance plays no part here.
std::vector<ScorePoint> counted_points(const std::vector<ScorePoint>& marks) {
    std::map<double, double> by_offset;
    for (const auto& [offset, level] : marks) {
        by_offset.insert_or_assign(offset, level);
    }
    return {by_offset.begin(), by_offset.end()};
}

// Drops hairpins without a real length, for example those whose first and last note are the same.
// The interpolation later divides by that length. Sorting by start lets each hairpin see the end
// levels of those before it, and the stable sort keeps walk order for equal spans.
std::vector<WrittenHairpin> kept_hairpins(const std::vector<WrittenHairpin>& hairpins) {
    std::vector<WrittenHairpin> kept;
    std::copy_if(hairpins.begin(), hairpins.end(), std::back_inserter(kept),
                 [](const WrittenHairpin& h) { return h.end > h.start + SCORE_POSITION_TOLERANCE; });
    std::stable_sort(kept.begin(), kept.end(), [](const WrittenHairpin& a, const WrittenHairpin& b) {
        return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    return kept;
}

// Examples: a crescendo from 0.5 ends at 0.65 and one from 0.95 at 1.0; a diminuendo from 0.2 ends
// at 0.1.
double default_end_level(const WrittenHairpin& hairpin, double start_scalar) {
    return hairpin.crescendo ? std::min(HAIRPIN_LOUDEST, start_scalar + HAIRPIN_DEFAULT_STEP)
                             : std::max(HAIRPIN_SOFTEST, start_scalar - HAIRPIN_DEFAULT_STEP);
}

// Keeps the walk order of the score, on which counted_points relies to let the later of two marks
// win.
std::vector<ScorePoint> counted_marks(const musicxml::Score& score) {
    std::vector<ScorePoint> marks;
    for (const auto* mark : musicxml::elements_of<musicxml::Dynamic>(score)) {
        if (mark->value() != FREE_TEXT_DYNAMIC) {
            marks.emplace_back(mark->score_offset().to_double(), mark->level());
        }
    }
    return marks;
}

// Gives nullopt for a spanner without a first or last note, or when reading an offset throws. One
// bad hairpin therefore does not stop the profile from being built.
std::optional<WrittenHairpin> written_hairpin(const musicxml::Spanner& spanner) {
    if (spanner.first() == nullptr || spanner.last() == nullptr) {
        return std::nullopt;
    }
    try {
        // The end is the onset of the last note, not its release. Any kind other than CRESCENDO is
        // treated as getting softer.
        return WrittenHairpin{spanner.first()->score_offset().to_double(), spanner.last()->score_offset().to_double(),
                              spanner.kind() == musicxml::SpannerKind::CRESCENDO};
    } catch (const std::exception&) {
        log_failure(application_logger(), spdlog::level::debug, "Could not resolve dynamic wedge offsets",
                    std::current_exception());
        return std::nullopt;
    }
}

std::vector<WrittenHairpin> written_hairpins(const musicxml::Score& score) {
    std::vector<WrittenHairpin> hairpins;
    for (const auto* spanner : musicxml::hairpins_of(score)) {
        if (const auto hairpin = written_hairpin(*spanner)) {
            hairpins.push_back(*hairpin);
        }
    }
    return hairpins;
}

// Ends as the index compares them: a NaN end covers nothing.
std::vector<double> covering_ends(const std::vector<DynamicWedge>& wedges) {
    std::vector<double> ends;
    ends.reserve(wedges.size());
    for (const auto& wedge : wedges) {
        // Minus infinity lies before every finite offset and, unlike NaN, can be ordered by a
        // maximum search.
        ends.push_back(std::isnan(wedge.end) ? -std::numeric_limits<double>::infinity() : wedge.end);
    }
    return ends;
}

}  // namespace

// The index is built from the member and not from the parameter, which has been moved from by
// then; this needs wedges_ to be declared before ends_. Starts, ends and wedges share the same
// positions. The list must ascend by start, as it is not sorted here.
DynamicWedges::DynamicWedges(std::vector<DynamicWedge> wedges)
    : wedges_(std::move(wedges)), ends_(covering_ends(wedges_)) {
    starts_.reserve(wedges_.size());
    for (const auto& wedge : wedges_) {
        starts_.push_back(wedge.start);
    }
}

// The wedges starting at or before the offset are a prefix; the last of them
// reaching the offset is the answer.
const DynamicWedge* DynamicWedges::last_covering(double offset) const {
    // A NaN compares false with every start, so the search below would count all wedges as
    // started.
    if (std::isnan(offset)) {
        return nullptr;
    }
    const auto started = std::upper_bound(starts_.begin(), starts_.end(), offset);
    // The difference is the number of wedges that have started, which limits the search to that
    // prefix.
    const auto found = ends_.last_reaching(static_cast<std::size_t>(started - starts_.begin()), offset);
    // The pointer leads into this object's own list and is valid only while that list is left
    // unchanged.
    return found ? &wedges_[*found] : nullptr;
}

// With points (0, 0.5) and (4, 0.8), an offset of 3.9 gives 0.5 and 4.0 gives 0.8. The tolerance
// lets an offset a rounding error below 4 still count as 4.
double value_at_or_before(const std::vector<ScorePoint>& points, double offset, double fallback) {
    const auto after = std::upper_bound(points.begin(), points.end(), offset + SCORE_POSITION_TOLERANCE, ByOffset{});
    return after == points.begin() ? fallback : std::prev(after)->second;
}

DynamicProfile build_dynamic_profile(const std::vector<ScorePoint>& marks, const std::vector<WrittenHairpin>& hairpins,
                                     MeasureOffsets measure_offsets) {
    const auto points = counted_points(marks);
    // Gets a copy, because the plain marks are needed again below as hairpin targets.
    LevelPoints level_points(points);
    std::vector<DynamicWedge> wedges;
    for (const auto& hairpin : kept_hairpins(hairpins)) {
        // An earlier hairpin's end level counts for a hairpin that begins there.
        const double start_scalar = level_points.level_at(hairpin.start);
        // Targets are looked for among the marks only, never among other hairpins' ends. Example:
        // a crescendo from 0 to 4 starting at 0.5 ends at 0.8 if a mark of 0.8 stands at 4.25, and
        // at 0.65 if no mark is near.
        const double end_scalar = nearby_target(points, hairpin.end).value_or(default_end_level(hairpin, start_scalar));
        wedges.push_back({hairpin.start, hairpin.end, start_scalar, end_scalar});
        // Must happen before the next hairpin is handled, so that one starting at 4 takes up the
        // level reached there.
        level_points.add_hairpin_end(hairpin.end, end_scalar);
    }
    return {level_points.sorted(), std::move(wedges), std::move(measure_offsets)};
}

double dynamic_scalar_at_offset(const DynamicProfile& profile, double offset) {
    double scalar = value_at_or_before(profile.points, offset, NEUTRAL_DYNAMIC_LEVEL);
    if (const DynamicWedge* wedge = profile.wedges.last_covering(offset); wedge != nullptr) {
        // The length is above zero for profiles built here, since kept_hairpins removed the
        // others. Example: a wedge from 0 to 4 rising from 0.5 to 0.7 gives progress 0.25 at
        // offset 1, and so 0.55.
        const double progress = (offset - wedge->start) / (wedge->end - wedge->start);
        scalar = wedge->start_scalar + (wedge->end_scalar - wedge->start_scalar) * progress;
    }
    return scalar;
}

DynamicProfile dynamic_profile(const musicxml::Score& score) {
    return build_dynamic_profile(counted_marks(score), written_hairpins(score), measure_offset_map(score));
}

std::optional<double> dynamic_scalar_at(const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                        const DynamicProfile& profile) {
    // A score without dynamics gives no value instead of the neutral level, so the caller can tell
    // the two cases apart.
    if (profile.points.empty() && profile.wedges.empty()) {
        return std::nullopt;
    }
    try {
        const auto offset = written_offset(element, measure, profile.measure_offsets);
        return offset ? std::optional<double>(dynamic_scalar_at_offset(profile, *offset)) : std::nullopt;
    } catch (const std::exception&) {
        // A failure to place the element, such as a note outside the given measure, ends here as a
        // debug log and an absent value.
        log_failure(application_logger(), spdlog::level::debug, "Could not resolve a score element offset",
                    std::current_exception());
        return std::nullopt;
    }
}

MeasureOffsets measure_offset_map(const musicxml::Score& score) {
    MeasureOffsets offsets;
    for (const auto& part : score.parts()) {
        for (const auto& measure : part->measures()) {
            if (measure->number()) {
                // Does nothing when the number is already present, so the first part's measure
                // wins over later parts and over repeated numbers.
                offsets.try_emplace(*measure->number(), measure->offset().to_double());
            }
        }
    }
    return offsets;
}

// Looks the measure up by its number, so a repeated pass lands on the same written place. Example:
// measure 5 written at offset 16 and a note 1.5 into the performed measure give 17.5.
std::optional<double> written_offset(const musicxml::GeneralNote& element, const musicxml::Measure* measure,
                                     const MeasureOffsets& measure_offsets) {
    if (measure == nullptr || !measure->number()) {
        return std::nullopt;
    }
    const auto measure_start = measure_offsets.find(*measure->number());
    if (measure_start == measure_offsets.end()) {
        return std::nullopt;
    }
    return measure_start->second + element.offset_in(*measure).to_double();
}

}  // namespace cantaro::practice

// Covers the same four fields as the equality operator, so equal wedges get equal hashes.
std::size_t std::hash<cantaro::practice::DynamicWedge>::operator()(const cantaro::practice::DynamicWedge& w) const {
    return cantaro::hash_fields(w.start, w.end, w.start_scalar, w.end_scalar);
}

std::size_t std::hash<cantaro::practice::DynamicProfile>::operator()(
    const cantaro::practice::DynamicProfile& p) const {
    // Starts from the three sizes, then folds in each point, wedge and measure entry in order,
    // with the running seed as the first field. These are the members that equality compares.
    std::size_t seed = cantaro::hash_fields(p.points.size(), p.wedges.size(), p.measure_offsets.size());
    for (const auto& point : p.points) {
        seed = cantaro::hash_fields(seed, point);
    }
    for (const auto& wedge : p.wedges) {
        seed = cantaro::hash_fields(seed, std::hash<cantaro::practice::DynamicWedge>{}(wedge));
    }
    for (const auto& entry : p.measure_offsets) {
        seed = cantaro::hash_fields(seed, entry);
    }
    return seed;
}

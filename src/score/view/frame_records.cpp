/*
 * Folds each record's fields into one hash value, first reducing lists, boxes and anchors to a
 * number, so that a frame's hash builds on those of its anchors.
 */
#include "score/view/frame_records.hpp"

namespace cantaro::score {
namespace {

// The count is the starting seed, so an empty list gives 0, and each id is then folded into the
// running value.
std::size_t hash_ids(const std::vector<std::string>& ids) {
    std::size_t seed = ids.size();
    for (const std::string& id : ids) {
        seed = cantaro::hash_fields(seed, id);
    }
    return seed;
}

// An absent box counts as 0, as an absent anchor does below.
std::size_t hash_box(const std::optional<Box>& box) {
    return box ? cantaro::hash_fields((*box)[0], (*box)[1], (*box)[2], (*box)[3]) : 0U;
}

std::size_t hash_anchor(const std::optional<CursorAnchor>& anchor) {
    return anchor ? hash_value(*anchor) : 0U;
}

}  // namespace

std::size_t hash_value(const CursorAnchor& anchor) {
    return cantaro::hash_fields(anchor.page, hash_ids(anchor.element_ids), anchor.x, anchor.y);
}

std::size_t hash_value(const ScoreFrame& frame) {
    return cantaro::hash_fields(hash_anchor(frame.cursor), hash_anchor(frame.sounding), frame.system_y,
                                hash_box(frame.system_bounds), hash_box(frame.system_reach));
}

std::size_t hash_value(const MeasureRegion& region) {
    return cantaro::hash_fields(region.measure, region.x, region.y, region.width, region.height);
}

}  // namespace cantaro::score

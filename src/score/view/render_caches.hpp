#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "score/host/engraving_toolkit.hpp"
#include "score/memory/counted_map.hpp"
#include "score/memory/counted_value.hpp"
#include "score/timing/lesson_mapping.hpp"
#include "score/timing/measure_path.hpp"
#include "score/view/page_drawing.hpp"

namespace cantaro::score {

// One lesson measure paired with a timemap measure entry, and where that
// pass of the engraved measure ends on the score clock: at the start of the
// measure entry after it, none for the last.
struct AlignedMeasure {
    std::int64_t number = 0;
    std::pair<double, double> span;
    Json entry;
    std::optional<std::int64_t> score_end;

    bool operator==(const AlignedMeasure&) const = default;
};
using Alignment = std::vector<AlignedMeasure>;
using AlignmentKey = std::vector<std::tuple<std::int64_t, double, double>>;
std::size_t kept_bytes(const AlignedMeasure& measure);
std::size_t kept_bytes(const std::shared_ptr<const Alignment>& alignment);
std::size_t kept_bytes(const CursorAnchor& anchor);

// The aligned measure playing at a lesson time: the last whose start is at or
// before it (of equal starts, the last), the first before every start. The
// alignment must not be empty.
std::size_t active_measure_index(const Alignment& alignment, std::int64_t milliseconds);

// Data whose coordinates depend on the loaded score and its layout; a page's
// tree goes only with every entry that holds one of its nodes, so no cached
// node outlives its tree. An element's system is found through the tree's
// own parent links.
//
// Every entry counts by what it takes (see kept_bytes), so that the caches
// can be kept within a number of bytes: pages go first, the least recently
// used first, each page's text and tree with the entries of its elements.
struct RenderCaches {
    using ParsedPages = CountedMap<std::map<int, ParsedPage>>;

    // What the counted maps and values below hold together; declared before them.
    std::size_t counted_bytes = 0;
    CountedMap<std::map<int, std::string>> page_cache{counted_bytes};
    ParsedPages page_element_cache{counted_bytes};
    CountedMap<std::unordered_map<std::string, int>> element_page_cache{counted_bytes};
    CountedMap<std::unordered_map<std::string, Anchor>> anchor_cache{counted_bytes};
    CountedMap<std::map<std::pair<int, std::string>, pugi::xml_node>> element_system_cache{counted_bytes};
    CountedMap<std::unordered_map<std::string, std::optional<double>>> system_anchor_cache{counted_bytes};
    CountedMap<std::map<std::pair<int, std::string>, SystemExtent>> system_extent_cache{counted_bytes};
    CountedMap<std::map<AlignmentKey, std::shared_ptr<const Alignment>>> alignment_cache{counted_bytes};
    // The spans asked for last, with their alignment.
    struct SpansAlignment {
        MeasureSpans spans;
        std::shared_ptr<const Alignment> alignment;
    };
    CountedValue<SpansAlignment> last_alignment{counted_bytes};
    // The alignment of the lesson mapping asked for last.
    std::optional<std::pair<SharedLessonMapping, std::shared_ptr<const Alignment>>> mapped_alignment;
    // The paths across the aligned measures (see MeasurePath) of the
    // alignment and lesson mapping asked for last.
    struct MeasurePaths {
        std::shared_ptr<const Alignment> alignment;
        SharedLessonMapping mapping;
        std::vector<MeasurePath> paths;
    };
    CountedValue<MeasurePaths> measure_paths{counted_bytes};
    // Where the cursor stands at each onset of the mapped lesson (see
    // WrittenOnsets), and what sounds in the stretch asked for last.
    CountedMap<std::unordered_map<std::size_t, std::optional<CursorAnchor>>> onset_anchor_cache{counted_bytes};
    CountedMap<std::unordered_map<std::size_t, std::optional<CursorAnchor>>> forward_anchor_cache{counted_bytes};
    CountedValue<std::pair<std::size_t, std::vector<std::string>>> mapped_sounding{counted_bytes};
    // The toolkit's sounding notes by stretch of the score clock (see
    // sounding_ids), and the timemap's instants that bound the stretches.
    CountedValue<std::vector<std::int64_t>> timemap_instants{counted_bytes};
    CountedMap<std::unordered_map<std::size_t, std::vector<std::string>>> sounding_cache{counted_bytes};
    // When each page's text or tree was last used, in a count of uses.
    CountedMap<std::map<int, std::uint64_t>> page_uses{counted_bytes};
    std::uint64_t uses = 0;

    // What every cache takes together.
    std::size_t bytes() const { return counted_bytes; }
    // Counts a use of the page's text or tree.
    void use_page(int page);
    // Drops what is kept beyond `budget` bytes: the least recently used
    // pages but the one used last, and then, if that is not enough,
    // whatever does not belong to a page. The page used last stays,
    // whatever it takes.
    void keep_within(std::size_t budget);
    void clear();
    // Forgets what belongs to one lesson mapping's onsets.
    void forget_onset_places();

private:
    void forget_page(int page);
    void forget_unpaged();
};
std::size_t kept_bytes(const RenderCaches::SpansAlignment& last);
std::size_t kept_bytes(const RenderCaches::MeasurePaths& paths);

}  // namespace cantaro::score

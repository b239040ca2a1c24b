// The engraved systems (lines of music) that elements and lesson measures
// stand in, and the padded outlines of measures.
#include <algorithm>

#include "score/timing/clock_math.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/view/score_places.hpp"

namespace cantaro::score {
namespace {

constexpr const char* SYSTEM_CLASS = "system";
constexpr const char* NOTE_CLASS = "note";

// Measure outlines, in page units: a measure is widened on each side by the
// larger of the minimum pad and a fraction of the view width, and is at least
// a fraction of the view wide; all its system draws (staves, clefs, notes and
// ledger lines whole) is widened above and below.
constexpr double MINIMUM_HORIZONTAL_PAD = 8.0;
// Overtakes the minimum pad once the view is wider than about 1333 units: a width of 1000 gives 6,
// so the pad stays 8, while a width of 2000 gives 12.
constexpr double HORIZONTAL_PAD_FRACTION = 0.006;
// A floor on the finished width, pads included. In a view 1000 wide it is 45, so a measure 20 wide
// with pads of 8 comes to 36 and is raised to 45. The left edge does not move for this, so the
// extra 9 units all fall on the right.
constexpr double MINIMUM_WIDTH_FRACTION = 0.045;
constexpr double MINIMUM_VERTICAL_PAD = 6.0;
constexpr double VERTICAL_PAD_FRACTION = 0.04;

// The innermost system holding the element, the element itself included.
pugi::xml_node enclosing_system(const pugi::xml_node& element) {
    // The walk starts at the element itself and ends at the document node, whose type is not
    // node_element. An empty handle fails the first test, so the result is then empty too.
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (has_class_token(node, SYSTEM_CLASS)) {
            return node;
        }
    }
    return {};
}

// An empty node has no attributes in pugixml, so passing the empty handle of an element outside
// any system also gives the fallback. An id attribute that is present but empty is returned as it
// is.
std::string id_or(const pugi::xml_node& element, const std::string& fallback) {
    const pugi::xml_attribute id = element.attribute("id");
    return id ? id.value() : fallback;
}

// Horizontal place comes from the measure, vertical place from its system, so measures of one
// system share top and height. For a view 1000 wide starting at 0, a measure from 5 to 105 and a
// system from 100 to 300: the pads are 8 and 8, left is max(0, -3) = 0, width 116, top 92 and
// height 216.
MeasureRegion padded_region(int measure, const std::pair<double, double>& measure_extent,
                            const Box& system_bounds, const ViewBox& view) {
    const auto [view_x, view_y, view_width, view_height] = view;
    const auto [measure_left, measure_right] = measure_extent;
    const double system_top = system_bounds[1];
    const double system_height = system_bounds[3] - system_bounds[1];
    const double horizontal_pad = std::max(MINIMUM_HORIZONTAL_PAD, view_width * HORIZONTAL_PAD_FRACTION);
    const double vertical_pad = std::max(MINIMUM_VERTICAL_PAD, system_height * VERTICAL_PAD_FRACTION);
    const double measure_width = measure_right - measure_left;
    // The left edge stays in view; the width is not reduced by that.
    return MeasureRegion{measure, std::max(view_x, measure_left - horizontal_pad), system_top - vertical_pad,
                         std::max(view_width * MINIMUM_WIDTH_FRACTION, measure_width + 2 * horizontal_pad),
                         system_height + 2 * vertical_pad};
}

// The heights the notes of a system span, each note's element whole, as
// the view keeps it in sight.
std::optional<NoteHeights> note_heights(const PageDrawing& drawing, const pugi::xml_node& system) {
    std::optional<NoteHeights> heights;
    for (const pugi::xml_node& element : elements_in_order(system)) {
        if (!has_class_token(element, NOTE_CLASS)) {
            continue;
        }
        // A note whose elements give no point has no bounds and is passed over, so it cannot pull
        // the span towards 0. With no measurable note at all the result stays empty.
        if (const std::optional<Box> note = drawing.bounds_of(element)) {
            // Page y grows downwards, so the top is the smallest y and the bottom the largest.
            heights = heights ? NoteHeights{std::min(heights->top, (*note)[1]),
                                            std::max(heights->bottom, (*note)[3])}
                              : NoteHeights{(*note)[1], (*note)[3]};
        }
    }
    return heights;
}

}  // namespace

// Expects an id already passed through engraved_id. The nodes it returns are handles into the
// page's parsed document and own nothing, so they are usable only while that document lives. The
// system is an empty node when the element stands in none.
std::optional<ScorePlaces::PageElement> ScorePlaces::page_element(int page,
                                                                                 const std::string& engraved) {
    if (!is_valid_page(page)) {
        return std::nullopt;
    }
    const ParsedPage& parsed = parsed_page(page);
    const auto element = parsed.elements.find(engraved);
    if (element == parsed.elements.end()) {
        return std::nullopt;
    }
    return PageElement{parsed.document->document_element(), element->second,
                       _system_for_element(page, element->second, engraved)};
}

// Return and cache the system containing an engraved element.
pugi::xml_node ScorePlaces::_system_for_element(int page, const pugi::xml_node& target,
                                                        const std::string& engraved) {
    const std::pair<int, std::string> key{page, engraved};
    // An empty system is stored as well, so an element outside any system is walked up from only
    // once. The entries are handles into the parsed document and must not outlive it.
    if (const auto cached = _caches.element_system_cache.find(key); cached != _caches.element_system_cache.end()) {
        return cached->second;
    }
    const pugi::xml_node system = enclosing_system(target);
    _caches.element_system_cache.emplace(key, system);
    return system;
}

// Return the stable top anchor of an element's engraved system.
std::optional<double> ScorePlaces::element_system_y(int page, const std::string& element_id) {
    const std::lock_guard guard(_lock);
    const std::string engraved = engraved_id(element_id);
    const std::optional<PageElement> target = page_element(page, engraved);
    if (!target) {
        return std::nullopt;
    }
    // Without a system the element's own anchor answers, and it is left out of the system cache.
    if (!target->system) {
        return _element_anchor_from_root(target->root, target->element).second;
    }
    const std::string system_id = id_or(target->system, engraved);
    // The key is the system's id alone, without the page, unlike the extent cache;
    // prepare_cursor_layout fills the same entries under the same key.
    auto cached = _caches.system_anchor_cache.find(system_id);
    if (cached == _caches.system_anchor_cache.end()) {
        cached = _caches.system_anchor_cache
                     .emplace(system_id, _element_anchor_from_root(target->root, target->system).second)
                     .first;
    }
    return cached->second;
}

SystemExtent ScorePlaces::element_system_extent(int page, const std::string& element_id) {
    const std::lock_guard guard(_lock);
    const std::string engraved = engraved_id(element_id);
    const std::optional<PageElement> target = page_element(page, engraved);
    if (!target) {
        return {};
    }
    // An element in no system stands for itself.
    return _cached_extent(page, id_or(target->system, engraved), parsed_page(page).drawing,
                          target->system ? target->system : target->element);
}

// Takes no lock itself; its callers already hold it. The target is measured only on the first call
// for a page and id. Later calls return that first result whatever target they pass, so the id
// must stand for the same element each time.
SystemExtent ScorePlaces::_cached_extent(int page, const std::string& id, const PageDrawing& drawing,
                                         const pugi::xml_node& target) {
    const std::pair<int, std::string> key{page, id};
    auto cached = _caches.system_extent_cache.find(key);
    if (cached == _caches.system_extent_cache.end()) {
        cached = _caches.system_extent_cache.emplace(key, drawing.extent_of(target)).first;
    }
    return cached->second;
}

std::optional<Box> ScorePlaces::element_bounds(int page, const std::string& element_id) {
    const std::lock_guard guard(_lock);
    const std::optional<PageElement> target = page_element(page, engraved_id(element_id));
    // These bounds leave out the height of text letters, which extent_of adds only to the reach.
    return target ? parsed_page(page).drawing.bounds_of(target->element) : std::nullopt;
}

// Build immutable system geometry before live cursor updates.
void ScorePlaces::prepare_cursor_layout(int page) {
    const std::lock_guard guard(_lock);
    if (!is_valid_page(page)) {
        return;
    }
    const ParsedPage& parsed = parsed_page(page);
    const pugi::xml_node root = parsed.document->document_element();
    for (const pugi::xml_node& element : elements_in_order(root)) {
        const std::string system_id = element.attribute("id").value();
        // A system without an id has no key that later lookups could share, so preparing it would
        // gain nothing.
        if (!has_class_token(element, SYSTEM_CLASS) || system_id.empty()) {
            continue;
        }
        // The result is dropped on purpose: the call is made to fill the cache that
        // element_system_extent and page_systems read.
        _cached_extent(page, system_id, parsed.drawing, element);
        // Checked first because emplace would evaluate its arguments, and so search for the
        // anchor, even when the entry exists.
        if (!_caches.system_anchor_cache.contains(system_id)) {
            _caches.system_anchor_cache.emplace(system_id, _element_anchor_from_root(root, element).second);
        }
    }
}

std::vector<SystemBand> ScorePlaces::page_systems(int page) {
    const std::lock_guard guard(_lock);
    std::vector<SystemBand> bands;
    if (!is_valid_page(page)) {
        return bands;
    }
    const ParsedPage& parsed = parsed_page(page);
    for (const pugi::xml_node& element : elements_in_order(parsed.document->document_element())) {
        if (!has_class_token(element, SYSTEM_CLASS)) {
            continue;
        }
        // The extent the cursor's layout already found, where it has an id to find it by.
        const std::string system_id = element.attribute("id").value();
        const SystemExtent extent = system_id.empty()
                                        ? parsed.drawing.extent_of(element)
                                        : _cached_extent(page, system_id, parsed.drawing, element);
        // The band uses the reach, so the letters of texts at a system's edge count towards its
        // height. A system that gives no point yields no band.
        if (const std::optional<Box>& reach = extent.reach) {
            bands.push_back({(*reach)[1], (*reach)[3], note_heights(parsed.drawing, element)});
        }
    }
    // Bands run from the top of the page down; those with equal tops keep their document order.
    std::ranges::stable_sort(bands, {}, &SystemBand::top);
    return bands;
}

// Return the engraved system for the active lesson measure.
std::optional<double> ScorePlaces::measure_system_y_at_lesson_time(std::int64_t milliseconds,
                                                                           const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    const std::shared_ptr<const Alignment> alignment = usable_alignment(measure_spans);
    if (!alignment) {
        return std::nullopt;
    }
    const std::optional<std::string> measure_id =
        measure_on_id((*alignment)[active_measure_index(*alignment, milliseconds)].entry);
    if (!measure_id || measure_id->empty()) {
        return std::nullopt;
    }
    const std::string engraved = engraved_id(*measure_id);
    const int page = element_page(*measure_id, engraved);
    // element_system_y takes the lock again while this method holds it, so the lock has to be
    // re-entrant. It also runs engraved_id once more, which therefore has to leave an already
    // engraved id unchanged.
    return page < 1 ? std::nullopt : element_system_y(page, engraved);
}

// Return engraved rectangles for selected lesson measures.
std::vector<MeasureRegion> ScorePlaces::measure_regions(const std::vector<int>& measure_numbers,
                                                                const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    std::vector<MeasureRegion> regions;
    if (measure_numbers.empty() || measure_spans.empty() || _score_timemap.measure_events.empty()) {
        return regions;
    }
    std::map<std::int64_t, const Json*> event_by_measure;
    const std::shared_ptr<const Alignment> alignment = _aligned_measure_events(measure_spans);
    for (const AlignedMeasure& measure : *alignment) {
        // emplace keeps the first entry for a number, so when a measure number occurs twice the
        // earlier one is outlined. The map holds addresses rather than copies, so the alignment
        // pointer must stay in scope while the map is read.
        event_by_measure.emplace(measure.number, &measure.entry);
    }
    // Regions follow the order of the requested numbers, and a number asked for twice gives two
    // regions. Numbers that cannot be placed are skipped, so the result may be shorter than the
    // request; match regions by their measure number, not by index.
    for (const int number : measure_numbers) {
        const auto event = event_by_measure.find(number);
        if (event == event_by_measure.end()) {
            continue;
        }
        const std::optional<std::string> measure_id = measure_on_id(*event->second);
        if (!measure_id || measure_id->empty()) {
            continue;
        }
        const std::string engraved = engraved_id(*measure_id);
        const int page = toolkit->getPageWithElement(engraved);
        if (page < 1) {
            continue;
        }
        const ParsedPage& parsed = parsed_page(page);
        const auto measure = parsed.elements.find(engraved);
        if (measure == parsed.elements.end()) {
            continue;
        }
        // The sides come from the staff lines where the measure has any, so a mark overhanging the
        // staves does not widen the outline. Otherwise the bounds of its elements' positions are
        // used.
        const std::optional<std::pair<double, double>> measure_extent =
            _measure_extent_from_root(parsed.document->document_element(), measure->second);
        // A measure in no system passes an empty node, for which bounds_of gives nothing, and so
        // it gets no region.
        const std::optional<Box> system_bounds = parsed.drawing.bounds_of(enclosing_system(measure->second));
        if (measure_extent && system_bounds) {
            regions.push_back(padded_region(number, *measure_extent, *system_bounds, page_view_box(page)));
        }
    }
    return regions;
}

}  // namespace cantaro::score

// Engraved positions of notes: the parsed pages and anchors that every
// position lookup shares, the anchors of the lesson's onsets and of timemap
// onsets, and the cursor that glides from one onset towards the next.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <unordered_set>

#include "score/input/written_note_ids.hpp"
#include "score/timing/clock_math.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/view/score_places.hpp"

namespace cantaro::score {
namespace {

// Page units. The cursor glides across a vertical step up to this size...
constexpr double MAXIMUM_GLIDE_STEP = 600.0;
// ...and follows the notes' height across a step up to this size; beyond it
// (the other staff of a grand staff) it keeps the upper note's height.
constexpr double MAXIMUM_FOLLOWED_HEIGHT_STEP = 80.0;

int toolkit_time(std::int64_t milliseconds) {
    return static_cast<int>(std::clamp<std::int64_t>(milliseconds, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// The cursor progress of the way from current towards following; current
// itself where following is missing, on another page, unplaced, further
// left (the next system) or too far above or below.
CursorAnchor glide(const CursorAnchor& current, const std::optional<CursorAnchor>& following, double progress) {
    if (!following || following->page != current.page || !current.x || !following->x ||
        *following->x < *current.x) {
        return current;
    }
    if (current.y && following->y && std::fabs(*following->y - *current.y) > MAXIMUM_GLIDE_STEP) {
        return current;
    }
    return CursorAnchor{current.page, current.element_ids, *current.x + (*following->x - *current.x) * progress,
                        ScorePlaces::_cursor_y_between(current, *following, progress)};
}

// What the parser's records of one node and of one attribute take (pugixml
// on a 64-bit build); the parsed tree keeps a copy of its text besides.
constexpr std::size_t PARSED_NODE_BYTES = 64;
constexpr std::size_t PARSED_ATTRIBUTE_BYTES = 40;

// Counts the nodes and attributes of a parsed tree.
class TreeCount final : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override {
        ++nodes;
        for ([[maybe_unused]] const pugi::xml_attribute& attribute : node.attributes()) {
            ++attributes;
        }
        return true;
    }

    std::size_t nodes = 0;
    std::size_t attributes = 0;
};

// What a page parsed from `text` takes: the tree with its copy of the text,
// the index of its elements and what it draws.
std::size_t parsed_page_bytes(const ParsedPage& parsed, std::size_t text_size) {
    TreeCount count;
    parsed.document->traverse(count);
    std::size_t bytes = sizeof(ParsedPage) + sizeof(pugi::xml_document) + text_size +
                        count.nodes * PARSED_NODE_BYTES + count.attributes * PARSED_ATTRIBUTE_BYTES +
                        parsed.drawing.kept_bytes();
    for (const auto& [id, element] : parsed.elements) {
        bytes += entry_bytes(id, element);
    }
    return bytes;
}

// Position of every identified element in the parsed pages, page after page
// in document order (of elements sharing an identifier, the last).
std::unordered_map<std::string, std::size_t> document_ranks(const RenderCaches::ParsedPages& pages) {
    std::unordered_map<std::string, std::size_t> ranks;
    std::size_t rank = 0;
    for (const auto& [page, parsed] : pages) {
        for (const pugi::xml_node& element : elements_in_order(parsed.document->document_element())) {
            if (const pugi::xml_attribute id = element.attribute("id")) {
                ranks.insert_or_assign(id.value(), rank);
            }
            ++rank;
        }
    }
    return ranks;
}

// The notes sounding while the timemap is swept instant by instant, in
// engraved order; a note on no parsed page makes the order unknown.
class SoundingSweep {
public:
    explicit SoundingSweep(std::unordered_map<std::string, std::size_t> ranks) : ranks_(std::move(ranks)) {}

    void start(const std::string& element_id) {
        if (const auto rank = ranks_.find(engraved_id(element_id)); rank != ranks_.end()) {
            placed_.emplace(rank->second, element_id);
        } else {
            unplaced_.insert(element_id);
        }
    }

    void stop(const std::string& element_id) {
        if (const auto rank = ranks_.find(engraved_id(element_id)); rank != ranks_.end()) {
            placed_.erase({rank->second, element_id});
        } else {
            unplaced_.erase(element_id);
        }
    }

    std::optional<std::vector<std::string>> sounding() const {
        if (!unplaced_.empty()) {
            return std::nullopt;
        }
        std::vector<std::string> ids;
        ids.reserve(placed_.size());
        for (const auto& [rank, element_id] : placed_) {
            ids.push_back(element_id);
        }
        return ids;
    }

private:
    const std::unordered_map<std::string, std::size_t> ranks_;
    std::set<std::pair<std::size_t, std::string>> placed_;
    std::unordered_set<std::string> unplaced_;
};

}  // namespace

bool ScorePlaces::is_valid_page(int page) const {
    return _source_path && page >= 1 && page <= _page_count;
}

const ParsedPage& ScorePlaces::parsed_page(int page) {
    if (const auto cached = _caches.page_element_cache.find(page); cached != _caches.page_element_cache.end()) {
        _caches.use_page(page);
        return cached->second;
    }
    // Parsing a long page outlasts a presentation frame, like a question to
    // the toolkit.
    require_toolkit();
    const std::string svg = render_page(page);
    XmlDocument document = parse_xml(svg);
    const pugi::xml_node root = document->document_element();
    ParsedPage parsed{std::move(document), {}, PageDrawing(root)};
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (const pugi::xml_attribute id = element.attribute("id")) {
            parsed.elements.insert_or_assign(id.value(), element);
        }
    }
    parsed.bytes = parsed_page_bytes(parsed, svg.size());
    const ParsedPage& kept = _caches.page_element_cache.emplace(page, std::move(parsed)).first->second;
    _caches.use_page(page);
    keep_caches_within_bound();
    return kept;
}

Anchor ScorePlaces::cached_anchor(int page, const std::string& engraved) {
    if (const auto cached = _caches.anchor_cache.find(engraved); cached != _caches.anchor_cache.end()) {
        return cached->second;
    }
    const ParsedPage& parsed = parsed_page(page);
    const auto element = parsed.elements.find(engraved);
    const Anchor anchor = _element_anchor_from_root(parsed.document->document_element(),
                                                    element != parsed.elements.end() ? element->second : pugi::xml_node());
    _caches.anchor_cache.emplace(engraved, anchor);
    return anchor;
}

int ScorePlaces::element_page(const std::string& element_id, const std::string& engraved) {
    if (const auto cached = _caches.element_page_cache.find(element_id); cached != _caches.element_page_cache.end()) {
        return cached->second;
    }
    const int page = parsed_page_holding(engraved).value_or(0);
    _caches.element_page_cache.emplace(element_id, page);
    return page;
}

// Every engraved element is drawn on exactly one page, so the parsed pages
// answer without the toolkit's search of the whole score, which grows with
// its length; a single page is parsed for it, as its anchors need it anyway.
std::optional<int> ScorePlaces::parsed_page_holding(const std::string& engraved) {
    if (_page_count == 1) {
        parsed_page(1);
    }
    for (const auto& [page, parsed] : _caches.page_element_cache) {
        if (parsed.elements.contains(engraved)) {
            return page;
        }
    }
    if (_caches.page_element_cache.size() == static_cast<std::size_t>(_page_count)) {
        return std::nullopt;  // on no page
    }
    require_toolkit();
    return toolkit->getPageWithElement(engraved);
}

// Return engraved positions for every sounding note in an onset.
std::vector<std::pair<double, double>> ScorePlaces::element_anchors(int page,
                                                                            const std::vector<std::string>& element_ids) {
    const std::lock_guard guard(_lock);
    std::vector<std::pair<double, double>> anchors;
    if (!is_valid_page(page)) {
        return anchors;
    }
    const ParsedPage& parsed = parsed_page(page);
    for (const std::string& element_id : element_ids) {
        const std::string engraved = engraved_id(element_id);
        // The anchor cache holds positions from every page; a note held over
        // from another page must not be drawn at its old place on this one.
        if (!parsed.elements.contains(engraved)) {
            continue;
        }
        if (const auto [x, y] = cached_anchor(page, engraved); x && y) {
            anchors.emplace_back(*x, *y);
        }
    }
    return anchors;
}

std::optional<CursorAnchor> ScorePlaces::_timemap_anchor(const std::vector<std::string>& element_ids) {
    const std::lock_guard guard(_lock);
    std::optional<CursorAnchor> representative;
    for (const std::string& element_id : element_ids) {
        const std::string engraved = engraved_id(element_id);
        const int page = element_page(element_id, engraved);
        if (page < 1) {
            continue;  // not engraved
        }
        const auto [x, y] = cached_anchor(page, engraved);
        if (!x) {
            continue;
        }
        // The note on the highest page and there the rightmost; the first of equals.
        if (!representative || std::pair(page, *x) > std::pair(representative->page, *representative->x)) {
            representative = CursorAnchor{page, {element_id}, x, y};
        }
    }
    if (!representative) {
        return std::nullopt;
    }
    const std::string chosen = representative->element_ids.front();
    for (const std::string& element_id : element_ids) {
        if (element_id != chosen) {
            representative->element_ids.push_back(element_id);
        }
    }
    return representative;
}

std::optional<CursorAnchor> ScorePlaces::note_event_anchor(std::size_t index) {
    return _timemap_anchor(listed_ids(_score_timemap.note_events.at(index), "on"));
}

const std::vector<std::int64_t>& ScorePlaces::timemap_instants() {
    if (!_caches.timemap_instants) {
        std::vector<std::int64_t> instants;
        for (const Json& entry : _score_timemap.timemap) {
            instants.push_back(truncated_timestamp(entry));
        }
        std::sort(instants.begin(), instants.end());
        instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
        _caches.timemap_instants.emplace(std::move(instants));
    }
    return *_caches.timemap_instants;
}

// The toolkit's notes sounding at a score time. Notes start and stop at the
// timemap's instants (the toolkit's own times truncated to whole
// milliseconds), so one answer stands for every time strictly between two
// instants; the toolkit, whose search grows with the score, is asked once per
// such stretch and once per instant. (Its own times may lie under a
// millisecond earlier, so on a stretch's last millisecond it could already
// name the next notes.)
std::vector<std::string> ScorePlaces::sounding_ids(std::int64_t score_milliseconds) {
    const int milliseconds = toolkit_time(score_milliseconds);
    const std::vector<std::int64_t>& instants = timemap_instants();
    const auto stretch = static_cast<std::size_t>(std::upper_bound(instants.begin(), instants.end(), milliseconds) -
                                                  instants.begin());
    const bool on_instant = stretch > 0 && instants[stretch - 1] == milliseconds;
    const std::size_t key = 2 * stretch - (on_instant ? 1 : 0);
    auto cached = _caches.sounding_cache.find(key);
    if (cached == _caches.sounding_cache.end() && on_instant && _prepared_only) {
        // The notes of the stretch that the instant opens stand in for it.
        cached = _caches.sounding_cache.find(key + 1);
    }
    if (cached == _caches.sounding_cache.end()) {
        require_toolkit();
        cached = _caches.sounding_cache.emplace(key, listed_ids(toolkit->getElementsAtTime(milliseconds), "notes")).first;
    }
    return cached->second;
}

// The toolkit's search grows with the score (several milliseconds a call
// far into a long one), too slow for a presentation tick reaching a new
// stretch. A stretch's notes are also those the timemap starts at or before
// its first instant and stops after it, in engraved order: the toolkit's
// answer at the stretch's first millisecond. The stretches between instants
// are filled from the timemap; instants, and stretches with a note on no
// parsed page, are left to the toolkit.
void ScorePlaces::prepare_sounding_notes() {
    const std::lock_guard guard(_lock);
    if (!_source_path) {
        return;
    }
    if (_page_count == 1) {
        parsed_page(1);
    }
    const std::vector<std::int64_t>& instants = timemap_instants();
    std::vector<std::vector<std::string>> starting(instants.size());
    std::vector<std::vector<std::string>> stopping(instants.size());
    for (const Json& entry : _score_timemap.timemap) {
        const auto instant = static_cast<std::size_t>(
            std::lower_bound(instants.begin(), instants.end(), truncated_timestamp(entry)) -
            instants.begin());
        std::ranges::move(listed_ids(entry, "on"), std::back_inserter(starting[instant]));
        std::ranges::move(listed_ids(entry, "off"), std::back_inserter(stopping[instant]));
    }
    SoundingSweep sweep(document_ranks(_caches.page_element_cache));
    // Stretch s lies between instants s - 1 and s (see sounding_ids).
    for (std::size_t instant = 0; instant + 1 < instants.size(); ++instant) {
        std::ranges::for_each(starting[instant], [&](const std::string& id) { sweep.start(id); });
        std::ranges::for_each(stopping[instant], [&](const std::string& id) { sweep.stop(id); });
        if (std::optional<std::vector<std::string>> sounding = sweep.sounding()) {
            _caches.sounding_cache.try_emplace(2 * (instant + 1), std::move(*sounding));
        }
    }
    keep_caches_within_bound();
}

std::optional<CursorAnchor> ScorePlaces::sounding_anchor_at_score_time(std::int64_t score_milliseconds) {
    const std::vector<std::string> sounding = sounding_ids(score_milliseconds);
    return sounding.empty() ? std::nullopt : _timemap_anchor(sounding);
}

std::optional<CursorAnchor> ScorePlaces::cursor_at(std::int64_t milliseconds) {
    const std::lock_guard guard(_lock);
    if (!_source_path) {
        return std::nullopt;
    }
    return sounding_anchor_at_score_time(std::max<std::int64_t>(0, milliseconds));
}

// Interpolate horizontally between consecutive engraved note onsets.
std::optional<CursorAnchor> ScorePlaces::continuous_cursor_at(std::int64_t milliseconds) {
    const std::lock_guard guard(_lock);
    const std::vector<std::int64_t>& timestamps = _score_timemap.note_timestamps;
    if (timestamps.empty()) {
        return cursor_at(milliseconds);
    }
    const std::size_t index = last_at_or_before(timestamps, milliseconds);
    const std::optional<CursorAnchor> current = note_event_anchor(index);
    if (!current || index + 1 == timestamps.size()) {
        return current;
    }
    const double progress = progress_between(timestamps[index], timestamps[index + 1], milliseconds);
    return glide(*current, note_event_anchor(index + 1), progress);
}

std::optional<double> ScorePlaces::_cursor_y_between(const CursorAnchor& current, const CursorAnchor& following,
                                                             double progress) {
    if (!current.y || !following.y) {
        return current.y;
    }
    if (std::fabs(*following.y - *current.y) > MAXIMUM_FOLLOWED_HEIGHT_STEP) {
        return std::min(*current.y, *following.y);
    }
    return *current.y + (*following.y - *current.y) * progress;
}

// Place the cursor using the application's authoritative note times.
std::optional<CursorAnchor> ScorePlaces::continuous_cursor_at_lesson_time(std::int64_t milliseconds,
                                                                                  const LessonOnsets& lesson_onsets,
                                                                                  const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    if (const std::optional<std::int64_t> mapped =
            measure_path_score_time(milliseconds, wrapped_mapping(lesson_onsets, measure_spans))) {
        return continuous_cursor_at(*mapped);
    }
    const std::optional<OnsetPairing> pairing =
        pair_onsets(milliseconds, lesson_onsets, _score_timemap.note_events.size());
    if (!pairing) {
        return continuous_cursor_at(milliseconds);
    }
    const std::optional<CursorAnchor> current = note_event_anchor(pairing->score_index);
    if (!current || !pairing->next_lesson_index) {
        return current;
    }
    const double progress = progress_between(lesson_onsets[pairing->lesson_index],
                                             lesson_onsets[*pairing->next_lesson_index], milliseconds);
    return glide(*current, note_event_anchor(*pairing->next_score_index), progress);
}

// Return note elements that remain sounding before their releases.
std::optional<CursorAnchor> ScorePlaces::sounding_anchor_at_lesson_time(std::int64_t milliseconds,
                                                                                const LessonOnsets& lesson_onsets,
                                                                                const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    if (!_source_path) {
        return std::nullopt;
    }
    return sounding_anchor_at_score_time(score_time_at_lesson_time(milliseconds, lesson_onsets, measure_spans));
}

namespace {

std::vector<std::string> written_note_ids(std::span<const int> written) {
    std::vector<std::string> ids;
    ids.reserve(written.size());
    for (const int number : written) {
        ids.push_back(written_note_id(number));
    }
    return ids;
}

std::vector<std::int64_t> measure_starts(const MeasureSpans& spans) {
    std::vector<std::int64_t> starts;
    starts.reserve(spans.size());
    for (const auto& [number, span] : spans) {
        starts.push_back(whole_milliseconds(span.first));
    }
    std::ranges::sort(starts);
    return starts;
}

}  // namespace

const WrittenOnsets& ScorePlaces::written_onsets(const SharedLessonMapping& mapping) {
    if (!_mapped_lesson || _mapped_lesson->mapping != mapping) {
        _caches.forget_onset_places();
        _mapped_lesson.reset();
        _mapped_lesson.emplace(MappedLesson{mapping, WrittenOnsets(mapping->notes), measure_starts(mapping->spans)});
    }
    return _mapped_lesson->onsets;
}

bool ScorePlaces::in_one_measure(std::int64_t earlier, std::int64_t later) const {
    const std::vector<std::int64_t>& starts = _mapped_lesson->measure_starts;
    return std::ranges::upper_bound(starts, earlier) == std::ranges::upper_bound(starts, later);
}

bool ScorePlaces::in_one_system(const CursorAnchor& first, const CursorAnchor& second) {
    return first.page == second.page && !first.element_ids.empty() && !second.element_ids.empty() &&
           element_system_extent(first.page, first.element_ids.front()).bounds ==
               element_system_extent(second.page, second.element_ids.front()).bounds;
}

// Playing forward through a measure the cursor never goes left: notes that
// start later but stand further left (the repeated strokes of a trill or
// tremolo written on one held note, a voice the library draws in a column
// of its own) leave it where the notes before put it. A new measure places
// it afresh, so that a repeat or a new system moves it back.
std::optional<CursorAnchor> ScorePlaces::forward_anchor(const WrittenOnsets& onsets, std::size_t onset) {
    if (const auto cached = _caches.forward_anchor_cache.find(onset); cached != _caches.forward_anchor_cache.end()) {
        return cached->second;
    }
    std::optional<CursorAnchor> anchor = onset_anchor(onsets, onset);
    if (anchor && anchor->x && onset > 0 && in_one_measure(onsets.time(onset - 1), onsets.time(onset))) {
        const std::optional<CursorAnchor> before = forward_anchor(onsets, onset - 1);
        if (before && before->x && *before->x > *anchor->x && in_one_system(*before, *anchor)) {
            anchor = anchor->with_x(before->x);
        }
    }
    _caches.forward_anchor_cache.emplace(onset, anchor);
    keep_caches_within_bound();
    return anchor;
}

std::optional<CursorAnchor> ScorePlaces::onset_anchor(const WrittenOnsets& onsets, std::size_t onset) {
    if (const auto cached = _caches.onset_anchor_cache.find(onset); cached != _caches.onset_anchor_cache.end()) {
        return cached->second;
    }
    std::optional<CursorAnchor> anchor = _timemap_anchor(written_note_ids(onsets.starting(onset)));
    _caches.onset_anchor_cache.emplace(onset, anchor);
    keep_caches_within_bound();
    return anchor;
}

// On the notes that start, gliding by lesson time towards those that start
// next; none where the notes that start are engraved nowhere.
std::optional<CursorAnchor> ScorePlaces::placed_cursor(std::int64_t milliseconds,
                                                               const WrittenOnsets& onsets) {
    if (onsets.empty()) {
        return std::nullopt;
    }
    const std::size_t onset = onsets.playing_at(milliseconds);
    const std::optional<CursorAnchor> current = forward_anchor(onsets, onset);
    if (!current || onset + 1 == onsets.size()) {
        return current;
    }
    const double progress = progress_between(onsets.time(onset), onsets.time(onset + 1), milliseconds);
    return glide(*current, forward_anchor(onsets, onset + 1), progress);
}

std::optional<CursorAnchor> ScorePlaces::placed_sounding(std::int64_t milliseconds,
                                                                 const WrittenOnsets& onsets) {
    const std::size_t stretch = onsets.stretch_at(milliseconds);
    auto& cached = _caches.mapped_sounding;
    if (!cached || cached->first != stretch) {
        cached.emplace(stretch, written_note_ids(onsets.sounding_at(milliseconds)));
    }
    return cached->second.empty() ? std::nullopt : _timemap_anchor(cached->second);
}

}  // namespace cantaro::score

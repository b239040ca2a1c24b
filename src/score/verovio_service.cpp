/*
 * Keeps one engraved score, whole or an excerpt, and serves its page count, timemap, text and
 * rendered pages. A load applies the options, hands the score to the toolkit, reads back the page
 * count and timemap, then ties timemap entries to measures through the MEI export. _lock guards
 * this state and is held through a load or a layout change, but let go while a page renders; a
 * separate lock in the toolkit wrapper keeps engraving calls from overlapping. Clearing the caches
 * raises _layout_generation, which tells a page finished late that its layout is gone.
 */
#include "score/verovio_service.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "foundation/exceptions.hpp"
#include "foundation/json_text.hpp"
#include "foundation/paths.hpp"
#include "practice/musicxml/score_text.hpp"
#include "practice/musicxml/structure.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "practice/timeline.hpp"
#include "score/input/library_staves.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/host/verovio_host.hpp"
#include "score/svg/staff_colours.hpp"

namespace cantaro::score {
namespace fs = std::filesystem;

// The constructor reads pageWidth, pageHeight and scale from the merged options with at, so these
// three must stay listed. The fixed xmlIdSeed makes Verovio generate the same ids when it engraves
// the same text again.
const Json VerovioScoreService::DEFAULT_OPTIONS = {
    {"inputFrom", "xml"},       {"pageWidth", 1200},         {"pageHeight", 300},
    {"scale", 100},             {"scaleToPageSize", false},  {"shrinkToFit", false},
    {"adjustPageHeight", true}, {"pageMarginTop", 0},        {"pageMarginRight", 0},
    {"pageMarginBottom", 0},    {"pageMarginLeft", 0},       {"minLastJustification", 0.0},
    {"spacingBraceGroup", 0},   {"unit", 9.0},               {"breaks", "auto"},
    {"systemMaxPerPage", 0},    {"header", "none"},          {"footer", "none"},
    {"svgViewBox", true},       {"xmlIdSeed", 1},
    // A staff with nothing but measure rests in a system is left out of it
    // (see let_empty_staves_go), on a page with a tempo change too, and no
    // divider marks the systems apart, as in printed piano music.
    {"condenseTempoPages", true},
    {"systemDivider", "none"},
    // Each staff and the marks written for it tell their staff, for the
    // colour of the staves the lesson does not play.
    {"svgAdditionalAttribute", qt_svg::staff_attribute_requests()},
};

namespace {

// The toolkit answering one call at a time. The service lets its own lock
// go while the toolkit renders a page, and no two calls may overlap.
class OneCallAtATime final : public EngravingToolkit {
public:
    explicit OneCallAtATime(std::shared_ptr<EngravingToolkit> toolkit) : toolkit_(std::move(toolkit)) {}

    bool offers_load_data() const override { return toolkit_->offers_load_data(); }
    bool offers_mei() const override { return toolkit_->offers_mei(); }
    std::shared_ptr<EngravingBudget> new_allowance() const override { return toolkit_->new_allowance(); }
    void setOptions(const Json& options) override {
        call([&] { toolkit_->setOptions(options); });
    }
    bool loadData(const std::string& data) override {
        return call([&] { return toolkit_->loadData(data); });
    }
    bool loadFile(const std::filesystem::path& path) override {
        return call([&] { return toolkit_->loadFile(path); });
    }
    int getPageCount() override {
        return call([&] { return toolkit_->getPageCount(); });
    }
    void redoLayout() override {
        call([&] { toolkit_->redoLayout(); });
    }
    std::string renderToSVG(int page) override {
        return call([&] { return toolkit_->renderToSVG(page); });
    }
    Json renderToTimemap(const Json& options) override {
        return call([&] { return toolkit_->renderToTimemap(options); });
    }
    std::string getMEI() override {
        return call([&] { return toolkit_->getMEI(); });
    }
    int getPageWithElement(const std::string& element_id) override {
        return call([&] { return toolkit_->getPageWithElement(element_id); });
    }
    Json getElementsAtTime(int milliseconds) override {
        return call([&] { return toolkit_->getElementsAtTime(milliseconds); });
    }
    std::string version() override {
        return call([&] { return toolkit_->version(); });
    }
    // A new engraving, a start ahead and a cancel never wait for the call
    // under way, so they pass by the lock.
    void begin_engraving(std::shared_ptr<EngravingBudget> allowance) override {
        toolkit_->begin_engraving(std::move(allowance));
    }
    void start_ahead() override { toolkit_->start_ahead(); }
    void cancel_work() override { toolkit_->cancel_work(); }
    void resume_work(StoppedEngine stopped) override { toolkit_->resume_work(stopped); }
    std::uint64_t remade_engravings() const override { return toolkit_->remade_engravings(); }

private:
    template <typename Call>
    std::invoke_result_t<Call> call(Call made) {
        // A thread may wait here while holding the service's _lock. That does not deadlock with
        // render_page, which lets _lock go before its toolkit call and takes it back only after
        // this lock is released.
        const std::lock_guard guard(lock_);
        return made();
    }

    const std::shared_ptr<EngravingToolkit> toolkit_;
    std::mutex lock_;
};

Json merged_options(const Json& overrides) {
    Json options = VerovioScoreService::DEFAULT_OPTIONS;
    // Overrides that are not an object, null included, leave the defaults as they are. A named
    // option replaces the default value whole, and a name the defaults lack is added.
    if (overrides.is_object()) {
        for (const auto& [name, value] : overrides.items()) {
            options[name] = value;
        }
    }
    return options;
}

// A layout number as an integer, truncated toward zero, at least minimum.
int layout_integer(double value, int minimum, const char* what) {
    if (!std::isfinite(value)) {
        throw ValidationError(std::string("The layout ") + what + " must be a finite number.");
    }
    const double truncated = std::trunc(value);
    // Both bounds are compared as doubles, before the cast, because casting a double outside the
    // range of int is undefined. With a minimum of 100, 99.9 becomes 100, 250.7 becomes 250 and
    // 1e12 becomes the largest int.
    if (truncated <= minimum) {
        return minimum;
    }
    return truncated >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                        : static_cast<int>(truncated);
}

// A missing key, null, false, an empty array and an empty object count as nothing. A number counts
// as present, 0 included.
bool has_items(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null()) {
        return false;
    }
    if (found->is_string() || found->is_array() || found->is_object()) {
        return !found->empty();
    }
    return !found->is_boolean() || found->get<bool>();
}

ScoreTimemap timemap_from(Json answer) {
    // The toolkit may answer with the timemap as JSON text instead of a parsed value.
    if (answer.is_string()) {
        answer = parse_bounded_json(answer.get<std::string>());
    }
    ScoreTimemap result;
    for (Json& entry : answer) {
        result.timemap.push_back(std::move(entry));
    }
    for (const Json& entry : result.timemap) {
        if (has_items(entry, "on")) {
            // note_events and note_timestamps grow together, so the same index names an event and
            // its time; index_pairing_onsets relies on this.
            result.note_events.push_back(entry);
            result.note_timestamps.push_back(truncated_timestamp(entry));
        }
        if (has_items(entry, "measureOn")) {
            result.measure_events.push_back(entry);
        }
    }
    // The pairing to fall back on when there is no MEI to tell grace notes and chords apart: the
    // note times with adjacent equals merged, so 0, 500, 500, 1000 becomes 0, 500, 1000.
    result.pairing_onsets = result.note_timestamps;
    result.pairing_onsets.erase(std::unique(result.pairing_onsets.begin(), result.pairing_onsets.end()),
                                result.pairing_onsets.end());
    return result;
}

std::string range_text(std::int64_t start, std::int64_t end) {
    return std::to_string(start) + "-" + std::to_string(end);
}

// Reads the score file as MusicXML text. A failure that is not one of ours,
// and a tree nested too deeply, becomes a ResourceError naming the file,
// with the failure as its cause.
template <typename Read>
std::string read_score_file(const fs::path& path, Read read) {
    // The first matching handler wins, so the order counts: ControllerError passes untouched
    // before the handlers that wrap, and std::exception comes last to take what the others left.
    try {
        return read();
    } catch (const XmlNestingError&) {
        std::throw_with_nested(UnreadableScoreError(practice::musicxml::score_nesting_refusal(path)));
    } catch (const ControllerError&) {
        throw;
    } catch (const XmlSyntaxError& error) {
        std::throw_with_nested(UnreadableScoreError(
            practice::musicxml::malformed_score_refusal(path, error.description(), error.offset())));
    } catch (const ZipArchiveError& error) {
        std::throw_with_nested(UnreadableScoreError(error.what()));
    } catch (const std::system_error& error) {
        std::throw_with_nested(ResourceError(practice::musicxml::unreadable_score_file(path, error.code())));
    } catch (const std::exception&) {
        std::throw_with_nested(ResourceError(practice::musicxml::score_subject(path) + " could not be read."));
    }
}

// Runs toolkit steps of a load; what they raise about the score (a toolkit
// failure, a malformed answer) is `failure`, with the original error as its
// cause. A failing or cancelled engraving service is no fault of the score
// and passes as it is, and so does a score too large to engrave, whose
// message says so.
template <typename Steps>
auto engraving_steps(const std::string& failure, Steps steps) {
    try {
        // These three are named ahead of std::exception so that callers can still tell them from a
        // failure of the score.
        return steps();
    } catch (const EngravingServiceError&) {
        throw;
    } catch (const EngravingTooLarge&) {
        throw;
    } catch (const EngravingCancelled&) {
        throw;
    } catch (const std::exception&) {
        std::throw_with_nested(ResourceError(failure));
    }
}

}  // namespace

// Without a given toolkit a VerovioHostToolkit is made, whose constructor starts its host and
// throws if that fails. _configured_scale keeps the starting scale apart from _options, where
// set_layout may overwrite it.
VerovioScoreService::VerovioScoreService(std::shared_ptr<EngravingToolkit> toolkit_in, const Json& options,
                                         std::size_t kept_score_bytes)
    : ScorePlaces(std::make_shared<OneCallAtATime>(toolkit_in ? std::move(toolkit_in)
                                                               : std::make_shared<VerovioHostToolkit>())),
      _options(merged_options(options)),
      _page_size(PageSize{_options.at("pageWidth").get<int>(), _options.at("pageHeight").get<int>()}),
      _configured_scale(_options.at("scale")),
      _kept_score_bytes(kept_score_bytes) {}

std::optional<fs::path> VerovioScoreService::source_path() const {
    const std::lock_guard guard(_lock);
    return _source_path;
}

int VerovioScoreService::page_count() const {
    const std::lock_guard guard(_lock);
    return _source_path ? _page_count : 0;
}

Json VerovioScoreService::options() const {
    const std::lock_guard guard(_lock);
    return _options;
}

PageSize VerovioScoreService::page_size() const {
    // A lock of its own lets the page size be read while a load or layout change holds _lock for
    // long.
    const std::lock_guard guard(_page_size_lock);
    return _page_size;
}

// The caller holds _lock, which covers _options; _page_size_lock covers just the copy that
// page_size reads.
void VerovioScoreService::set_page_size(PageSize page_size) {
    _options["pageWidth"] = page_size.width;
    _options["pageHeight"] = page_size.height;
    const std::lock_guard guard(_page_size_lock);
    _page_size = page_size;
}

ScoreTimemap VerovioScoreService::score_timemap() const {
    const std::lock_guard guard(_lock);
    return _score_timemap;
}

// A scale chosen through set_layout does not outlast a load: the configured one comes back. The
// page size does, unless a new one is given.
void VerovioScoreService::reset_scale_and_apply_options(std::optional<PageSize> page_size) {
    _options["scale"] = _configured_scale;
    if (page_size) {
        set_page_size(*page_size);
    }
    toolkit->setOptions(_options);
}

// The steps every successful load shares: the new score's page count, empty
// caches and its timemap lists, the staves it draws unplayed, and the text it
// was read from when it is a whole score.
void VerovioScoreService::apply_loaded_score(const fs::path& source_path, ScoreText text,
                                             std::set<int> unplayed_staves) {
    // Both answers are fetched before any member is assigned, so if either call throws, the
    // members still describe the previous score.
    const int pages = toolkit->getPageCount();
    ScoreTimemap timemap = timemap_from(toolkit->renderToTimemap(Json{{"includeMeasures", true}}));
    _source_path = source_path;
    _page_count = pages;
    _clear_render_caches();
    _score_timemap = std::move(timemap);
    // Null for an excerpt and for a score the toolkit read from the file itself, so score_text
    // then returns null.
    _score_text = std::move(text);
    _unplayed_staves = std::move(unplayed_staves);
}

// Runs after the measure indexes are built, since they add entries to _score_timemap.
void VerovioScoreService::count_score_bytes() {
    _score_bytes = kept_bytes(_score_timemap) + (_score_text ? kept_bytes(*_score_text) : 0);
}

ScoreText VerovioScoreService::read_score_text(const fs::path& source_path) {
    return std::make_shared<const std::string>(
        read_score_file(source_path, [&] { return _musicxml_with_page_breaks(source_path, std::nullopt); }));
}

// For a caller that already has the file's bytes. Like read_score_text it takes no lock of the
// service, so the text can be prepared ahead and passed to load.
ScoreText VerovioScoreService::score_text_of(const fs::path& source_path, std::string_view bytes) {
    return std::make_shared<const std::string>(
        read_score_file(source_path, [&] { return _musicxml_with_page_breaks(source_path, bytes, std::nullopt); }));
}

int VerovioScoreService::load(const fs::path& source_path, std::optional<PageSize> page_size) {
    return load(source_path, nullptr, page_size);
}

int VerovioScoreService::load(const fs::path& source_path, const ScoreText& text, std::optional<PageSize> page_size) {
    // A given text spares reading the file again. The choice is wrapped in a function because
    // load_text asks for the text only if the toolkit takes data.
    return load_text(source_path, [&] { return text ? text : read_score_text(source_path); }, page_size);
}

int VerovioScoreService::load_text(const fs::path& source_path, const std::function<ScoreText()>& read,
                                   std::optional<PageSize> page_size) {
    // Held for the whole load, and page_count at the end takes it again on the same thread, so
    // _lock has to be recursive.
    const std::lock_guard guard(_lock);
    const std::string failure = "Cantaro could not draw the score " + shown_file_name(source_path) + ".";
    begin_own_engraving();
    engraving_steps(failure, [&] { reset_scale_and_apply_options(page_size); });
    ScoreText text;
    bool loaded = false;
    if (toolkit->offers_load_data()) {
        // Called outside engraving_steps, so that a reading failure keeps its own message about
        // the file instead of becoming the general drawing failure.
        text = read();
        loaded = engraving_steps(failure, [&] { return toolkit->loadData(*text); });
    } else {
        loaded = engraving_steps(failure, [&] { return toolkit->loadFile(source_path); });
    }
    if (!loaded) {
        throw ResourceError(failure);
    }
    engraving_steps(failure, [&] {
        // Without the text the unplayed staves cannot be worked out, so the set is left empty, and
        // the measure index below is skipped too.
        apply_loaded_score(source_path, text, text ? unplayed_library_staves(*text) : std::set<int>{});
        if (text) {
            _index_written_measure_events(*text);
        }
        count_score_bytes();
    });
    return page_count();
}

int VerovioScoreService::load_section(const fs::path& source_path, std::int64_t start_measure,
                                      std::int64_t end_measure, std::optional<PageSize> page_size) {
    return load_section(source_path, nullptr, start_measure, end_measure, page_size);
}

int VerovioScoreService::load_section(const fs::path& source_path, const ScoreText& text,
                                      std::int64_t start_measure, std::int64_t end_measure,
                                      std::optional<PageSize> page_size) {
    // Not run here: load_excerpt calls it under _lock, after the options are applied. The section
    // comes from the given text if there is one, otherwise from the file.
    const auto cut = [&] {
        return read_score_file(source_path, [&] {
            return text ? _musicxml_section(*text, start_measure, end_measure)
                        : _musicxml_section(source_path, start_measure, end_measure);
        });
    };
    return load_excerpt(source_path, start_measure, end_measure, cut, page_size);
}

int VerovioScoreService::load_excerpt(const fs::path& source_path, std::int64_t start_measure,
                                      std::int64_t end_measure, const std::function<std::string()>& cut,
                                      std::optional<PageSize> page_size) {
    const std::lock_guard guard(_lock);
    // Refused before the options or the toolkit are touched, so the score now loaded stays fully
    // usable.
    if (!toolkit->offers_load_data()) {
        throw ResourceError("The practised measures cannot be drawn on their own here; the whole score stays.");
    }
    const std::string failure = "Cantaro could not draw measures " + range_text(start_measure, end_measure) +
                                " of the score " + shown_file_name(source_path) + " on their own.";
    begin_own_engraving();
    engraving_steps(failure, [&] { reset_scale_and_apply_options(page_size); });
    const std::string excerpt = cut();
    if (!engraving_steps(failure, [&] { return toolkit->loadData(excerpt); })) {
        throw ResourceError(failure);
    }
    engraving_steps(failure, [&] {
        // The null text marks the loaded score as an excerpt, whose text must not be taken for
        // that of the whole file.
        apply_loaded_score(source_path, nullptr, unplayed_library_staves(excerpt));
        _index_excerpt_measure_events();
        count_score_bytes();
    });
    return page_count();
}

ScoreText VerovioScoreService::score_text() const {
    const std::lock_guard guard(_lock);
    return _score_text;
}

std::size_t VerovioScoreService::kept_score_bytes() const {
    const std::lock_guard guard(_lock);
    return _score_bytes + _caches.bytes();
}

void VerovioScoreService::keep_caches_within_bound() {
    // The score's own bytes come off the bound first. The sizes are unsigned, so the comparison
    // guards the subtraction: a bound of 100 with 30 used leaves 70 for the caches, while with 130
    // used it leaves 0 instead of wrapping to a huge number.
    _caches.keep_within(_kept_score_bytes > _score_bytes ? _kept_score_bytes - _score_bytes : 0);
}

// The timemap and the score text stay. A page being rendered at this moment is still returned to
// its caller but no longer cached, because the layout generation moves on.
void VerovioScoreService::release_render_caches() {
    const std::lock_guard guard(_lock);
    _clear_render_caches();
}

// Reads from the MEI export the measures in document order, the ids of grace notes and the chord
// of each chord note. Returns nothing if the toolkit has no MEI; the callers then keep the onsets
// timemap_from prepared.
std::optional<EngravedStructure> VerovioScoreService::engraved_structure() {
    if (!toolkit->offers_mei()) {
        return std::nullopt;
    }
    const XmlDocument mei = parse_xml_or_null(toolkit->getMEI());
    if (!mei) {
        return std::nullopt;  // an export that does not parse leaves pairing by position
    }
    EngravedStructure structure;
    for (const pugi::xml_node& element : elements_in_order(mei->document_element())) {
        const std::string_view name = local_name(element);
        if (name == "measure") {
            structure.measures.emplace_back(element.attribute("xml:id").value(),
                                            element.attribute("n").value());
        } else if (name == "note") {
            const std::string id = element.attribute("xml:id").value();
            const pugi::xml_node chord = element.parent();
            const bool in_chord = local_name(chord) == "chord";
            // The grace attribute may stand on the note or on the chord around it; either makes
            // the note a grace note.
            if (element.attribute("grace") || (in_chord && chord.attribute("grace"))) {
                structure.grace_notes.insert(id);
            }
            if (in_chord) {
                structure.chord_of_note.emplace(id, chord.attribute("xml:id").value());
            }
        }
    }
    return structure;
}

// The onsets lesson onsets pair with: where a note sounds that is no grace
// note and, in a chord, the first of its pass to sound.
void VerovioScoreService::index_pairing_onsets(const EngravedStructure& structure) {
    std::vector<std::int64_t>& onsets = _score_timemap.pairing_onsets;
    // Replaces the fallback from timemap_from. An event that sounds only grace notes adds no
    // onset.
    onsets.clear();
    std::unordered_set<std::string> chords_sounded;
    for (std::size_t index = 0; index < _score_timemap.note_events.size(); ++index) {
        bool pairs = false;
        for (const std::string& id : listed_ids(_score_timemap.note_events[index], "on")) {
            const std::string engraved = engraved_id(id);
            if (structure.grace_notes.contains(engraved)) {
                continue;
            }
            const auto chord = structure.chord_of_note.find(engraved);
            // A chord's pass is told by the pass its note's id names.
            pairs = pairs || chord == structure.chord_of_note.end() ||
                    chords_sounded.insert(chord->second + id.substr(engraved.size())).second;
        }
        // Two successive events may truncate to the same millisecond, and such a time is listed
        // once.
        if (pairs && (onsets.empty() || onsets.back() != _score_timemap.note_timestamps[index])) {
            onsets.push_back(_score_timemap.note_timestamps[index]);
        }
    }
}

// Bind an excerpt's timemap boundaries to its printed measure numbers.
void VerovioScoreService::_index_excerpt_measure_events() {
    const auto structure = engraved_structure();
    if (!structure) {
        return;
    }
    // Done before the measures are looked at, so the onsets are refined even if no printed number
    // can be read.
    index_pairing_onsets(*structure);
    std::vector<std::pair<std::string, std::int64_t>> numbered;
    for (const auto& [id, printed] : structure->measures) {
        // A measure whose printed number does not read as a number is left out and gets no entry
        // under a number.
        if (const std::optional<std::int64_t> number = printed_measure_number(printed)) {
            numbered.emplace_back(id, *number);
        }
    }
    _index_measure_events(numbered);
}

// Bind a whole score's timemap boundaries to its written measures, and each
// measure the lesson performs (the lesson reader's unfolding of the same
// text) to the written measure it plays and its pass. The engraving's
// measures are the score's in order, unless their number differs.
void VerovioScoreService::_index_written_measure_events(const std::string& score_text) {
    const auto structure = engraved_structure();
    if (!structure) {
        return;
    }
    index_pairing_onsets(*structure);
    const std::optional<practice::musicxml::PerformedMeasures> performed =
        practice::musicxml::performed_measures_of(score_text);
    const auto& measures = structure->measures;
    // Measures are matched by position alone, so a differing count would bind entries to the wrong
    // ones. The measure indexes then stay empty, while the pairing onsets above are kept.
    if (!performed || measures.size() != performed->written) {
        return;
    }
    std::vector<std::pair<std::string, std::int64_t>> numbered;
    for (std::size_t index = 0; index < measures.size(); ++index) {
        // A whole score is keyed by the measure's position from 0, unlike an excerpt, which is
        // keyed by printed number.
        numbered.emplace_back(measures[index].first, static_cast<std::int64_t>(index));
    }
    _index_measure_events(numbered);
    // Counts how often each written measure has been played so far. The order 0, 1, 0, 1, 2 gives
    // the measure and pass pairs (0,0), (1,0), (0,1), (1,1), (2,0), one key for each performed
    // measure. Each entry of the order must be below the number of written measures, as it is used
    // unchecked as an index.
    std::vector<int> passes(measures.size(), 0);
    for (const std::size_t written : performed->order) {
        _score_timemap.performed_measure_keys.push_back(
            practice::excerpt_span_key({static_cast<int>(written), passes[written]++}));
    }
}

// Of measures named alike, the last in score order counts; of entries naming
// one measure alike, the last.
void VerovioScoreService::_index_measure_events(
    const std::vector<std::pair<std::string, std::int64_t>>& numbered) {
    // Points into _score_timemap.measure_events, which must not grow or shrink while this map is
    // in use.
    std::unordered_map<std::string, const Json*> event_by_id;
    for (const Json& entry : _score_timemap.measure_events) {
        if (const std::optional<std::string> id = measure_on_id(entry)) {
            event_by_id[*id] = &entry;
        }
    }
    std::unordered_map<std::string, std::int64_t> number_by_id;
    for (const auto& [id, number] : numbered) {
        number_by_id[id] = number;
        if (const auto event = event_by_id.find(id); event != event_by_id.end()) {
            // With two measures numbered 12 that both have an event, the later one's entry is kept
            // here. The repeats of both are gathered under 12 in the loop below.
            _score_timemap.measure_events_by_number[number] = *event->second;
        }
    }
    for (const Json& entry : _score_timemap.measure_events) {
        const std::optional<std::string> id = measure_on_id(entry);
        if (!id) {
            continue;
        }
        const std::string first_pass = engraved_id(*id);
        const auto number = number_by_id.find(first_pass);
        // An id that differs from its engraved id belongs to a repeated pass. Such entries are
        // kept in timemap order, and an id whose measure has no number is dropped.
        if (first_pass != *id && number != number_by_id.end()) {
            _score_timemap.measure_repeats_by_number[number->second].push_back(entry);
        }
    }
}

// Changes the page size, and the scale if one is given, then lays out the loaded score again. With
// no score loaded the options are simply set for the next load. Either way the caches are cleared,
// as their pages belong to the old layout.
void VerovioScoreService::set_layout(double width, double height, std::optional<double> scale) {
    const std::lock_guard guard(_lock);
    begin_own_engraving();
    set_page_size(PageSize{layout_integer(width, MINIMUM_PAGE_WIDTH, "width"),
                           layout_integer(height, MINIMUM_PAGE_HEIGHT, "height")});
    if (scale) {
        _options["scale"] = layout_integer(*scale, MINIMUM_SCALE, "scale");
    }
    toolkit->setOptions(_options);
    if (_source_path) {
        toolkit->redoLayout();
        // Asked after redoLayout, because a new page size can spread the score over a different
        // number of pages.
        _page_count = toolkit->getPageCount();
    }
    _clear_render_caches();
}

// The page size set here stays for a later load that names none, while the scale goes back to the
// configured one.
void VerovioScoreService::set_continuous_layout(double width, std::optional<double> scale) {
    set_layout(width, CONTINUOUS_PAGE_HEIGHT, scale);
}

void VerovioScoreService::begin_engraving(std::shared_ptr<EngravingBudget> allowance) {
    const std::lock_guard guard(_lock);
    // Until end_engraving, loads and layout changes run under this allowance, because
    // begin_own_engraving sees the flag and does not begin another. Taking _lock makes this wait
    // for a load already under way.
    _engraving_begun = true;
    toolkit->begin_engraving(std::move(allowance));
}

void VerovioScoreService::end_engraving() {
    const std::lock_guard guard(_lock);
    _engraving_begun = false;
}

std::shared_ptr<EngravingBudget> VerovioScoreService::new_allowance() const { return toolkit->new_allowance(); }

void VerovioScoreService::begin_own_engraving() {
    // Outside a begun engraving each load or layout change starts its own, with no allowance.
    if (!_engraving_begun) {
        toolkit->begin_engraving(nullptr);
    }
}

// Pages count from 1. A cached page is returned at once; otherwise it is rendered with _lock let
// go and cached only if the layout is still the same.
std::string VerovioScoreService::render_page(int page) {
    std::unique_lock guard(_lock);
    if (!_source_path) {
        throw StateError("Load a score before rendering it.");
    }
    if (page < 1 || page > _page_count) {
        throw ValidationError("Page " + std::to_string(page) + " is outside 1.." + std::to_string(_page_count) + ".");
    }
    const auto cached = _caches.page_cache.find(page);
    if (cached != _caches.page_cache.end()) {
        _caches.use_page(page);
        return cached->second;
    }
    require_toolkit();
    // The toolkit's answer on a long score outlasts many presentation
    // frames: meanwhile the lock is let go, so that what is prepared stays
    // readable. The page is kept only for the layout it was asked of.
    const std::uint64_t layout = _layout_generation;
    // Frees _lock for other threads only if the caller does not already hold it, since a recursive
    // lock is released one level at a time.
    guard.unlock();
    std::string svg = toolkit->renderToSVG(page);
    guard.lock();
    if (layout == _layout_generation) {
        // Another thread may have rendered the same page meanwhile; emplace then leaves the page
        // already cached.
        _caches.page_cache.emplace(page, svg);
        // Marked as used before the bound is applied, so the caches know this page as the latest
        // one when they make room.
        _caches.use_page(page);
        keep_caches_within_bound();
    }
    return svg;
}

void VerovioScoreService::start_engraving_ahead() { toolkit->start_ahead(); }

// Takes no _lock: a load holds it throughout its toolkit calls, so a cancel that waited for it
// would come after the work it was meant to stop.
void VerovioScoreService::cancel_work() { toolkit->cancel_work(); }

void VerovioScoreService::resume_work(StoppedEngine stopped) { toolkit->resume_work(stopped); }

// Drops the caches if the toolkit has remade its engraving since they were last cleared, and says
// whether it did. Clearing records the new count, so one change is reported once.
bool VerovioScoreService::forget_remade_engraving() {
    const std::lock_guard guard(_lock);
    if (toolkit->remade_engravings() == _remade_engravings_seen) {
        return false;
    }
    _clear_render_caches();
    return true;
}

// Discard data whose coordinates depend on the current engraving.
void VerovioScoreService::_clear_render_caches() {
    _caches.clear();
    ++_layout_generation;
    _remade_engravings_seen = toolkit->remade_engravings();
}

}  // namespace cantaro::score

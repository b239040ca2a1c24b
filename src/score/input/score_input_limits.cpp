#include "score/input/score_input_limits.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "foundation/utf8.hpp"
#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/measure_positions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"
#include "score/input/engraving_refusal.hpp"
#include "score/input/library_layout.hpp"
#include "score/input/performed_extent.hpp"
#include "score/input/score_markup_limits.hpp"
#include "score/input/score_parts.hpp"
#include "score/xml/svg_numbers.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::DEFAULT_REPEAT_TIMES;
using practice::musicxml::MAX_MEASURES_PER_PART;
using practice::musicxml::MAX_PARTS;
using practice::musicxml::MAX_REPEAT_TIMES;
using practice::musicxml::MAX_STAVES_PER_PART;
using practice::musicxml::MeasureNavigation;
using practice::musicxml::parse_integer;
using practice::musicxml::read_barline_navigation;
using practice::musicxml::read_direction_navigation;
using practice::musicxml::read_sound_navigation;
using practice::musicxml::text_of;
using practice::musicxml::VoiceKey;

std::string limit_text(double limit) { return std::to_string(static_cast<long long>(limit)); }

// A duration or divisions value as a number; none when it is not one, which
// the engraving library reads as nothing. Overflow reads as infinity.
std::optional<double> number_in(const pugi::xml_node& element) {
    return parse_decimal(element.text().get());
}

// A barline read as the lesson reader reads it, but a backward repeat plays
// as many times as the most any of the measure's repeats (of any part) says.
void read_barline(const pugi::xml_node& barline, MeasureNavigation& navigation) {
    const std::optional<int> times = navigation.repeat_times;
    read_barline_navigation(barline, navigation);
    navigation.repeat_times = times;
    for (const pugi::xml_node& repeat : barline.children("repeat")) {
        if (std::string_view(repeat.attribute("direction").value()) == "backward") {
            const auto written = parse_integer(repeat.attribute("times").value());
            const int count = written ? static_cast<int>(std::clamp<long long>(*written, 1, MAX_REPEAT_TIMES))
                                      : DEFAULT_REPEAT_TIMES;
            navigation.repeat_times = std::max(navigation.repeat_times.value_or(count), count);
        }
    }
}

// Repeats, jumps and their targets, read as the lesson reader reads them.
void read_navigation(const pugi::xml_node& element, std::string_view name, MeasureNavigation& navigation) {
    if (name == "barline") {
        read_barline(element, navigation);
    } else if (name == "sound") {
        read_sound_navigation(element, navigation);
    } else if (name == "direction") {
        read_direction_navigation(element, navigation);
        read_sound_navigation(element.child("sound"), navigation);
    }
}

// One part's measures in order, each bounded in how far it reaches (in
// quarter notes, every note, grace and chord notes too, where the library
// lays it out: see LibraryLayout), in its notes and in its voices; their
// notes and navigation marks are added to the score's written positions, the
// part's staves counted and the silence the library fills in summed. A
// forward after the last note moves to nothing the engraving library fills.
class PartReading {
public:
    PartReading(const LimitError& refuse, std::vector<WrittenPosition>& positions, double& filled)
        : refuse_(refuse), positions_(positions), filled_(filled) {}

    void add(const pugi::xml_node& measure) {
        if (part_.measures == positions_.size()) {
            positions_.emplace_back();
        }
        WrittenPosition& position = positions_[part_.measures++];
        MeasureLayout layout{LibraryLayout<double>(divisions_)};
        std::size_t notes = 0;
        for (const pugi::xml_node& element : measure.children()) {
            const std::string_view name = local_name(element);
            count_staff(child_named(element, "staff"));
            if (name == "note") {
                ++position.notes;
                bound_notes(++notes);
                lay_out_note(element, layout);
            } else if (name == "forward" || name == "backup") {
                const double length = quarters(element);
                name == "forward" ? layout.library.forward(length) : layout.library.backup(length);
            } else if (name == "attributes") {
                read_attributes(element);
                layout.library.set_divisions(divisions_);
            } else {
                read_navigation(element, name, position.navigation);
            }
        }
        filled_ += layout.library.filled();
        bound_filled();
    }

    const WrittenPart& part() const { return part_; }

private:
    void read_attributes(const pugi::xml_node& attributes) {
        read_divisions(attributes);
        count_staff(child_named(attributes, "staves"));
    }

    // The staves a part has, as the lesson reader counts them: the most any
    // staves element or staff number names.
    void count_staff(const pugi::xml_node& staff) {
        if (const auto number = parse_integer(staff.child_value())) {
            const auto staves = std::clamp<long long>(*number, 1, MAX_STAVES_PER_PART);
            part_.staves = std::max(part_.staves, static_cast<std::size_t>(staves));
        }
    }

    // One measure as the library lays it out, with where its last chord
    // began and the voices of each staff it holds.
    struct MeasureLayout {
        LibraryLayout<double> library;
        double chord_start = 0.0;
        std::set<std::pair<int, VoiceKey>> staff_voices;
    };

    void lay_out_note(const pugi::xml_node& note, MeasureLayout& layout) const {
        const bool grace = static_cast<bool>(child_named(note, "grace"));
        const double duration = grace ? 0.0 : quarters(note);
        const auto typed = practice::musicxml::type_length(note);
        const double length = grace ? 0.0 : (typed ? typed->to_double() : duration);
        if (child_named(note, "chord")) {
            bound_reach(layout.chord_start + length);
            return;
        }
        const LayerKey layer{staff_of(note), VoiceKey::of(text_of(child_named(note, "voice")))};
        layout.chord_start = layout.library.place_note(layer, duration, length);
        bound_reach(layout.chord_start + length);
        layout.staff_voices.emplace(layer.staff, layer.voice);
        if (layout.staff_voices.size() > MAX_MEASURE_VOICES) {
            refuse_("a measure of more than " + std::to_string(MAX_MEASURE_VOICES) + " voices");
        }
    }

    void bound_notes(std::size_t notes) const {
        if (notes > MAX_MEASURE_NOTES) {
            refuse_("a measure of more than " + std::to_string(MAX_MEASURE_NOTES) + " notes");
        }
    }

    void bound_filled() const {
        if (filled_ > refuse_.total(MAX_FILLED_QUARTERS)) {
            refuse_("more than " + limit_text(MAX_FILLED_QUARTERS) + " quarter notes of silence within its voices");
        }
    }

    void read_divisions(const pugi::xml_node& attributes) {
        const pugi::xml_node divisions = child_named(attributes, "divisions");
        if (!divisions) {
            return;
        }
        const std::optional<double> value = number_in(divisions);
        if (value && *value > MAX_DIVISIONS) {
            refuse_("more than " + limit_text(MAX_DIVISIONS) + " divisions of a quarter note");
        }
        // A value that is no positive number counts each division as a quarter.
        divisions_ = value && *value > 0.0 ? *value : 1.0;
    }

    // A length too large to be a number refuses the score, so that the
    // position stays a number (infinity less infinity is none).
    double quarters(const pugi::xml_node& element) const {
        const pugi::xml_node written = child_named(element, "duration");
        if (!written) {
            // A note without a duration lasts what its type says, as the lesson reader reads it.
            const auto typed = practice::musicxml::type_length(element);
            return typed ? typed->to_double() : 0.0;
        }
        const std::optional<double> duration = number_in(written);
        if (!duration || *duration <= 0.0) {
            return 0.0;
        }
        const double length = *duration / divisions_;
        if (!std::isfinite(length)) {
            refuse_measure_length();
        }
        return length;
    }

    void bound_reach(double reach) const {
        if (reach > MAX_MEASURE_QUARTERS) {
            refuse_measure_length();
        }
    }

    [[noreturn]] void refuse_measure_length() const {
        refuse_("a measure longer than " + limit_text(MAX_MEASURE_QUARTERS) + " quarter notes");
    }

    const LimitError& refuse_;
    std::vector<WrittenPosition>& positions_;
    double& filled_;
    WrittenPart part_;
    double divisions_ = 1.0;
};

// The staves every part names, which the lesson reader reads no further
// than its limit.
class StavesWalker final : public pugi::xml_tree_walker {
public:
    explicit StavesWalker(const LimitError& refuse) : refuse_(refuse) {}

    bool for_each(pugi::xml_node& node) override {
        const std::string_view name = local_name(node);
        if (node.type() == pugi::node_element && (name == "staves" || name == "staff")) {
            const auto staves = parse_integer(node.child_value());
            if (staves && *staves > MAX_STAVES_PER_PART) {
                refuse_("more than " + std::to_string(MAX_STAVES_PER_PART) + " staves in one part");
            }
        }
        return true;
    }

private:
    const LimitError& refuse_;
};

// Notes and chords of every element, the repeat counts bounded, and what the
// score writes besides its notes.
class NotationWalker final : public pugi::xml_tree_walker {
public:
    explicit NotationWalker(const LimitError& refuse) : refuse_(refuse), markup_(refuse) {}

    bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            cut_text(node);
            return true;
        }
        if (node.type() != pugi::node_element) {
            return true;
        }
        const std::string_view name = local_name(node);
        if (name == "note") {
            count_note(node);
        } else if (name == "repeat") {
            bound_repeat_times(node);
        }
        markup_.visit(node, depth());
        return true;
    }

    // The totals, once the whole score is walked.
    void bound_totals() { markup_.bound_totals(); }

private:
    void count_note(const pugi::xml_node& note) {
        refuse_.at_most(++notes_, MAX_ENGRAVED_NOTES, "notes");
        chord_notes_ = child_named(note, "chord") ? chord_notes_ + 1 : 1;
        if (chord_notes_ > MAX_CHORD_NOTES) {
            refuse_("a chord of more than " + std::to_string(MAX_CHORD_NOTES) + " notes");
        }
    }

    static void cut_text(pugi::xml_node& text) {
        const std::string_view value = text.value();
        if (value.size() <= MAX_ELEMENT_TEXT_BYTES) {
            return;
        }
        std::size_t end = MAX_ELEMENT_TEXT_BYTES;
        while (end > 0 && is_utf8_continuation(value[end])) {
            --end;
        }
        text.set_value(std::string(value.substr(0, end)).c_str());
    }

    static void bound_repeat_times(pugi::xml_node& repeat) {
        pugi::xml_attribute times = repeat.attribute("times");
        if (const auto count = parse_integer(times.value())) {
            times.set_value(std::clamp<long long>(*count, 1, MAX_REPEAT_TIMES));
        }
    }

    const LimitError& refuse_;
    MarkupCount markup_;
    std::size_t notes_ = 0;
    std::size_t chord_notes_ = 0;
};

template <typename Count>
std::size_t summed(const std::vector<WrittenPart>& parts, Count count) {
    return std::transform_reduce(parts.begin(), parts.end(), std::size_t{0}, std::plus<>(), count);
}

// Refuses measures counted on every staff past their limit, in what the
// learner counts: the score's measures (its longest part's), `played` as
// "" or " with its repeats played out", and the most its staves allow.
void bound_staff_measures(std::uint64_t staff_measures, std::uint64_t whole_limit, std::uint64_t measures,
                          std::size_t staves, const std::string& played, const LimitError& refuse) {
    const std::uint64_t limit = refuse.total(static_cast<std::uintmax_t>(whole_limit));
    if (staff_measures <= limit) {
        return;
    }
    const std::size_t counted = std::max<std::size_t>(staves, 1);
    const std::string on = counted == 1 ? "" : " on its " + std::to_string(counted) + " staves";
    const std::string score = counted == 1 ? "a score" : "a score of " + std::to_string(counted) + " staves";
    refuse(std::to_string(measures) + " measures" + on + played + ", and " + score + " may have at most " +
           std::to_string(limit / counted));
}

std::size_t longest_part(const std::vector<WrittenPart>& parts) {
    std::size_t measures = 0;
    for (const WrittenPart& part : parts) {
        measures = std::max(measures, part.measures);
    }
    return measures;
}

// What the engraving library lays out: every staff of every part.
void bound_layout(const std::vector<WrittenPart>& parts, std::size_t staves, const LimitError& refuse) {
    refuse.at_most_each(staves, MAX_ENGRAVED_STAVES, "staves in all its parts together");
    const std::size_t staff_measures =
        summed(parts, [](const WrittenPart& part) { return part.measures * part.staves; });
    bound_staff_measures(staff_measures, MAX_ENGRAVED_MEASURES, longest_part(parts), staves, "", refuse);
}

// What the engraving library plays out when it times the score. Its time for
// each note played grows with the staves it aligns the note across. The
// passes come first: past their limit the other figures are counted short.
void bound_performance(const PerformedExtent& extent, std::size_t staves, const LimitError& refuse) {
    refuse.at_most(extent.passes, MAX_REPEAT_PASSES, "passes through repeated sections");
    bound_staff_measures(extent.staff_measures, MAX_PERFORMED_MEASURES,
                         extent.staff_measures / std::max<std::size_t>(staves, 1), staves,
                         " with its repeats played out", refuse);
    const std::uint64_t for_staves = MAX_PERFORMED_NOTE_STAVES / std::max<std::size_t>(staves, 1);
    const bool staves_bound = for_staves < MAX_PERFORMED_NOTES;
    const std::uint64_t notes_limit = refuse.total(staves_bound ? for_staves : MAX_PERFORMED_NOTES);
    if (extent.notes > notes_limit) {
        refuse("more than " + std::to_string(notes_limit) + " notes with its repeats played out" +
               (staves_bound ? " on its " + std::to_string(staves) + " staves" : ""));
    }
}

}  // namespace

void bound_document_size(std::size_t bytes, const std::filesystem::path& path, double share) {
    const LimitError refuse(path, share);
    if (bytes > refuse.total(MAX_ENGRAVING_DOCUMENT_BYTES)) {
        refuse("more than " + std::to_string(refuse.total(MAX_ENGRAVING_DOCUMENT_BYTES) / BYTES_PER_MEGABYTE) +
               " MB of MusicXML text");
    }
}

void bound_as_read(const pugi::xml_node& root, const std::filesystem::path& path) {
    const LimitError refuse(path);
    const auto measures = measures_by_part(root);
    refuse.at_most_each(measures.size(), MAX_PARTS, "parts");
    for (const auto& [part, list] : measures) {
        refuse.at_most_each(list.size(), MAX_MEASURES_PER_PART, "measures in one part");
    }
    StavesWalker walker(refuse);
    pugi::xml_node(root).traverse(walker);
}

void bound_for_engraving(const pugi::xml_node& root, const std::filesystem::path& path, double share) {
    const LimitError refuse(path, share);
    const auto measures = measures_by_part(root);
    NotationWalker walker(refuse);
    pugi::xml_node(root).traverse(walker);
    walker.bound_totals();
    std::vector<WrittenPosition> positions;
    std::vector<WrittenPart> parts;
    double filled = 0.0;
    for (const auto& [part, list] : measures) {
        PartReading reading(refuse, positions, filled);
        for (const pugi::xml_node& measure : list) {
            reading.add(measure);
        }
        parts.push_back(reading.part());
    }
    const std::size_t staves = summed(parts, [](const WrittenPart& part) { return part.staves; });
    bound_layout(parts, staves, refuse);
    bound_performance(performed_extent(positions, parts, MAX_REPEAT_PASSES), staves, refuse);
}

}  // namespace cantaro::score

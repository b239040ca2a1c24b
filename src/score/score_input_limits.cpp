#include "score/score_input_limits.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"
#include "score/svg_numbers.hpp"
#include "score/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::MAX_MEASURES_PER_PART;
using practice::musicxml::MAX_PARTS;
using practice::musicxml::MAX_REPEAT_TIMES;
using practice::musicxml::MAX_STAVES_PER_PART;
using practice::musicxml::parse_integer;

class LimitError {
public:
    explicit LimitError(const std::filesystem::path& path) : path_(path) {}

    [[noreturn]] void operator()(const std::string& what) const {
        throw ResourceError("The score " + path_.string() + " is too large to engrave: it has " + what + ".");
    }

private:
    const std::filesystem::path& path_;
};

// The measures of each part in order, by part identity: in a part-wise score
// the measure elements, in a time-wise score the part elements inside them;
// either holds the measure's music.
std::map<std::string, std::vector<pugi::xml_node>> measures_by_part(const pugi::xml_node& root) {
    std::map<std::string, std::vector<pugi::xml_node>> measures;
    for (const pugi::xml_node& child : root.children()) {
        if (local_name(child) == "part") {
            auto& part = measures[child.attribute("id").value()];
            for (const pugi::xml_node& measure : child.children()) {
                if (local_name(measure) == "measure") {
                    part.push_back(measure);
                }
            }
        } else if (local_name(child) == "measure") {
            for (const pugi::xml_node& part : child.children()) {
                if (local_name(part) == "part") {
                    measures[part.attribute("id").value()].push_back(part);
                }
            }
        }
    }
    return measures;
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
    return parent.find_child([&](const pugi::xml_node& child) { return local_name(child) == name; });
}

constexpr std::size_t BYTES_PER_MEGABYTE = 1024U * 1024U;

// A backward repeat without a count plays its section twice.
constexpr long long DEFAULT_REPEAT_TIMES = 2;

std::string limit_text(double limit) { return std::to_string(static_cast<long long>(limit)); }

// A duration or divisions value as a number; none when it is not one, which
// the engraving library reads as nothing. Overflow reads as infinity.
std::optional<double> number_in(const pugi::xml_node& element) {
    return parse_decimal(element.text().get());
}

// One part's measures in order: how long each is written (in quarter notes),
// and how many measures and passes through repeated sections it plays. A
// backward repeat plays again from the last forward repeat before it, or
// from the start, and counts as played again whatever it passes, repeats
// inside the section included: the engraving library's time grows faster
// than the written measures on repeats nested that way.
class PartPlaying {
public:
    explicit PartPlaying(const LimitError& refuse) : refuse_(refuse) {}

    void add(const pugi::xml_node& measure) {
        double position = 0.0;
        for (const pugi::xml_node& element : measure.children()) {
            const std::string_view name = local_name(element);
            if (name == "attributes") {
                read_divisions(element);
            } else if (name == "note" && !child_named(element, "chord") && !child_named(element, "grace")) {
                position += quarters(element);
            } else if (name == "forward") {
                position += quarters(element);
            } else if (name == "backup") {
                position = std::max(0.0, position - quarters(element));
            } else if (name == "barline") {
                play_repeats(element);
            }
            if (position > MAX_MEASURE_QUARTERS) {
                refuse_measure_length();
            }
        }
        ++performed_;
        bound_performed();
    }

private:
    // Checked at every step, so that repeats inside one measure cannot overflow the count.
    void bound_performed() const {
        if (performed_ > MAX_PERFORMED_MEASURES) {
            refuse_("more than " + std::to_string(MAX_PERFORMED_MEASURES) + " measures with its repeats played out");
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

    double quarters(const pugi::xml_node& element) const {
        const std::optional<double> duration = number_in(child_named(element, "duration"));
        if (!duration || *duration <= 0.0) {
            return 0.0;
        }
        const double length = *duration / divisions_;
        if (!std::isfinite(length) || length > MAX_MEASURE_QUARTERS) {
            refuse_measure_length();
        }
        return length;
    }

    [[noreturn]] void refuse_measure_length() const {
        refuse_("a measure longer than " + limit_text(MAX_MEASURE_QUARTERS) + " quarter notes");
    }

    void play_repeats(const pugi::xml_node& barline) {
        const pugi::xml_node repeat = child_named(barline, "repeat");
        const std::string_view direction = repeat.attribute("direction").value();
        if (direction == "forward") {
            section_start_ = performed_;
        } else if (direction == "backward") {
            const auto times = static_cast<std::size_t>(std::clamp<long long>(
                parse_integer(repeat.attribute("times").value()).value_or(DEFAULT_REPEAT_TIMES), 1, MAX_REPEAT_TIMES));
            passes_ += times;
            // The section as played so far, this measure and the repeats inside it included.
            performed_ += (times - 1) * (performed_ + 1 - section_start_);
            bound_performed();
            if (passes_ > MAX_REPEAT_PASSES) {
                refuse_("more than " + std::to_string(MAX_REPEAT_PASSES) + " passes through repeated sections");
            }
        }
    }

    const LimitError& refuse_;
    double divisions_ = 1.0;
    std::size_t performed_ = 0;
    std::size_t passes_ = 0;
    // Measures played before the section that a backward repeat plays again.
    std::size_t section_start_ = 0;
};

// Notes, chords and staves of every element, and the repeat counts bounded.
class NotationWalker final : public pugi::xml_tree_walker {
public:
    explicit NotationWalker(const LimitError& refuse) : refuse_(refuse) {}

    bool for_each(pugi::xml_node& node) override {
        if (node.type() != pugi::node_element) {
            return true;
        }
        const std::string_view name = local_name(node);
        if (name == "note") {
            count_note(node);
        } else if (name == "staves" || name == "staff") {
            const auto staves = parse_integer(node.child_value());
            if (staves && *staves > MAX_STAVES_PER_PART) {
                refuse_("more than " + std::to_string(MAX_STAVES_PER_PART) + " staves in one part");
            }
        } else if (name == "repeat") {
            bound_repeat_times(node);
        }
        return true;
    }

private:
    void count_note(const pugi::xml_node& note) {
        if (++notes_ > MAX_ENGRAVED_NOTES) {
            refuse_("more than " + std::to_string(MAX_ENGRAVED_NOTES) + " notes");
        }
        const bool in_chord = std::any_of(note.children().begin(), note.children().end(),
                                          [](const pugi::xml_node& child) { return local_name(child) == "chord"; });
        chord_notes_ = in_chord ? chord_notes_ + 1 : 1;
        if (chord_notes_ > MAX_CHORD_NOTES) {
            refuse_("a chord of more than " + std::to_string(MAX_CHORD_NOTES) + " notes");
        }
    }

    static void bound_repeat_times(pugi::xml_node& repeat) {
        pugi::xml_attribute times = repeat.attribute("times");
        if (const auto count = parse_integer(times.value())) {
            times.set_value(std::clamp<long long>(*count, 1, MAX_REPEAT_TIMES));
        }
    }

    const LimitError& refuse_;
    std::size_t notes_ = 0;
    std::size_t chord_notes_ = 0;
};

}  // namespace

void bound_document_size(std::size_t bytes, const std::filesystem::path& path) {
    if (bytes > MAX_ENGRAVING_DOCUMENT_BYTES) {
        const LimitError refuse(path);
        refuse("more than " + std::to_string(MAX_ENGRAVING_DOCUMENT_BYTES / BYTES_PER_MEGABYTE) + " MB of MusicXML text");
    }
}

void bound_for_engraving(const pugi::xml_node& root, const std::filesystem::path& path) {
    const LimitError refuse(path);
    const auto measures = measures_by_part(root);
    if (measures.size() > MAX_PARTS) {
        refuse("more than " + std::to_string(MAX_PARTS) + " parts");
    }
    for (const auto& [part, list] : measures) {
        if (list.size() > MAX_MEASURES_PER_PART) {
            refuse("more than " + std::to_string(MAX_MEASURES_PER_PART) + " measures in one part");
        }
    }
    NotationWalker walker(refuse);
    pugi::xml_node(root).traverse(walker);
    for (const auto& [part, list] : measures) {
        PartPlaying playing(refuse);
        for (const pugi::xml_node& measure : list) {
            playing.add(measure);
        }
    }
}

}  // namespace cantaro::score

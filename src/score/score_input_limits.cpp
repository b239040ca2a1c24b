#include "score/score_input_limits.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"
#include "score/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::MAX_MEASURES_PER_PART;
using practice::musicxml::MAX_NOTES_PER_SCORE;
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

// Measures of each part, by part identity, in part-wise and time-wise scores.
std::map<std::string, std::size_t> measures_by_part(const pugi::xml_node& root) {
    std::map<std::string, std::size_t> measures;
    for (const pugi::xml_node& child : root.children()) {
        if (local_name(child) == "part") {
            auto& count = measures[child.attribute("id").value()];
            for (const pugi::xml_node& measure : child.children()) {
                count += local_name(measure) == "measure" ? 1 : 0;
            }
        } else if (local_name(child) == "measure") {
            for (const pugi::xml_node& part : child.children()) {
                measures[part.attribute("id").value()] += local_name(part) == "part" ? 1 : 0;
            }
        }
    }
    return measures;
}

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
        if (++notes_ > MAX_NOTES_PER_SCORE) {
            refuse_("more than " + std::to_string(MAX_NOTES_PER_SCORE) + " notes");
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

void bound_for_engraving(const pugi::xml_node& root, const std::filesystem::path& path) {
    const LimitError refuse(path);
    const auto measures = measures_by_part(root);
    if (measures.size() > MAX_PARTS) {
        refuse("more than " + std::to_string(MAX_PARTS) + " parts");
    }
    for (const auto& [part, count] : measures) {
        if (count > MAX_MEASURES_PER_PART) {
            refuse("more than " + std::to_string(MAX_MEASURES_PER_PART) + " measures in one part");
        }
    }
    NotationWalker walker(refuse);
    pugi::xml_node(root).traverse(walker);
}

}  // namespace cantaro::score

#include "practice/musicxml/structure.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "practice/musicxml/repeat_unfolding.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::practice::musicxml {
namespace {

const std::string LEFT = "left";
const std::string RIGHT = "right";
const std::string UP = "up";
const std::string DOWN = "down";
// What a part that gives another reading of a passage is named.
constexpr std::string_view OSSIA_NAME = "ossia";

std::string resolve_group(const std::vector<const GeneralNote*>& members, const std::string& hand, bool& resolved) {
    int ups = 0;
    int downs = 0;
    for (const GeneralNote* member : members) {
        ups += member->stem_direction() == UP ? 1 : 0;
        downs += member->stem_direction() == DOWN ? 1 : 0;
    }
    resolved = true;
    if (ups + downs > 0) {
        return ups >= downs ? UP : DOWN;  // a tie goes up
    }
    double sum = 0.0;
    int count = 0;
    for (const GeneralNote* member : members) {
        if (const auto* chord = element_cast<Chord>(member)) {
            for (const auto& pitch : chord->pitches()) {
                sum += pitch.midi();
                ++count;
            }
        } else if (const auto midi = static_cast<const Note*>(member)->midi()) {
            sum += *midi;
            ++count;
        }
    }
    if (count == 0) {
        resolved = false;  // unpitched only: no direction to give
        return {};
    }
    const double reference = hand == LEFT ? LEFT_HAND_REFERENCE_MIDI : RIGHT_HAND_REFERENCE_MIDI;
    return sum / count >= reference ? DOWN : UP;
}

// The notes a staff holds as written, each note of a chord counted: a
// measure the performance plays again counts once, so that the written score
// and the performed one give the same hands.
std::size_t notes_held(const Part& staff) {
    std::set<std::size_t> written;
    std::size_t notes = 0;
    for (const auto& measure : staff.measures()) {
        if (!written.insert(measure->written_index()).second) {
            continue;
        }
        for (const auto& element : measure->elements()) {
            if (const GeneralNote* note = as_note_or_chord(element.get())) {
                const auto* chord = element_cast<Chord>(note);
                notes += chord != nullptr ? chord->notes().size() : 1;
            }
        }
    }
    return notes;
}

// The staves of each written part, in score order.
std::vector<std::vector<const Part*>> written_parts(const Score& score) {
    std::vector<std::vector<const Part*>> parts;
    for (const auto& part : score.parts()) {
        if (parts.empty() || parts.back().front()->written_id() != part->written_id()) {
            parts.emplace_back();
        }
        parts.back().push_back(part.get());
    }
    return parts;
}

bool holds_notes(const std::vector<const Part*>& staves) {
    return std::ranges::any_of(staves, [](const Part* staff) { return notes_held(*staff) > 0; });
}

bool is_ossia(const std::vector<const Part*>& staves) {
    const auto& name = staves.front()->name();
    return name && lower_text(*name).find(OSSIA_NAME) != std::string::npos;
}

// The two staves of a part written on several that hold the most notes (of
// as many, the first), the upper as the right hand.
void add_staff_hands(const std::vector<const Part*>& staves, PartHands& hands) {
    std::vector<std::pair<std::size_t, const Part*>> counted;
    for (const Part* staff : staves) {
        counted.emplace_back(notes_held(*staff), staff);
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& left, const auto& right) { return left.first > right.first; });
    counted.resize(std::min(counted.size(), HAND_STAVES));
    std::vector<const Part*> played;
    for (const auto& [notes, staff] : counted) {
        played.push_back(staff);
    }
    std::ranges::sort(played, {}, [](const Part* staff) { return *staff->staff(); });
    hands.emplace(played.front(), RIGHT);
    hands.emplace(played.back(), LEFT);
}

}  // namespace

std::shared_ptr<const Score> expand_repeats(const std::shared_ptr<const Score>& score) {
    try {
        return unfold_repeats(*score);
    } catch (const std::exception&) {
        log_failure(application_logger(), spdlog::level::warn, "Could not expand score repeats; using written order",
                    std::current_exception());
        return score;
    }
}

std::optional<PerformedMeasures> performed_measures_of(std::string_view score_text) {
    std::shared_ptr<const Score> written;
    try {
        written = read_score_from_bytes(score_text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    PerformedMeasures measures;
    const std::shared_ptr<const Score> performed = expand_repeats(written);
    const Part* longest = nullptr;
    for (const auto& part : performed->parts()) {
        if (longest == nullptr || part->measures().size() > longest->measures().size()) {
            longest = part.get();
        }
    }
    for (const auto& part : written->parts()) {
        measures.written = std::max(measures.written, part->measures().size());
    }
    if (longest != nullptr) {
        for (const auto& measure : longest->measures()) {
            measures.order.push_back(measure->written_index());
        }
    }
    return measures;
}

std::optional<std::string> hand_from_part(const Part& part, bool required) {
    const std::string identity = lower_text(part.id() + " " + part.name().value_or(""));
    if (identity.find("staff2") != std::string::npos || identity.find("left hand") != std::string::npos) {
        return LEFT;
    }
    if (identity.find("staff1") != std::string::npos || identity.find("right hand") != std::string::npos) {
        return RIGHT;
    }
    if (required) {
        throw ResourceError("MusicXML lesson must include explicit Left Hand and Right Hand staffs.");
    }
    return std::nullopt;
}

PartHands part_hands(const Score& score) {
    std::vector<std::vector<const Part*>> parts = written_parts(score);
    // An ossia beside the music it offers another reading of is not played.
    const bool music_beside_ossia =
        std::ranges::any_of(parts, [](const auto& staves) { return !is_ossia(staves) && holds_notes(staves); });
    if (music_beside_ossia) {
        std::erase_if(parts, is_ossia);
    }
    PartHands hands;
    std::vector<const Part*> unnamed;
    for (const auto& staves : parts) {
        if (staves.front()->staff()) {
            add_staff_hands(staves, hands);
        } else if (auto hand = hand_from_part(*staves.front(), false)) {
            hands.emplace(staves.front(), std::move(*hand));
        } else if (holds_notes(staves)) {
            unnamed.push_back(staves.front());
        }
    }
    // A piano written as two parts of one staff each, neither naming its hand.
    if (hands.empty() && unnamed.size() == HAND_STAVES) {
        hands.emplace(unnamed.front(), RIGHT);
        hands.emplace(unnamed.back(), LEFT);
    }
    return hands;
}

StemDirections beam_stem_directions(const Part& part, const std::string& hand) {
    StemDirections resolved;
    std::vector<const GeneralNote*> current;
    for (const GeneralNote* element : notes_and_chords(part)) {
        const auto beam = element->first_beam_type();
        if (beam == "start") {
            current = {element};
        } else if (beam == "continue" && !current.empty()) {
            current.push_back(element);
        } else if (beam == "stop" && !current.empty()) {
            current.push_back(element);
            bool has_direction = false;
            const std::string direction = resolve_group(current, hand, has_direction);
            if (has_direction) {
                for (const GeneralNote* member : current) {
                    resolved[member] = direction;
                }
            }
            current.clear();
        }
    }
    return resolved;
}

}  // namespace cantaro::practice::musicxml

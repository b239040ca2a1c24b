#include "practice/musicxml/structure.hpp"

#include <algorithm>
#include <exception>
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

// The notes a staff holds, each note of a chord counted.
std::size_t notes_held(const Part& staff) {
    std::size_t notes = 0;
    for (const GeneralNote* element : notes_and_chords(staff)) {
        const auto* chord = element_cast<Chord>(element);
        notes += chord != nullptr ? chord->notes().size() : 1;
    }
    return notes;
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

std::unordered_map<const Part*, std::string> part_hands(const Score& score) {
    std::unordered_map<const Part*, std::string> hands;
    // The staves of each part written on several, in staff order.
    std::vector<std::vector<const Part*>> written_parts;
    for (const auto& part : score.parts()) {
        if (part->staff() == 1 || (part->staff() && written_parts.empty())) {
            written_parts.emplace_back();
        }
        if (part->staff()) {
            written_parts.back().push_back(part.get());
        } else if (auto hand = hand_from_part(*part, false)) {
            hands.emplace(part.get(), std::move(*hand));
        }
    }
    for (auto& staves : written_parts) {
        std::vector<std::pair<std::size_t, const Part*>> counted;
        for (const Part* staff : staves) {
            counted.emplace_back(notes_held(*staff), staff);
        }
        std::stable_sort(counted.begin(), counted.end(),
                         [](const auto& left, const auto& right) { return left.first > right.first; });
        counted.resize(std::min(counted.size(), HAND_STAVES));
        staves.clear();
        for (const auto& [notes, staff] : counted) {
            staves.push_back(staff);
        }
        std::ranges::sort(staves, {}, [](const Part* staff) { return *staff->staff(); });
        hands.emplace(staves.front(), RIGHT);
        hands.emplace(staves.back(), LEFT);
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

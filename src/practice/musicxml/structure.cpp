/*
 * Derives facts about a score's form: the order its measures are played in, the hand a part
 * belongs to, and the stem direction of beamed groups. Unfolding repeats falls back to the written
 * order on failure, and performed_measures_of builds on that to relate played measures to written
 * ones. Both forms of beam_stem_directions run the same walk over a part's beams and differ only
 * in how they find the hand whose reference pitch applies.
 */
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

const std::string UP = "up";
const std::string DOWN = "down";

// Stems given in the score decide by majority. Only when no member has one does the average pitch
// decide, against the reference pitch of the hand. `resolved` tells the caller whether the
// returned text is a direction at all.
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
        // Each pitch of a chord counts separately, so a three-note chord weighs three times as
        // much as a single note.
        if (const auto* chord = element_cast<Chord>(member)) {
            for (const auto& pitch : chord->pitches()) {
                sum += pitch.midi();
                ++count;
            }
        } else if (const auto midi = static_cast<const Note*>(member)->midi()) {
            // The cast is unchecked: it relies on notes_and_chords yielding nothing but chords and
            // notes.
            sum += *midi;
            ++count;
        }
    }
    if (count == 0) {
        resolved = false;  // unpitched only: no direction to give
        return {};
    }
    const double reference = hand == LEFT_HAND ? LEFT_HAND_REFERENCE_MIDI : RIGHT_HAND_REFERENCE_MIDI;
    // High groups point down, low ones up. For the right hand, pitches 72 and 74 average 73, at or
    // above 71, so down; 67 and 69 average 68, so up.
    return sum / count >= reference ? DOWN : UP;
}

// Each closed beam group's members with its direction; `hand_of` gives the
// hand whose reference pitch a group of its first member is measured
// against, null where no hand plays.
template <typename HandOf>
StemDirections resolve_groups(const Part& part, HandOf hand_of) {
    StemDirections resolved;
    std::vector<const GeneralNote*> current;
    for (const GeneralNote* element : notes_and_chords(part)) {
        const auto beam = element->first_beam_type();
        if (beam == "start") {
            // A new start drops a group that was never closed. A "continue" or "stop" with no
            // group open is ignored, and elements with other beam values leave the open group as
            // it is.
            current = {element};
        } else if (beam == "continue" && !current.empty()) {
            current.push_back(element);
        } else if (beam == "stop" && !current.empty()) {
            current.push_back(element);
            const std::string* hand = hand_of(*current.front());
            bool has_direction = false;
            const std::string direction = hand != nullptr ? resolve_group(current, *hand, has_direction) : "";
            if (has_direction) {
                for (const GeneralNote* member : current) {
                    // Every member gets the group's one direction, including a member whose own
                    // stem pointed the other way.
                    resolved[member] = direction;
                }
            }
            current.clear();
        }
    }
    return resolved;
}

}  // namespace

std::shared_ptr<const Score> expand_repeats(const std::shared_ptr<const Score>& score) {
    try {
        return unfold_repeats(*score);
    } catch (const std::exception&) {
        // Logged inside the handler because std::current_exception has the error only while it is
        // being handled.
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
    // If unfolding fails this is the written score itself, so the order below becomes the written
    // one.
    const std::shared_ptr<const Score> performed = expand_repeats(written);
    const Part* longest = nullptr;
    for (const auto& part : performed->parts()) {
        // Parts may differ in length; the longest stands for the score, and the first of equally
        // long ones wins.
        if (longest == nullptr || part->measures().size() > longest->measures().size()) {
            longest = part.get();
        }
    }
    for (const auto& part : written->parts()) {
        // Counted on the written score, as the performed one holds repeated measures again: three
        // measures played twice give 3 here and six entries in `order`.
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
    // The space keeps the end of the identifier and the start of the name from forming a match
    // together. Lower-casing lets "Left Hand" match as well as "left hand".
    const std::string identity = lower_text(part.id() + " " + part.name().value_or(""));
    // The left hand is tested first, so a part matching both counts as left.
    if (identity.find("staff2") != std::string::npos || identity.find("left hand") != std::string::npos) {
        return LEFT_HAND;
    }
    if (identity.find("staff1") != std::string::npos || identity.find("right hand") != std::string::npos) {
        return RIGHT_HAND;
    }
    if (required) {
        throw ResourceError("MusicXML lesson must include explicit Left Hand and Right Hand staffs.");
    }
    return std::nullopt;
}

StemDirections beam_stem_directions(const Part& part, const std::string& hand) {
    // One hand for all groups. The pointer is to the caller's string, which outlives the walk.
    return resolve_groups(part, [&](const GeneralNote&) { return &hand; });
}

StemDirections beam_stem_directions(const Part& part, const PianoHands& hands) {
    // The hand is looked up by the measure of a group's first member, so a group that crosses a
    // barline keeps the hand it began with.
    return resolve_groups(part,
                          [&](const GeneralNote& first) { return hands.hand_of(part, *first.measure()); });
}

}  // namespace cantaro::practice::musicxml

#include "practice/musicxml/piano_hands.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "practice/musicxml/score_text.hpp"
#include "practice/musicxml/structure.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr std::string_view OSSIA_WORD = "ossia";
constexpr std::string_view OSSIA_STAFF_TYPE = "ossia";
constexpr std::string_view CUE_STAFF_TYPE = "cue";
constexpr std::string_view BASS_CLEF_SIGN = "F";
// What names a keyboard instrument, or a hand that plays one, in the
// languages scores are written in (matched inside the lower-cased names).
constexpr std::array<std::string_view, 19> KEYBOARD_WORDS = {
    "piano",     "pno",         "klavier",    "clavier",     "klaver",     "keyboard", "harpsichord",
    "cembalo",   "clavecin",    "organ",      "orgel",       "orgue",      "celesta",  "right hand",
    "left hand", "rechte hand", "linke hand", "main droite", "main gauche"};
// A piano's staves of which those beyond the upper and the lowest go by
// their clefs; fewer are the two hands as they stand.
constexpr std::size_t STAVES_BY_CLEF = 3;

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

bool names_contain(const Part& staff, std::string_view word) {
    return std::ranges::any_of(staff.description().names,
                               [&](const std::string& name) { return contains(lower_text(name), word); });
}

bool named_as_keyboard(const Part& staff) {
    return std::ranges::any_of(KEYBOARD_WORDS,
                               [&](std::string_view word) { return names_contain(staff, word); });
}

const std::string& other_hand(const std::string& hand) {
    return hand == RIGHT_HAND ? LEFT_HAND : RIGHT_HAND;
}

const std::string& clef_hand(const std::string& sign) {
    return sign == BASS_CLEF_SIGN ? LEFT_HAND : RIGHT_HAND;
}

// What one staff writes, as written: each written measure once, in written
// order, whichever measure of a performed score plays it first.
struct StaffMusic {
    const Part* staff = nullptr;
    // Every note of a chord counted.
    std::size_t notes = 0;
    // By written measure: whether it holds a pitched note, and the hand its
    // clef at its first note gives.
    std::vector<bool> pitched;
    std::vector<const std::string*> clef_hands;
    // The written measure of its first pitched note, and the first in which
    // "Ossia" is written on it.
    std::optional<std::size_t> first_note;
    std::optional<std::size_t> first_ossia;

    bool holds_notes() const { return first_note.has_value(); }
};

std::vector<const Measure*> written_measures(const Part& staff) {
    std::vector<const Measure*> written;
    for (const auto& measure : staff.measures()) {
        const std::size_t index = measure->written_index();
        if (index >= written.size()) {
            written.resize(index + 1, nullptr);
        }
        if (written[index] == nullptr) {
            written[index] = measure.get();
        }
    }
    return written;
}

bool is_pitched(const GeneralNote& note) {
    if (const auto* chord = element_cast<Chord>(&note)) {
        return !chord->pitches().empty();
    }
    return static_cast<const Note&>(note).pitch().has_value();
}

// Counts the measure's notes into `music` and follows its clefs: the clef
// in force at the measure's first note is `clef`'s when the measure holds
// none written before that note. Returns the clef in force after it.
std::string read_measure(const Measure& measure, std::size_t index, std::string clef, StaffMusic& music) {
    std::optional<Rational> first_note;
    for (const auto& element : measure.elements()) {
        if (const GeneralNote* note = as_note_or_chord(element.get())) {
            first_note = std::min(first_note.value_or(note->offset()), note->offset());
        }
    }
    std::optional<std::string> at_first_note;
    for (const auto& element : measure.elements()) {
        if (const auto* mark = element_cast<ClefMark>(element.get())) {
            if (!at_first_note && first_note && mark->offset() > *first_note) {
                at_first_note = clef;
            }
            clef = mark->sign();
        } else if (const auto* words = element_cast<TextExpression>(element.get())) {
            if (!music.first_ossia && contains(lower_text(words->content()), OSSIA_WORD)) {
                music.first_ossia = index;
            }
        } else if (const GeneralNote* note = as_note_or_chord(element.get())) {
            const auto* chord = element_cast<Chord>(note);
            music.notes += chord != nullptr ? chord->notes().size() : 1;
            if (is_pitched(*note)) {
                music.pitched[index] = true;
                music.first_note = music.first_note.value_or(index);
            }
        }
    }
    music.clef_hands[index] = &clef_hand(at_first_note.value_or(clef));
    return clef;
}

StaffMusic read_staff(const Part& staff) {
    StaffMusic music;
    music.staff = &staff;
    const auto written = written_measures(staff);
    music.pitched.assign(written.size(), false);
    music.clef_hands.assign(written.size(), &RIGHT_HAND);
    std::string clef;
    for (std::size_t index = 0; index < written.size(); ++index) {
        if (written[index] != nullptr) {
            clef = read_measure(*written[index], index, std::move(clef), music);
        }
    }
    return music;
}

std::optional<UnplayedReason> alternative_reason(const StaffMusic& music) {
    const Part& staff = *music.staff;
    const auto& types = staff.description().staff_types;
    if (names_contain(staff, OSSIA_WORD) || types.contains(std::string(OSSIA_STAFF_TYPE))) {
        return UnplayedReason::OSSIA;
    }
    if (types.contains(std::string(CUE_STAFF_TYPE))) {
        return UnplayedReason::CUE;
    }
    // The word written over a staff's own music marks a passage, not the staff.
    if (music.first_ossia && (!music.first_note || *music.first_ossia <= *music.first_note)) {
        return UnplayedReason::OSSIA;
    }
    return std::nullopt;
}

// The score's staves, grouped by the written part they belong to, with why
// each is not played; the staves left without a reason are the piano's.
class StaffRoles {
public:
    explicit StaffRoles(const Score& score) {
        for (const auto& part : score.parts()) {
            if (groups_.empty() ||
                staves_[groups_.back().front()].staff->written_id() != part->written_id()) {
                groups_.emplace_back();
            }
            groups_.back().push_back(staves_.size());
            staves_.push_back(read_staff(*part));
        }
        reasons_.resize(staves_.size());
        leave_out_alternatives();
        leave_out_other_instruments();
        leave_out_second_pianos();
    }

    const std::vector<StaffMusic>& staves() const { return staves_; }
    const std::vector<std::vector<std::size_t>>& groups() const { return groups_; }
    const std::optional<UnplayedReason>& reason(std::size_t staff) const { return reasons_[staff]; }

private:
    bool plays_notes(const std::vector<std::size_t>& group) const {
        return std::ranges::any_of(
            group, [&](std::size_t staff) { return !reasons_[staff] && staves_[staff].holds_notes(); });
    }

    std::size_t played_staves(const std::vector<std::size_t>& group) const {
        return static_cast<std::size_t>(
            std::ranges::count_if(group, [&](std::size_t staff) { return !reasons_[staff]; }));
    }

    void leave_out(const std::vector<std::size_t>& group, UnplayedReason reason) {
        for (const std::size_t staff : group) {
            reasons_[staff] = reasons_[staff].value_or(reason);
        }
    }

    void leave_out_alternatives() {
        for (std::size_t staff = 0; staff < staves_.size(); ++staff) {
            reasons_[staff] = alternative_reason(staves_[staff]);
        }
        const bool music_beside =
            std::ranges::any_of(groups_, [&](const auto& group) { return plays_notes(group); });
        if (!music_beside) {
            std::ranges::fill(reasons_, std::nullopt);
        }
    }

    void leave_out_other_instruments() {
        const auto keyboard = [&](const std::vector<std::size_t>& group) {
            return plays_notes(group) && named_as_keyboard(*staves_[group.front()].staff);
        };
        if (std::ranges::none_of(groups_, keyboard)) {
            return;
        }
        for (const auto& group : groups_) {
            if (!keyboard(group) && !staves_[group.front()].staff->description().names.empty()) {
                leave_out(group, UnplayedReason::OTHER_INSTRUMENT);
            }
        }
    }

    void leave_out_second_pianos() {
        bool grand_staff = false;
        for (const auto& group : groups_) {
            if (played_staves(group) < 2 || !plays_notes(group)) {
                continue;
            }
            if (grand_staff) {
                leave_out(group, UnplayedReason::OTHER_INSTRUMENT);
            }
            grand_staff = true;
        }
    }

    std::vector<StaffMusic> staves_;
    std::vector<std::vector<std::size_t>> groups_;
    std::vector<std::optional<UnplayedReason>> reasons_;
};

// The hand a part of one staff names; none for the staff of a part written
// on several, which plays by where it stands.
const std::string* named_hand(const Part& staff) {
    if (staff.staff()) {
        return nullptr;
    }
    const auto hand = hand_from_part(staff, false);
    return !hand ? nullptr : *hand == LEFT_HAND ? &LEFT_HAND : &RIGHT_HAND;
}

using StaffHands = std::vector<const std::string*>;

// Hands of a piano of up to two staves that hold notes: each staff's one hand.
std::vector<StaffHands> hands_as_they_stand(const std::vector<const StaffMusic*>& piano) {
    std::vector<const std::string*> hands;
    std::vector<std::size_t> holding;
    for (std::size_t staff = 0; staff < piano.size(); ++staff) {
        const StaffMusic& music = *piano[staff];
        const std::string* named = named_hand(*music.staff);
        hands.push_back(named != nullptr           ? named
                        : music.holds_notes()      ? music.clef_hands[*music.first_note]
                        : music.clef_hands.empty() ? &RIGHT_HAND
                                                   : music.clef_hands.front());
        if (music.holds_notes()) {
            holding.push_back(staff);
        }
    }
    if (holding.size() == 2) {
        const std::string* upper = named_hand(*piano[holding.front()]->staff);
        const std::string* lower = named_hand(*piano[holding.back()]->staff);
        hands[holding.front()] = upper != nullptr   ? upper
                                 : lower != nullptr ? &other_hand(*lower)
                                                    : &RIGHT_HAND;
        hands[holding.back()] = lower != nullptr ? lower : &other_hand(*hands[holding.front()]);
    }
    std::vector<StaffHands> by_measure;
    for (std::size_t staff = 0; staff < piano.size(); ++staff) {
        by_measure.emplace_back(piano[staff]->clef_hands.size(), hands[staff]);
    }
    return by_measure;
}

// Hands of a piano of three staves or more that hold notes, measure by measure.
std::vector<StaffHands> hands_by_measure(const std::vector<const StaffMusic*>& piano) {
    std::vector<StaffHands> hands;
    std::size_t measures = 0;
    for (const StaffMusic* music : piano) {
        hands.push_back(music->clef_hands);
        measures = std::max(measures, music->clef_hands.size());
    }
    // The upper and the lowest of the staves that go by where they stand.
    std::optional<std::size_t> top;
    std::optional<std::size_t> bottom;
    for (std::size_t staff = 0; staff < piano.size(); ++staff) {
        if (named_hand(*piano[staff]->staff) == nullptr && piano[staff]->holds_notes()) {
            top = top.value_or(staff);
            bottom = staff;
        }
    }
    for (std::size_t measure = 0; measure < measures; ++measure) {
        std::vector<std::size_t> holding;
        for (std::size_t staff = 0; staff < piano.size(); ++staff) {
            const StaffMusic& music = *piano[staff];
            if (named_hand(*music.staff) == nullptr && measure < music.pitched.size() &&
                music.pitched[measure]) {
                holding.push_back(staff);
            }
        }
        // A staff alone in its measure plays as it stands among the piano's.
        const bool alone = holding.size() == 1 && top != bottom;
        if (holding.size() >= 2 || (alone && holding.front() == top)) {
            hands[holding.front()][measure] = &RIGHT_HAND;
        }
        if (holding.size() >= 2 || (alone && holding.front() == bottom)) {
            hands[holding.back()][measure] = &LEFT_HAND;
        }
    }
    for (std::size_t staff = 0; staff < piano.size(); ++staff) {
        if (const std::string* named = named_hand(*piano[staff]->staff)) {
            std::ranges::fill(hands[staff], named);
        }
    }
    return hands;
}

// A written part as the learner tells it from the others: its own name,
// with its number among the parts of that name where others share it, or
// its place in the score where it has none.
std::string part_name(const StaffRoles& roles, std::size_t group) {
    const auto shown = [&](std::size_t of) {
        const auto& names = roles.staves()[roles.groups()[of].front()].staff->description().names;
        return names.empty() ? std::string() : names.front();
    };
    const std::string name = shown(group);
    if (name.empty()) {
        return "part " + std::to_string(group + 1);
    }
    std::size_t sharing = 0;
    std::size_t rank = 0;
    for (std::size_t other = 0; other < roles.groups().size(); ++other) {
        if (shown(other) == name) {
            ++sharing;
            rank += other <= group ? 1 : 0;
        }
    }
    return sharing > 1 ? name + " " + std::to_string(rank) : name;
}

std::vector<UnplayedMusic> unplayed_music_of(const StaffRoles& roles) {
    std::optional<std::size_t> first_played;
    for (std::size_t staff = 0; staff < roles.staves().size() && !first_played; ++staff) {
        if (!roles.reason(staff) && roles.staves()[staff].holds_notes()) {
            first_played = staff;
        }
    }
    const auto above = [&](std::size_t staff) { return first_played && staff < *first_played; };
    std::vector<UnplayedMusic> unplayed;
    const auto add = [&](std::string name, UnplayedReason reason, const std::vector<std::size_t>& staves) {
        int notes = 0;
        for (const std::size_t staff : staves) {
            notes += static_cast<int>(roles.staves()[staff].notes);
        }
        if (notes > 0) {
            unplayed.push_back({std::move(name), reason, notes, std::ranges::all_of(staves, above)});
        }
    };
    for (std::size_t group = 0; group < roles.groups().size(); ++group) {
        const auto& staves = roles.groups()[group];
        const auto& reason = roles.reason(staves.front());
        // A part left out whole is named as a part, else each staff left out.
        if (reason &&
            std::ranges::all_of(staves, [&](std::size_t staff) { return roles.reason(staff) == reason; })) {
            add(part_name(roles, group), *reason, staves);
            continue;
        }
        for (const std::size_t staff : staves) {
            if (const auto& left_out = roles.reason(staff)) {
                const std::string name =
                    "staff " + std::to_string(roles.staves()[staff].staff->staff().value_or(1));
                add(roles.groups().size() > 1 ? part_name(roles, group) + " " + name : name, *left_out,
                    {staff});
            }
        }
    }
    return unplayed;
}

}  // namespace

PianoHands::PianoHands(const Score& score) {
    const StaffRoles roles(score);
    std::vector<const StaffMusic*> piano;
    std::size_t holding = 0;
    for (std::size_t staff = 0; staff < roles.staves().size(); ++staff) {
        const StaffMusic& music = roles.staves()[staff];
        if (const auto& reason = roles.reason(staff)) {
            unplayed_.emplace(music.staff, *reason);
        } else {
            piano.push_back(&music);
            holding += music.holds_notes() ? 1 : 0;
        }
    }
    auto hands = holding >= STAVES_BY_CLEF ? hands_by_measure(piano) : hands_as_they_stand(piano);
    for (std::size_t staff = 0; staff < piano.size(); ++staff) {
        hands_.emplace(piano[staff]->staff, std::move(hands[staff]));
    }
    unplayed_music_ = unplayed_music_of(roles);
}

const std::string* PianoHands::hand_of(const Part& staff, const Measure& measure) const {
    const auto found = hands_.find(&staff);
    if (found == hands_.end()) {
        return nullptr;
    }
    const auto& by_measure = found->second;
    const std::size_t index = measure.written_index();
    return index < by_measure.size() ? by_measure[index]
           : by_measure.empty()      ? &RIGHT_HAND
                                     : by_measure.back();
}

std::optional<UnplayedReason> PianoHands::unplayed_reason(const Part& staff) const {
    const auto found = unplayed_.find(&staff);
    return found == unplayed_.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace cantaro::practice::musicxml

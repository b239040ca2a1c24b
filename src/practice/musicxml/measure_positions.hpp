#pragma once

// Where the notes of one written measure start, counted in one way for the
// lesson and for the engraving library.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace cantaro::practice::musicxml {

// One voice of a part, whichever of its staves a note stands on: a note
// without a voice is in the first.
struct VoiceKey {
    std::string voice;

    static VoiceKey of(std::string_view voice) { return {std::string(voice.empty() ? "1" : voice)}; }

    auto operator<=>(const VoiceKey&) const = default;
};

// What decides whether a note written with <chord/> sounds with the one
// before it.
struct ChordLead {
    bool rest = false;
    bool grace = false;
};

// The position goes back with a backup (past the measure's start too) and on
// with a note or a forward, as written, and a note starts where it stands:
// a voice written over itself is read as written. Only a position before the
// measure's start is moved: the note there starts where its voice has got
// to (the measure's start before the voice's first note), and the notes that
// follow it up to the next backup or forward go on from where it was placed,
// also once the position climbs back over the start. `Number` counts quarter
// notes.
template <typename Number>
class MeasurePositions {
public:
    // Where a note that is not part of a chord starts; `length` long.
    Number place_note(const VoiceKey& voice, Number length, ChordLead lead = {}) {
        lead_ = lead;
        Number& voice_end = voice_ends_.try_emplace(voice, Number(0)).first->second;
        if (!shift_ && position_ < Number(0)) {
            shift_ = voice_end - position_;
        }
        const Number start = position_ + shift_.value_or(Number(0));
        filled_ += std::max(Number(0), start - voice_end);
        voice_end = std::max(voice_end, start + length);
        reach_ = std::max(reach_, start + length);
        position_ += length;
        chord_start_ = start;
        return start;
    }

    // Whether a note written with <chord/> sounds with the note placed
    // before it: a rest, and a grace note beside a sounding one (or the
    // reverse), cannot share its length, and after a backup or forward there
    // is none to share; such a note starts an element of its own.
    bool joins_chord(bool written_as_chord, ChordLead note) const {
        return written_as_chord && lead_ && !lead_->rest && !note.rest && lead_->grace == note.grace;
    }

    // Where a chord note starts: with the note before it, if any.
    std::optional<Number> chord_start() const { return chord_start_; }

    void forward(Number length) { move(length); }
    void backup(Number length) { move(-length); }

    // The position as written.
    Number position() const { return position_; }
    // Whether a mark written at the position goes with the next note placed
    // (where that note starts): the position stands before the measure's
    // start and no note has been placed since the last backup or forward.
    bool marks_go_with_the_next_note() const { return position_ < Number(0) && !shift_; }
    // Where a mark written at the position goes: with the notes placed
    // since the last backup or forward (where they stand after their written
    // position, it stands after its own as far), and at the measure's start
    // while the position stands before it.
    Number mark_position() const { return std::max(Number(0), position_ + shift_.value_or(Number(0))); }
    // How far the measure's notes reach.
    Number reach() const { return reach_; }
    // Silence within the voices: from where a voice had got to up to its next note.
    Number filled() const { return filled_; }

private:
    void move(Number length) {
        position_ += length;
        shift_.reset();
        lead_.reset();
    }

    Number position_{0};
    Number reach_{0};
    Number filled_{0};
    // How far the notes placed since the last backup or forward stand after
    // their written position; none while they stand where written.
    std::optional<Number> shift_;
    std::optional<Number> chord_start_;
    std::optional<ChordLead> lead_;
    std::map<VoiceKey, Number> voice_ends_;
};

}  // namespace cantaro::practice::musicxml

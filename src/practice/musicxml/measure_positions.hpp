#pragma once

// Where the notes of one written measure start, counted in one way for the
// lesson and for the engraving library.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cantaro::practice::musicxml {

// One voice of one staff, as the engraving library keeps it apart: a note
// without a voice is in the first.
struct VoiceKey {
    int staff = 1;
    std::string voice;

    static VoiceKey of(int staff, std::string_view voice) { return {staff, std::string(voice.empty() ? "1" : voice)}; }

    auto operator<=>(const VoiceKey&) const = default;
};

// The position goes back with a backup (past the measure's start too) and on
// with a note or a forward, as written. A note starts at the position, or
// where its voice has got to when that is later: a voice never overlaps
// itself, so notes written before the measure's start follow each other from
// it, and a voice that climbs back over the start through its notes goes on
// from where they were laid. `Number` counts quarter notes.
template <typename Number>
class MeasurePositions {
public:
    // Where a note that is not part of a chord starts; `length` long.
    Number place_note(const VoiceKey& voice, Number length) {
        Number& voice_end = voice_ends_.try_emplace(voice, Number(0)).first->second;
        const Number start = std::max(position_, voice_end);
        filled_ += start - voice_end;
        voice_end = start + length;
        reach_ = std::max(reach_, voice_end);
        position_ += length;
        chord_start_ = start;
        return start;
    }

    // Where a chord note starts: with the note before it, if any.
    std::optional<Number> chord_start() const { return chord_start_; }

    void forward(Number length) { position_ += length; }
    void backup(Number length) { position_ -= length; }

    // The position as written.
    Number position() const { return position_; }
    // Where a mark written at the position goes: the measure's start while
    // the position stands before it.
    Number mark_position() const { return std::max(Number(0), position_); }
    // How far the measure's notes reach.
    Number reach() const { return reach_; }
    // Where a voice has got to; the measure's start before its first note.
    Number voice_end(const VoiceKey& voice) const {
        const auto found = voice_ends_.find(voice);
        return found == voice_ends_.end() ? Number(0) : found->second;
    }
    std::size_t voices() const { return voice_ends_.size(); }
    // Silence within the voices: from where a voice had got to up to its next note.
    Number filled() const { return filled_; }

private:
    Number position_{0};
    Number reach_{0};
    Number filled_{0};
    std::optional<Number> chord_start_;
    std::map<VoiceKey, Number> voice_ends_;
};

}  // namespace cantaro::practice::musicxml

#pragma once

// The text of one measure rewritten so that the engraving library starts its
// notes where the lesson does.

#include <map>
#include <optional>
#include <vector>

#include <pugixml.hpp>

#include "practice/musicxml/measure_positions.hpp"

namespace cantaro::score {

// How the engraving library counts one measure's positions, in quarter
// notes. It keeps the written position and its own, which a forward moves
// on and a backup sets to the written position less the backup. A note
// starts at its own position, moved on by how far its voice had been laid
// later than written at the last backup, but never before where its voice
// has got to; the gap up to it is filled with silence. Its position then
// goes on from where the note ends. (A note that follows a note of another
// voice with no backup between starts at the position even where its voice
// has got further: the moves written here always back up before such a
// note.)
class EngravingPositions {
public:
    using VoiceKey = practice::musicxml::VoiceKey;

    struct Move {
        bool backup = false;
        double length = 0.0;
    };

    // The moves that bring the next note of `voice` to `start` (at or after
    // where the voice has got to), the fewest that do.
    // `back_up` asks for a backup among them.
    std::vector<Move> moves_to_note(const VoiceKey& voice, double start, bool back_up) const;
    // The moves that bring the library's own position to `position`.
    std::vector<Move> moves_to(double position) const;

    void apply(const Move& move);
    // Places a note that is not part of a chord where the library does.
    double place_note(const VoiceKey& voice, double length);
    double voice_end(const VoiceKey& voice) const;

private:
    struct Voice {
        double end = 0.0;
        double lag = 0.0;
    };

    Voice voice(const VoiceKey& key) const;

    double written_ = 0.0;
    double laid_ = 0.0;
    std::map<VoiceKey, Voice> voices_;
};

// Rewrites one measure's backups and forwards, element by element in written
// order, into the moves that make the library place each note where the
// lesson does: a backup or forward is taken out, and what the library needs
// goes in before the next note or mark. The silence the library fills in
// before a note is a run of rests of whole note values, so a gap is rounded
// to the shortest such value the divisions hold whole.
class EngravedMeasureText {
public:
    using VoiceKey = practice::musicxml::VoiceKey;

    explicit EngravedMeasureText(const pugi::xml_node& measure);

    void set_divisions(double divisions);
    // A backup or forward as the lesson counts it: taken out of the text.
    void take_out(const pugi::xml_node& move);
    // A note not part of a chord, which the lesson starts at `start`.
    void note(const pugi::xml_node& note, const VoiceKey& voice, double start, double length);
    // Any other element the library places, which the lesson places at `position`.
    void mark(const pugi::xml_node& element, double position);
    // The measure's end, where the lesson's position stands at `position`.
    void finish(double position);

private:
    void insert_moves(const std::vector<EngravingPositions::Move>& moves, const pugi::xml_node& before);
    double rounded_gap(double gap) const;

    pugi::xml_node measure_;
    std::string prefix_;
    double divisions_ = 1.0;
    bool pending_ = false;
    std::optional<VoiceKey> last_voice_;
    EngravingPositions library_;
};

}  // namespace cantaro::score

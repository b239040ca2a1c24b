#include "practice/musicxml/ornament_realization.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "practice/musicxml/note_shaping.hpp"

namespace cantaro::practice {
namespace {

constexpr int LETTERS_PER_OCTAVE = 7;
constexpr std::string_view LETTERS = "CDEFGAB";

constexpr int TURN_NOTE_COUNT = 5;
constexpr int TRILL_NOTE_COUNT = 4;
// Inverted mordent: two notes of this length, shrunk to a quarter of the note
// when the note is at most twice as long.
constexpr double MORDENT_NOTE_SECONDS = 0.125;
// Plain trill for unknown types; a note shorter than two of these uses half its length.
constexpr double DEFAULT_TRILL_NOTE_SECONDS = 0.125;
// A long trill aims at notes of about this length, and has at least the minimum count.
constexpr double LONG_TRILL_TARGET_NOTE_SECONDS = 0.12;
constexpr int LONG_TRILL_MIN_ALTERNATIONS = 8;

struct OrnamentNote {
    int pitch = 0;
    double length = 0.0;
};

int letter_index(char step) {
    const auto index = LETTERS.find(step);
    if (index == std::string_view::npos) {
        throw ValidationError(std::string("Pitch step must be a letter from A to G, not ") + step + ".");
    }
    return static_cast<int>(index);
}

// MIDI number of the letter `steps_away` letters from `step`, with the key's accidental.
int diatonic_midi(char step, int octave, int steps_away, int key_signature) {
    const int shifted = letter_index(step) + steps_away;
    const char letter = LETTERS[floor_mod(shifted, LETTERS_PER_OCTAVE)];
    const int target_octave = octave + floor_div(shifted, LETTERS_PER_OCTAVE);
    return musicxml::Pitch{letter, static_cast<double>(musicxml::key_alteration(key_signature, letter)), target_octave}
        .midi();
}

std::vector<OrnamentNote> alternating(int principal, int upper, int count, double length) {
    std::vector<OrnamentNote> played;
    for (int i = 0; i < count; ++i) {
        played.push_back({i % 2 == 0 ? principal : upper, length});
    }
    return played;
}

std::vector<OrnamentNote> turn(int p, const ScaleNeighbours& n, double duration) {
    const double length = duration / TURN_NOTE_COUNT;
    return {{p, length}, {n.upper, length}, {p, length}, {n.lower, length}, {p, length}};
}

std::vector<OrnamentNote> inverted_mordent(int p, const ScaleNeighbours& n, double duration) {
    const double length = duration > 2 * MORDENT_NOTE_SECONDS ? MORDENT_NOTE_SECONDS : duration / 4;
    return {{p, length}, {n.upper, length}, {p, duration - 2 * length}};
}

std::vector<OrnamentNote> long_trill(int p, const ScaleNeighbours& n, double duration) {
    const auto alternations = std::max<std::int64_t>(
        LONG_TRILL_MIN_ALTERNATIONS, round_half_even_int(duration / LONG_TRILL_TARGET_NOTE_SECONDS));
    const auto pairs = static_cast<int>(alternations / 2);
    return alternating(p, n.upper, 2 * pairs, duration / static_cast<double>(alternations));
}

std::vector<OrnamentNote> default_trill(int p, const ScaleNeighbours& n, double duration) {
    const double length =
        duration < 2 * DEFAULT_TRILL_NOTE_SECONDS ? duration / 2 : DEFAULT_TRILL_NOTE_SECONDS;
    const auto pairs = static_cast<int>(std::floor(std::floor(duration / length) / 2));
    return alternating(p, n.upper, 2 * pairs, length);
}

std::vector<OrnamentNote> played_notes(std::string_view type, int p, const ScaleNeighbours& n, double duration) {
    if (type == "turn") {
        return turn(p, n, duration);
    }
    if (type == "inverted_mordent") {
        return inverted_mordent(p, n, duration);
    }
    if (type == "trill") {
        return alternating(p, n.upper, TRILL_NOTE_COUNT, duration / TRILL_NOTE_COUNT);
    }
    if (type == "long_trill") {
        return long_trill(p, n, duration);
    }
    return default_trill(p, n, duration);
}

NoteEvent ornament_copy(const NoteEvent& event, int pitch, double start, double end) {
    return event.with_pitch(pitch).with_started_at(start).with_ended_at(end).with_notation_started_at(
        event.started_at);
}

// Each note follows the one before; the last absorbs whatever the lengths leave.
std::vector<NoteEvent> lay_out(const NoteEvent& event, const std::vector<OrnamentNote>& played) {
    const double end_of_note = written_end(event);
    std::vector<NoteEvent> realized;
    double cursor = event.started_at;
    for (std::size_t i = 0; i < played.size(); ++i) {
        const double end =
            i + 1 == played.size() ? end_of_note : std::min(end_of_note, cursor + played[i].length);
        realized.push_back(ornament_copy(event, played[i].pitch, cursor, end));
        cursor = end;
    }
    return realized;
}

// Placed by index rather than accumulated, so the five onsets are exact multiples.
std::vector<NoteEvent> chromatic_turn(const NoteEvent& event, double duration) {
    const int p = event.pitch;
    const std::array<int, TURN_NOTE_COUNT> pitches{p, p + 1, p, p - 1, p};
    const double subdivision = duration / TURN_NOTE_COUNT;
    std::vector<NoteEvent> realized;
    for (int i = 0; i < TURN_NOTE_COUNT; ++i) {
        const double end =
            i + 1 == TURN_NOTE_COUNT ? written_end(event) : event.started_at + (i + 1) * subdivision;
        realized.push_back(ornament_copy(event, pitches[i], event.started_at + i * subdivision, end));
    }
    return realized;
}

}  // namespace

ScaleNeighbours scale_neighbours(char step, int octave, int key_signature) {
    return {diatonic_midi(step, octave, 1, key_signature), diatonic_midi(step, octave, -1, key_signature)};
}

std::vector<NoteEvent> realize_ornament(const NoteEvent& event, std::string_view ornament_type,
                                        const ScaleNeighbours& neighbours) {
    const double duration = written_end(event) - event.started_at;
    if (duration <= 0) {
        return {event};
    }
    if (ornament_type == "chromatic_turn") {
        return chromatic_turn(event, duration);
    }
    return lay_out(event, played_notes(ornament_type, event.pitch, neighbours, duration));
}

void append_realized_ornament(std::vector<NoteEvent>& notes, const NoteEvent& event, std::string_view ornament_type,
                              int key_signature, const musicxml::Pitch& source_pitch) {
    const auto realized = realize_ornament(
        event, ornament_type, scale_neighbours(source_pitch.step, source_pitch.octave, key_signature));
    notes.insert(notes.end(), realized.begin(), realized.end());
}

}  // namespace cantaro::practice

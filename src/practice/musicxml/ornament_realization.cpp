#include "practice/musicxml/ornament_realization.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "foundation/numeric.hpp"
#include "practice/musicxml/note_shaping.hpp"

namespace cantaro::practice {
namespace {

using musicxml::NotationNote;
using musicxml::Ornament;

constexpr int CHROMATIC_TURN_NOTE_COUNT = 5;
constexpr int TRILL_NOTE_COUNT = 4;
// A long trill aims at notes of about this length, and has at least the minimum count.
constexpr double LONG_TRILL_TARGET_NOTE_SECONDS = 0.12;
constexpr std::int64_t LONG_TRILL_MIN_ALTERNATIONS = 8;

NoteEvent ornament_copy(const NoteEvent& event, int pitch, double start, double end) {
    return event.with_pitch(pitch).with_started_at(start).with_ended_at(end).with_notation_started_at(
        event.started_at);
}

// Semitone neighbours, whatever the key; placed by index rather than
// accumulated, so the five onsets are exact multiples.
void append_chromatic_turn(std::vector<NoteEvent>& notes, const NoteEvent& event, double duration) {
    const int p = event.pitch;
    const std::array<int, CHROMATIC_TURN_NOTE_COUNT> pitches{p, p + 1, p, p - 1, p};
    const double subdivision = duration / CHROMATIC_TURN_NOTE_COUNT;
    for (int i = 0; i < CHROMATIC_TURN_NOTE_COUNT; ++i) {
        const double end = i + 1 == CHROMATIC_TURN_NOTE_COUNT ? written_end(event)
                                                              : event.started_at + (i + 1) * subdivision;
        notes.push_back(ornament_copy(event, pitches[i], event.started_at + i * subdivision, end));
    }
}

// The note is measured in seconds used as quarter notes, so every note length
// of the ornament is in seconds too.
Ornament ornament_for(std::string_view type, double duration,
                      const musicxml::ExpressionsFacility& expressions) {
    if (type == "turn") {
        return expressions.turn();
    }
    if (type == "inverted_mordent") {
        return expressions.inverted_mordent();
    }
    Ornament trill = expressions.trill();
    if (type == "trill") {
        trill.set_note_length(duration / TRILL_NOTE_COUNT);
    } else if (type == "long_trill") {
        const auto alternations = std::max(LONG_TRILL_MIN_ALTERNATIONS,
                                           round_half_even_int(duration / LONG_TRILL_TARGET_NOTE_SECONDS));
        trill.set_note_length(duration / static_cast<double>(alternations));
    }
    return trill;
}

std::vector<NotationNote> played_in_order(const musicxml::OrnamentRealization& realization) {
    std::vector<NotationNote> played = realization.before;
    if (realization.principal) {
        played.push_back(*realization.principal);
    }
    played.insert(played.end(), realization.after.begin(), realization.after.end());
    return played;
}

// The library's turn starts on the upper neighbour; played here it opens on
// the written note and shares the note's time evenly.
void open_on_written_note(std::vector<NotationNote>& played, const NotationNote& written, double duration) {
    played.insert(played.begin(), written);
    const double length = duration / static_cast<double>(played.size());
    for (auto& note : played) {
        note.quarter_length = length;
    }
}

// Each note follows the one before; the last absorbs whatever the lengths leave.
void lay_out(std::vector<NoteEvent>& notes, const NoteEvent& event, const std::vector<NotationNote>& played) {
    const double end_of_note = written_end(event);
    double cursor = event.started_at;
    for (std::size_t i = 0; i < played.size(); ++i) {
        const double end =
            i + 1 == played.size() ? end_of_note : std::min(end_of_note, cursor + played[i].quarter_length);
        notes.push_back(ornament_copy(event, played[i].midi(), cursor, end));
        cursor = end;
    }
}

}  // namespace

void append_realized_ornament(std::vector<NoteEvent>& notes, const NoteEvent& event,
                              std::string_view ornament_type, int key_signature,
                              const musicxml::ExpressionsFacility& expressions_module,
                              const musicxml::KeyFacility& key_module,
                              const musicxml::NoteFacility& note_module,
                              const musicxml::Pitch& source_pitch) {
    const double duration = written_end(event) - event.started_at;
    if (!(duration > 0.0)) {  // NaN included: nothing to spread the notes over
        notes.push_back(event);
        return;
    }
    if (ornament_type == "chromatic_turn") {
        append_chromatic_turn(notes, event, duration);
        return;
    }
    const NotationNote written = note_module.note(source_pitch, duration);
    auto played = played_in_order(ornament_for(ornament_type, duration, expressions_module)
                                      .realize(written, key_module.key_signature(key_signature)));
    if (played.empty()) {
        notes.push_back(event);
        return;
    }
    if (ornament_type == "turn") {
        open_on_written_note(played, written, duration);
    }
    lay_out(notes, event, played);
}

}  // namespace cantaro::practice

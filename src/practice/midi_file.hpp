#pragma once

// Reader for standard MIDI files (formats 0 and 1): the header's time
// division, each track's messages, and the merge of all tracks into one
// sequence in absolute-tick order. Only the messages a lesson needs are kept;
// the time of every other event passes to the next message kept, so memory
// follows the notes, not the size of the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace cantaro::practice {

// Larger files are refused before reading; a lesson file is a few kilobytes.
inline constexpr std::uintmax_t MAX_MIDI_FILE_BYTES = 64U * 1024U * 1024U;
// Time-signature denominators are stored as a power of two; 2^30 still fits an int.
inline constexpr int MAX_TIME_SIGNATURE_DENOMINATOR_POWER = 30;
inline constexpr int DEFAULT_MIDI_TEMPO = 500000;
// As many notes as a MusicXML lesson may hold; a file with more is refused.
inline constexpr std::size_t MAX_MIDI_NOTES = 500000;
// Messages kept besides the note starts: releases, tempo and metre changes.
inline constexpr std::size_t MAX_MIDI_OTHER_MESSAGES = 3 * MAX_MIDI_NOTES;

enum class MidiMessageKind { NOTE_ON, NOTE_OFF, SET_TEMPO, TIME_SIGNATURE, END_OF_TRACK, OTHER };

// One message of a track. `delta` is whole ticks since the previous message of
// the same sequence. Only the fields of the message's kind are meaningful;
// OTHER marks an event that is read past and not kept.
struct MidiFileMessage {
    MidiMessageKind kind = MidiMessageKind::OTHER;
    std::uint64_t delta = 0;
    int channel = 0;
    int note = 0;
    int velocity = 0;
    int tempo = DEFAULT_MIDI_TEMPO;  // microseconds per quarter note
    int numerator = 4;
    int denominator = 4;  // as a note value: 2 raised to the stored power

    bool operator==(const MidiFileMessage&) const = default;
};

using MidiTrack = std::vector<MidiFileMessage>;

struct MidiFile {
    int format = 0;
    int ticks_per_beat = 0;
    std::vector<MidiTrack> tracks;

    bool operator==(const MidiFile&) const = default;
};

// Both raise ResourceError with a message naming the fault when the bytes are
// not a usable standard MIDI file (or the file cannot be read), or hold more
// than MAX_MIDI_NOTES note starts or MAX_MIDI_OTHER_MESSAGES other messages.
MidiFile parse_midi_file(std::span<const std::byte> bytes);
MidiFile read_midi_file(const std::filesystem::path& path);

// All tracks in one sequence by absolute tick; at equal ticks, track after
// track in file order. End-of-track markers are taken out (their delta moves to
// the following message) and a single marker closes the sequence.
std::vector<MidiFileMessage> merge_tracks(const std::vector<MidiTrack>& tracks);

}  // namespace cantaro::practice

/*
 * Turns the bytes of a MIDI file into per-track message lists and flattens those lists into one
 * timed sequence. The header is checked first, then the chunks are walked in order; each track
 * body gets its own bounds-checked reader, and events are decoded one by one while the running
 * status and the pending ticks carry over between them. One message budget is shared by all tracks
 * of a file. A fault found while parsing is raised as ResourceError, and the path-based entry
 * point wraps it in a second one that names the file. Merging is a separate step that works only
 * on the parsed tracks.
 */
#include "practice/midi_file.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/exceptions.hpp"
#include "foundation/paths.hpp"

namespace cantaro::practice {
namespace {

constexpr std::string_view HEADER_CHUNK_ID = "MThd";
constexpr std::string_view TRACK_CHUNK_ID = "MTrk";
constexpr std::size_t CHUNK_ID_BYTES = 4;
constexpr std::uint32_t MIN_HEADER_BYTES = 6;
constexpr int MAX_VARIABLE_LENGTH_BYTES = 4;
constexpr std::uint16_t SMPTE_DIVISION_BIT = 0x8000;

// Set in status bytes and clear in data bytes. The variable-length reader tests the same bit to
// see whether another byte follows.
constexpr std::uint8_t STATUS_BIT = 0x80;
constexpr std::uint8_t META_STATUS = 0xFF;
constexpr std::uint8_t SYSEX_STATUS = 0xF0;
constexpr std::uint8_t SYSEX_ESCAPE_STATUS = 0xF7;
constexpr std::uint8_t SYSTEM_STATUS_FLOOR = 0xF0;
constexpr std::uint8_t NOTE_OFF_STATUS = 0x80;
constexpr std::uint8_t NOTE_ON_STATUS = 0x90;
constexpr std::uint8_t PROGRAM_CHANGE_STATUS = 0xC0;
constexpr std::uint8_t CHANNEL_PRESSURE_STATUS = 0xD0;

constexpr std::uint8_t META_END_OF_TRACK = 0x2F;
constexpr std::uint8_t META_SET_TEMPO = 0x51;
constexpr std::uint8_t META_TIME_SIGNATURE = 0x58;
constexpr std::size_t SET_TEMPO_BYTES = 3;
constexpr std::size_t TIME_SIGNATURE_BYTES = 4;

[[noreturn]] void fail(const std::string& message) { throw ResourceError(message); }

// Bounds-checked big-endian reading over one span of bytes.
class ByteReader {
public:
    // Both arguments are views, so the bytes and the text must outlive the reader. The text names
    // the span in error messages.
    ByteReader(std::span<const std::byte> bytes, std::string_view what) : bytes_(bytes), what_(what) {}

    bool at_end() const { return position_ >= bytes_.size(); }
    // Cannot wrap below zero: the position moves only after a check that enough bytes are left.
    std::size_t remaining() const { return bytes_.size() - position_; }

    std::uint8_t peek() const {
        require(1);
        return std::to_integer<std::uint8_t>(bytes_[position_]);
    }

    std::uint8_t u8() {
        const auto value = peek();
        ++position_;
        return value;
    }

    // The whole count is checked before the first byte is read, so a short read leaves the
    // position where it was. The result holds at most four bytes. Example: 00 00 01 E0 gives 480.
    std::uint32_t big_endian(std::size_t count) {
        require(count);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value = (value << 8U) | u8();
        }
        return value;
    }

    // Each byte adds its low seven bits, and a clear top bit ends the number. Example: 81 48 gives
    // (1 << 7) | 72 = 200. With four bytes at most, the result has 28 bits and fits the return
    // type.
    std::uint32_t variable_length() {
        std::uint32_t value = 0;
        for (int i = 0; i < MAX_VARIABLE_LENGTH_BYTES; ++i) {
            const auto byte = u8();
            value = (value << 7U) | (byte & 0x7FU);
            if ((byte & STATUS_BIT) == 0) {
                return value;
            }
        }
        fail(fmt::format("Invalid MIDI file: a variable-length number in the {} is longer than {} bytes.",
                         what_, MAX_VARIABLE_LENGTH_BYTES));
    }

    // Returns a view into the same bytes, not a copy, and moves past it. A count of 0 gives an
    // empty view.
    std::span<const std::byte> take(std::size_t count) {
        require(count);
        const auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }

private:
    void require(std::size_t count) const {
        // Comparing with what is left, instead of adding the count to the position, keeps a huge
        // declared length from overflowing the sum.
        if (count > remaining()) {
            fail(fmt::format("Invalid MIDI file: the {} is cut off.", what_));
        }
    }

    std::span<const std::byte> bytes_;
    std::string_view what_;
    std::size_t position_ = 0;
};

// Moves the reader past the id. The view points into the file bytes and has no terminating zero,
// so it is only good for comparisons by length.
std::string_view chunk_id(ByteReader& reader) {
    const auto id = reader.take(CHUNK_ID_BYTES);
    return {reinterpret_cast<const char*>(id.data()), id.size()};
}

// A type not handled here leaves the kind at OTHER, which makes parse_track drop the event. The
// sizes are checked before the fields are read, because byte_at does no bounds check of its own.
MidiFileMessage decode_meta(std::uint8_t type, std::span<const std::byte> data) {
    const auto byte_at = [&](std::size_t i) { return std::to_integer<int>(data[i]); };
    MidiFileMessage message;
    if (type == META_END_OF_TRACK) {
        message.kind = MidiMessageKind::END_OF_TRACK;
    } else if (type == META_SET_TEMPO) {
        if (data.size() != SET_TEMPO_BYTES) {
            fail(fmt::format("Invalid MIDI file: a tempo event holds {} bytes instead of {}.", data.size(),
                             SET_TEMPO_BYTES));
        }
        message.kind = MidiMessageKind::SET_TEMPO;
        // Three bytes, highest first: 07 A1 20 gives 500000. The result has at most 24 bits and
        // fits an int.
        message.tempo = (byte_at(0) << 16) | (byte_at(1) << 8) | byte_at(2);
        if (message.tempo == 0) {
            fail("Invalid MIDI file: a tempo event sets 0 microseconds per quarter note.");
        }
    } else if (type == META_TIME_SIGNATURE) {
        if (data.size() != TIME_SIGNATURE_BYTES) {
            fail(fmt::format("Invalid MIDI file: a time-signature event holds {} bytes instead of {}.",
                             data.size(), TIME_SIGNATURE_BYTES));
        }
        message.kind = MidiMessageKind::TIME_SIGNATURE;
        message.numerator = byte_at(0);
        if (message.numerator == 0) {
            fail("Invalid MIDI file: a time-signature event has a numerator of 0.");
        }
        // Must come before the shift below, which would be undefined or overflow for a larger
        // power.
        if (byte_at(1) > MAX_TIME_SIGNATURE_DENOMINATOR_POWER) {
            fail(fmt::format("Invalid MIDI file: a time-signature denominator of 2^{} is out of range.", byte_at(1)));
        }
        // The bytes 6 and 3 at the start of the data give 6/8, since 1 << 3 is 8. The last two
        // bytes count towards the length but are not read.
        message.denominator = 1 << byte_at(1);
    }
    return message;
}

// The high half of the status is the message type, the low half the channel. Data bytes are
// consumed for unkept types too, so that the reader stands at the next delta time afterwards.
MidiFileMessage decode_channel_message(std::uint8_t status, ByteReader& reader) {
    const int data_bytes = (status & 0xF0U) == PROGRAM_CHANGE_STATUS || (status & 0xF0U) == CHANNEL_PRESSURE_STATUS ? 1 : 2;
    std::array<int, 2> data{0, 0};
    for (int i = 0; i < data_bytes; ++i) {
        const auto byte = reader.u8();
        // Data bytes run from 0 to 127; a set top bit means that the next status has begun too
        // early.
        if ((byte & STATUS_BIT) != 0) {
            fail(fmt::format("Invalid MIDI file: status byte 0x{:02X} interrupts a channel message.", byte));
        }
        data[static_cast<std::size_t>(i)] = byte;
    }
    MidiFileMessage message;
    const auto type = static_cast<std::uint8_t>(status & 0xF0U);
    if (type == NOTE_ON_STATUS || type == NOTE_OFF_STATUS) {
        // A note-on with velocity 0 keeps the kind NOTE_ON here, so later code must look at the
        // velocity to tell a start from a release.
        message.kind = type == NOTE_ON_STATUS ? MidiMessageKind::NOTE_ON : MidiMessageKind::NOTE_OFF;
        message.channel = status & 0x0FU;
        message.note = data[0];
        message.velocity = data[1];
    }
    return message;
}

// Counts, across all tracks of a file, the messages the reader keeps.
class MessageBudget {
public:
    void take(const MidiFileMessage& message) {
        // A note-on with velocity 0 counts as a release and falls to the second counter. A file
        // with exactly the maximum passes; the next message over it fails. End markers are free.
        if (message.kind == MidiMessageKind::NOTE_ON && message.velocity > 0) {
            if (++note_starts_ > MAX_MIDI_NOTES) {
                fail(fmt::format("Unsupported MIDI file: it holds more than {} notes.", MAX_MIDI_NOTES));
            }
        } else if (message.kind != MidiMessageKind::END_OF_TRACK && ++others_ > MAX_MIDI_OTHER_MESSAGES) {
            fail(fmt::format("Unsupported MIDI file: it holds more than {} note releases, tempo and metre changes.",
                             MAX_MIDI_OTHER_MESSAGES));
        }
    }

private:
    std::size_t note_starts_ = 0;
    std::size_t others_ = 0;
};

// Reads one event after its delta time. The running status is the last channel status, kept by the
// caller for the length of one track; 0 means there is none to reuse.
MidiFileMessage read_event(ByteReader& reader, std::uint8_t& running_status) {
    // Only a peek, because the byte may already be the first data byte of a message that reuses
    // the running status.
    std::uint8_t status = reader.peek();
    if ((status & STATUS_BIT) != 0) {
        reader.u8();
    } else if (running_status == 0) {
        fail("Invalid MIDI file: a track event has data but no status byte.");
    } else {
        // Example: after 90 3C 40, an event that starts with 3E is another note-on on the same
        // channel, and 3E stays unread for the channel decoder.
        status = running_status;
    }
    if (status == META_STATUS) {
        // Meta and sysex events end the running status, so the next channel message must bring its
        // own status byte.
        running_status = 0;
        const auto type = reader.u8();
        const auto length = reader.variable_length();
        return decode_meta(type, reader.take(length));
    }
    if (status == SYSEX_STATUS || status == SYSEX_ESCAPE_STATUS) {
        running_status = 0;
        // The payload is skipped by its length, and the default message returned below has kind
        // OTHER.
        reader.take(reader.variable_length());
        return {};
    }
    // Only F1 to F6 and F8 to FE get here, as the other system values were handled above.
    if (status >= SYSTEM_STATUS_FLOOR) {
        fail(fmt::format("Invalid MIDI file: a track holds the unexpected status byte 0x{:02X}.", status));
    }
    running_status = status;
    return decode_channel_message(status, reader);
}

// The kept messages of one track; each carries the ticks of the events
// read past since the message kept before it.
MidiTrack parse_track(std::span<const std::byte> bytes, MessageBudget& budget) {
    ByteReader reader(bytes, "track chunk");
    MidiTrack track;
    std::uint8_t running_status = 0;
    // Wide enough to add up the deltas of many dropped events, each of up to 28 bits.
    std::uint64_t delta = 0;
    while (!reader.at_end()) {
        delta += reader.variable_length();
        MidiFileMessage message = read_event(reader, running_status);
        // Skipping without resetting the delta passes the time on: a program change after 10 ticks
        // and a note 20 ticks later give the note a delta of 30.
        if (message.kind == MidiMessageKind::OTHER) {
            continue;
        }
        message.delta = std::exchange(delta, 0);
        budget.take(message);
        track.push_back(message);
        // Bytes behind the end marker are ignored. A track without a marker is accepted and ends
        // with its bytes.
        if (message.kind == MidiMessageKind::END_OF_TRACK) {
            break;
        }
    }
    return track;
}

struct Header {
    int format = 0;
    int track_count = 0;
    int ticks_per_beat = 0;
};

Header parse_header(ByteReader& reader) {
    // The length test comes first so that a very short file is reported as not being MIDI instead
    // of as cut off.
    if (reader.remaining() < CHUNK_ID_BYTES || chunk_id(reader) != HEADER_CHUNK_ID) {
        fail("Not a standard MIDI file: it does not begin with an MThd header chunk.");
    }
    const auto length = reader.big_endian(4);
    if (length < MIN_HEADER_BYTES) {
        fail(fmt::format("Invalid MIDI file: the header chunk holds {} bytes instead of {}.", length, MIN_HEADER_BYTES));
    }
    // The fields are read from a reader of their own over the declared length. A header longer
    // than six bytes is thus passed over in full, and the outer reader already stands at the next
    // chunk.
    auto body = ByteReader(reader.take(length), "header chunk");
    Header header;
    header.format = static_cast<int>(body.big_endian(2));
    header.track_count = static_cast<int>(body.big_endian(2));
    const auto division = static_cast<std::uint16_t>(body.big_endian(2));
    if (header.format != 0 && header.format != 1) {
        fail(fmt::format("Unsupported MIDI file: format {} (only formats 0 and 1 are read).", header.format));
    }
    if ((division & SMPTE_DIVISION_BIT) != 0) {
        fail("Unsupported MIDI file: its time division is in SMPTE frames, not ticks per quarter note.");
    }
    if (division == 0) {
        fail("Invalid MIDI file: the header gives 0 ticks per quarter note.");
    }
    // With the top bit clear and zero excluded, the value lies between 1 and 32767.
    header.ticks_per_beat = division;
    return header;
}

}  // namespace

MidiFile parse_midi_file(std::span<const std::byte> bytes) {
    ByteReader reader(bytes, "file");
    const Header header = parse_header(reader);
    MidiFile file{header.format, header.ticks_per_beat, {}};
    // Created once per file, outside the loop, so that the limits hold for the sum of the tracks
    // and not for each one.
    MessageBudget budget;
    // Only track chunks count towards the announced number. Once it is reached, whatever follows
    // in the file is not read.
    while (static_cast<int>(file.tracks.size()) < header.track_count) {
        if (reader.at_end()) {
            fail(fmt::format("Invalid MIDI file: the header announces {} tracks but the file ends after {}.",
                             header.track_count, file.tracks.size()));
        }
        const auto id = chunk_id(reader);
        const auto length = reader.big_endian(4);
        const auto body = reader.take(length);
        // Chunks of unknown type are skipped, as the file format asks of readers.
        if (id == TRACK_CHUNK_ID) {
            file.tracks.push_back(parse_track(body, budget));
        }
    }
    return file;
}

MidiFile read_midi_file(const std::filesystem::path& path) {
    const auto describe = [&](const std::string& reason) {
        return fmt::format("Could not read MIDI file '{}': {}", shown_file_name(path), reason);
    };
    // The error-code form reports a missing or unreadable file here instead of throwing a
    // filesystem exception that callers do not expect.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw ResourceError(describe(error.message() + "."));
    }
    if (size > MAX_MIDI_FILE_BYTES) {
        throw ResourceError(describe(fmt::format("it is larger than {} bytes.", MAX_MIDI_FILE_BYTES)));
    }
    std::ifstream stream(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. If the stream
    // did not open, the result is empty and the check below reports it.
    std::vector<char> chars((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad() || !stream.is_open()) {
        throw ResourceError(describe("the file could not be opened."));
    }
    try {
        return parse_midi_file(std::as_bytes(std::span(chars)));
    } catch (const ResourceError& parse_error) {
        // Keeps the parser's error nested inside the new one, while the new message carries both
        // the file name and the reason.
        std::throw_with_nested(ResourceError(describe(parse_error.message())));
    }
}

// Works in three steps: deltas become absolute ticks, the messages are sorted by tick, and the
// ticks become deltas again. Without tracks the result is one end marker with delta 0.
std::vector<MidiFileMessage> merge_tracks(const std::vector<MidiTrack>& tracks) {
    struct Timed {
        std::uint64_t tick;
        MidiFileMessage message;
    };
    std::vector<Timed> timed;
    std::uint64_t last_end_tick = 0;
    for (const auto& track : tracks) {
        std::uint64_t tick = 0;
        for (const auto& message : track) {
            tick += message.delta;
            if (message.kind != MidiMessageKind::END_OF_TRACK) {
                timed.push_back({tick, message});
            }
        }
        // Taken after the end marker's delta was added, so silence at the end of the longest track
        // is kept.
        last_end_tick = std::max(last_end_tick, tick);
    }
    // The sort must be stable, since messages at one tick have to keep their track order and their
    // order within the track.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });

    std::vector<MidiFileMessage> merged;
    merged.reserve(timed.size() + 1);
    std::uint64_t previous_tick = 0;
    for (auto& entry : timed) {
        // Example: one track with messages at ticks 0 and 480 and another with one at 240 give the
        // deltas 0, 240 and 240.
        entry.message.delta = entry.tick - previous_tick;
        previous_tick = entry.tick;
        merged.push_back(entry.message);
    }
    MidiFileMessage end_of_track;
    end_of_track.kind = MidiMessageKind::END_OF_TRACK;
    // Cannot wrap: the last end tick is at least as large as the tick of any message in the list.
    end_of_track.delta = last_end_tick - previous_tick;
    merged.push_back(end_of_track);
    return merged;
}

}  // namespace cantaro::practice

/*
 * Composes byte strings from the bottom up: number encoders feed the events, events pile up in a
 * track, and `midi_file` puts the tracks behind a header as length-prefixed chunks. Nothing checks
 * the values, so a test can also produce damaged input. A track has to be closed with `end` before
 * it is passed on, because no later step adds the closing event.
 */
#pragma once

// Builds standard MIDI files byte by byte for tests, and writes them to a
// temporary directory that disappears with the fixture.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/temporary_directory.hpp"

namespace cantaro::practice::testing {

// The last byte holds the low seven bits with its high bit clear; earlier groups go in front with
// the high bit set, so 480 becomes 0x83 0x60. Zero still yields one byte.
inline std::string variable_length(std::uint32_t value) {
    std::string bytes(1, static_cast<char>(value & 0x7FU));
    while ((value >>= 7U) != 0) {
        bytes.insert(bytes.begin(), static_cast<char>((value & 0x7FU) | 0x80U));
    }
    return bytes;
}

// Bits that do not fit into `count` bytes are dropped, and a `count` above 4 would shift a 32-bit
// value too far. 750000 in 3 bytes is 0x0B 0x71 0xB0.
inline std::string big_endian(std::uint32_t value, int count) {
    std::string bytes;
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFFU));
    }
    return bytes;
}

inline std::string bytes_of(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// Events of one track; `end` closes it with an end-of-track meta event.
class TrackBytes {
public:
    TrackBytes& note_on(std::uint32_t delta, int channel, int note, int velocity) {
        return event(delta, bytes_of({0x90 | channel, note, velocity}));
    }
    TrackBytes& note_off(std::uint32_t delta, int channel, int note, int velocity = 64) {
        return event(delta, bytes_of({0x80 | channel, note, velocity}));
    }
    TrackBytes& tempo(std::uint32_t delta, std::uint32_t microseconds) {
        return event(delta, bytes_of({0xFF, 0x51, 3}) + big_endian(microseconds, 3));
    }
    // The denominator is given as a power of two, so 3 stands for eighths.
    TrackBytes& time_signature(std::uint32_t delta, int numerator, int denominator_power) {
        return event(delta, bytes_of({0xFF, 0x58, 4, numerator, denominator_power, 24, 8}));
    }
    // Flats are negative and stored in two's complement: -3 becomes 0xFD.
    TrackBytes& key_signature(std::uint32_t delta, int sharps) {
        return event(delta, bytes_of({0xFF, 0x59, 2, sharps & 0xFF, 0}));
    }
    // The body goes in unchanged, so a caller may leave out the status byte to get running status.
    TrackBytes& event(std::uint32_t delta, const std::string& body) {
        bytes_ += variable_length(delta) + body;
        return *this;
    }
    TrackBytes& end(std::uint32_t delta = 0) { return event(delta, bytes_of({0xFF, 0x2F, 0})); }

    std::string chunk() const { return "MTrk" + big_endian(static_cast<std::uint32_t>(bytes_.size()), 4) + bytes_; }

private:
    std::string bytes_;
};

// The length of 6 covers the three two-byte fields that follow.
inline std::string midi_header(int format, int track_count, int division) {
    return "MThd" + big_endian(6, 4) + big_endian(format, 2) + big_endian(track_count, 2) + big_endian(division, 2);
}

inline std::string midi_file(const std::vector<TrackBytes>& tracks, int division = 96, int format = 1) {
    std::string bytes = midi_header(format, static_cast<int>(tracks.size()), division);
    for (const auto& track : tracks) {
        bytes += track.chunk();
    }
    return bytes;
}

using cantaro::test_support::TemporaryDirectory;

}  // namespace cantaro::practice::testing

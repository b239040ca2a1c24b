/*
 * Feeds hand-built byte strings to the MIDI parser and compares the resulting messages with
 * expected ones, field by field or as whole tracks. Well-formed input comes from the track
 * builder, while damaged or very long input is put together from raw bytes. Further tests pass
 * message lists straight to `merge_tracks`, without any parsing, and the last one goes through
 * real files on disk. Refusals are checked by the text of the `ResourceError`, so rewording a
 * message in the parser can break tests here.
 */
#include "practice/midi_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/midi_file_builder.hpp"

namespace cantaro::practice {
namespace {

using testing::big_endian;
using testing::bytes_of;
using testing::midi_file;
using testing::midi_header;
using testing::TrackBytes;

// The span refers to the caller's string without copying it, so the string has to live until the
// call returns.
MidiFile parse(const std::string& bytes) {
    return parse_midi_file(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Fields that are not set here, such as the tempo, keep the value of a fresh message. The channel
// counts from zero, as in the low half of a status byte.
MidiFileMessage note(MidiMessageKind kind, std::uint64_t delta, int channel, int pitch, int velocity) {
    MidiFileMessage message;
    message.kind = kind;
    message.delta = delta;
    message.channel = channel;
    message.note = pitch;
    message.velocity = velocity;
    return message;
}

MidiFileMessage end_of_track(std::uint64_t delta) {
    MidiFileMessage message;
    message.kind = MidiMessageKind::END_OF_TRACK;
    message.delta = delta;
    return message;
}

// Skipped events must hand their delta to the next message that is kept, or later notes would
// sound too early. The pedal event at 5 and the release at 5 therefore give one message with delta
// 10. A note on with velocity 0 stays a `NOTE_ON` at this level.
TEST(MidiFileTest, ReadsRunningStatusAndPassesTheTimeOfSkippedEventsOn) {
    TrackBytes track;
    track.event(0, bytes_of({0xF0, 3, 0x7E, 0x7F, 0xF7}))   // system exclusive
        .event(0, bytes_of({0xFF, 0x03, 4, 'P', 'i', 'a', 'n'}))  // track name
        .event(0, bytes_of({0x91, 60, 90}))
        .event(10, bytes_of({64, 80}))                       // running status: another note on
        .event(5, bytes_of({0xB1, 64, 127}))                 // sustain pedal
        .event(5, bytes_of({0x91, 60, 0}))
        .event(0, bytes_of({0xC1, 5}))                       // program change, one data byte
        .end(7);
    // Format 0 and 480 ticks differ from the builder's defaults of 1 and 96, so the two header
    // checks below cannot pass by accident.
    const MidiFile file = parse(midi_file({track}, 480, 0));

    EXPECT_EQ(file.format, 0);
    EXPECT_EQ(file.ticks_per_beat, 480);
    const MidiTrack expected{note(MidiMessageKind::NOTE_ON, 0, 1, 60, 90),
                             note(MidiMessageKind::NOTE_ON, 10, 1, 64, 80),
                             note(MidiMessageKind::NOTE_ON, 10, 1, 60, 0),
                             end_of_track(7)};
    // This must stop the test on failure, because the next line indexes the first track.
    ASSERT_EQ(file.tracks.size(), 1U);
    EXPECT_EQ(file.tracks[0], expected);
}

TEST(MidiFileTest, DecodesTempoAndTimeSignatureAndSkipsUnknownChunks) {
    TrackBytes track;
    track.tempo(0, 750000).time_signature(0, 6, 3).end();
    // The unknown chunk stands between header and track, and the header's count of 1 leaves it
    // out. The parser has to use the chunk's length of 2 to step over "ab" and reach the track.
    const std::string bytes = midi_header(1, 1, 96) + "XFIH" + big_endian(2, 4) + "ab" + track.chunk();
    const MidiFile file = parse(bytes);

    ASSERT_EQ(file.tracks.size(), 1U);
    ASSERT_EQ(file.tracks[0].size(), 3U);
    EXPECT_EQ(file.tracks[0][0].kind, MidiMessageKind::SET_TEMPO);
    EXPECT_EQ(file.tracks[0][0].tempo, 750000);
    EXPECT_EQ(file.tracks[0][1].kind, MidiMessageKind::TIME_SIGNATURE);
    EXPECT_EQ(file.tracks[0][1].numerator, 6);
    // The file stores the exponent 3, and the parser delivers 2^3 = 8.
    EXPECT_EQ(file.tracks[0][1].denominator, 8);
}

// In absolute ticks, the first track has a note at 10 and its end at 15, the second ends at 10,
// and the third has notes at 10 and 30 and its end at 30. Both notes at 10 keep the track order,
// so the second gets delta 0. The inner end markers vanish without losing time: the release has
// delta 30 - 10 = 20, and a single end marker follows at the latest tick.
TEST(MidiFileTest, MergeOrdersByTickThenTrackAndMovesEndOfTrackDeltas) {
    const MidiTrack first{note(MidiMessageKind::NOTE_ON, 10, 0, 60, 1), end_of_track(5)};
    const MidiTrack second{end_of_track(10)};
    const MidiTrack third{note(MidiMessageKind::NOTE_ON, 10, 0, 62, 1), note(MidiMessageKind::NOTE_OFF, 20, 0, 62, 1),
                          end_of_track(0)};

    const auto merged = merge_tracks({first, second, third});

    const std::vector<MidiFileMessage> expected{note(MidiMessageKind::NOTE_ON, 10, 0, 60, 1),
                                                note(MidiMessageKind::NOTE_ON, 0, 0, 62, 1),
                                                note(MidiMessageKind::NOTE_OFF, 20, 0, 62, 1),
                                                end_of_track(0)};
    EXPECT_EQ(merged, expected);
}

// The end marker keeps its delta of 30, so the length of a silent track survives the merge.
TEST(MidiFileTest, MergeOfEmptyTracksIsOneEndMarker) {
    const auto merged = merge_tracks({MidiTrack{end_of_track(30)}});
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged[0], end_of_track(30));
}

TEST(MidiFileTest, MalformedFilesRaiseResourceErrorsNamingTheFault) {
    const std::string header = midi_header(0, 1, 96);
    // The length written here matches the events, so a fault in such a case lies in the events and
    // not in the chunk's size.
    const auto track_of = [](const std::string& events) {
        return "MTrk" + big_endian(static_cast<std::uint32_t>(events.size()), 4) + events;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Cases differ in where the data stops: "cut chunk" promises 10 bytes and holds 2, while "cut
    // event" has a complete chunk whose last note on lacks its velocity. In "status after meta"
    // the 0xFF of the meta event must not be carried on as running status for the bytes 60 and
    // 100.
    const std::vector<Case> cases{
        {"empty", "", "does not begin with an MThd header"},
        {"other format", "RIFF" + header.substr(4), "does not begin with an MThd header"},
        {"short header", "MThd" + big_endian(4, 4) + bytes_of({0, 0, 0, 1}), "header chunk holds 4 bytes"},
        {"cut header", header.substr(0, 11), "file is cut off"},
        {"zero division", midi_header(0, 1, 0) + track_of(""), "0 ticks per quarter note"},
        {"smpte division", midi_header(0, 1, 0xE728) + track_of(""), "SMPTE"},
        {"format 2", midi_header(2, 1, 96) + track_of(""), "format 2"},
        {"missing track", header, "announces 1 tracks but the file ends after 0"},
        {"cut chunk", header + "MTrk" + big_endian(10, 4) + bytes_of({0, 0x90}), "file is cut off"},
        {"cut event", header + track_of(bytes_of({0, 0x90, 60})), "track chunk is cut off"},
        {"zero tempo", header + track_of(bytes_of({0, 0xFF, 0x51, 3, 0, 0, 0})), "sets 0 microseconds"},
        {"short tempo", header + track_of(bytes_of({0, 0xFF, 0x51, 2, 1, 0})), "tempo event holds 2 bytes"},
        {"zero numerator", header + track_of(bytes_of({0, 0xFF, 0x58, 4, 0, 2, 24, 8})), "numerator of 0"},
        {"huge denominator", header + track_of(bytes_of({0, 0xFF, 0x58, 4, 4, 40, 24, 8})), "2^40 is out of range"},
        {"no status", header + track_of(bytes_of({0, 60, 100})), "no status byte"},
        {"status after meta", header + track_of(bytes_of({0, 0xFF, 0x01, 0, 0, 60, 100})), "no status byte"},
        {"interrupted", header + track_of(bytes_of({0, 0x90, 60, 0x80})), "status byte 0x80 interrupts"},
        {"long delta", header + track_of(bytes_of({0x81, 0x81, 0x81, 0x81, 0x01})), "longer than 4 bytes"},
        {"system message", header + track_of(bytes_of({0, 0xF2, 0, 0})), "unexpected status byte 0xF2"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.bytes);
            // This failure is not fatal, so the remaining cases still run, and the name tells
            // which one failed.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ResourceError& error) {
            EXPECT_NE(error.message().find(c.message), std::string::npos) << c.name << ": " << error.message();
        }
    }
}

// A format-0 file of one track: `first`, then `unit` repeated `count` times.
std::string repeating_file(const std::string& first, const std::string& unit, std::size_t count) {
    std::string events = first;
    // The extra 4 bytes are for the end-of-track event appended below.
    events.reserve(first.size() + unit.size() * count + 4);
    for (std::size_t i = 0; i < count; ++i) {
        events += unit;
    }
    events += bytes_of({0, 0xFF, 0x2F, 0});
    return midi_header(0, 1, 96) + "MTrk" + big_endian(static_cast<std::uint32_t>(events.size()), 4) + events;
}

// Running-status note pairs, three bytes a note start and three a release.
std::string note_pairs(std::size_t count) {
    // The first pair brings the status byte that all later pairs rely on, hence `count - 1`
    // repetitions. A `count` of 0 would wrap around to a huge number, so at least one pair is
    // required. Velocity 0 makes the release.
    return repeating_file(bytes_of({0, 0x90, 60, 90, 1, 60, 0}), bytes_of({1, 60, 90, 1, 60, 0}), count - 1);
}

TEST(MidiFileTest, NotesAreCappedAsInAMusicXmlLesson) {
    const MidiFile at_limit = parse(note_pairs(MAX_MIDI_NOTES));
    // Each note gives a start and a release, and the end marker adds one more message.
    EXPECT_EQ(at_limit.tracks[0].size(), 2 * MAX_MIDI_NOTES + 1);

    try {
        parse(note_pairs(MAX_MIDI_NOTES + 1));
        FAIL() << "no error";
    } catch (const ResourceError& error) {
        // The whole sentence is compared, with the limit written out as a number.
        EXPECT_EQ(error.message(), "Unsupported MIDI file: it holds more than 500000 notes.");
    }
}

TEST(MidiFileTest, ReleasesAndMetreChangesAreCappedAndSkippedEventsCostNothing) {
    // These releases bring their own status byte and end no started note, so the refusal cannot
    // come from the cap on notes.
    const std::string release = bytes_of({1, 0x80, 60, 64});
    EXPECT_THROW(parse(repeating_file("", release, MAX_MIDI_OTHER_MESSAGES + 1)), ResourceError);

    // The same count that is refused for releases has to pass for pedal events, because they leave
    // no message behind. Just the opening note and the end marker remain, and the end marker
    // collects 2 ticks from each skipped event.
    const std::size_t controllers = MAX_MIDI_OTHER_MESSAGES + 1;
    const MidiFile file = parse(repeating_file(bytes_of({0, 0x90, 60, 90}), bytes_of({2, 0xB0, 64, 127}), controllers) +
                                "");
    ASSERT_EQ(file.tracks[0].size(), 2U);
    EXPECT_EQ(file.tracks[0][1], end_of_track(2 * controllers));
}

TEST(MidiFileTest, ReadingNamesTheFileAndKeepsTheCause) {
    testing::TemporaryDirectory directory;
    // Four bytes are enough for the signature but not for the header, so the parser fails after
    // the file was opened. The error must then carry the file's name and still keep the parser's
    // own error as its cause.
    const auto broken = directory.write("broken.mid", "MThd");
    try {
        read_midi_file(broken);
        FAIL() << "no error";
    } catch (const ResourceError& error) {
        EXPECT_NE(error.message().find("broken.mid"), std::string::npos);
        EXPECT_NE(describe_exception(error).find("caused by"), std::string::npos);
    }
    EXPECT_THROW(read_midi_file(directory.path() / "missing.mid"), ResourceError);
}

}  // namespace
}  // namespace cantaro::practice

/*
 * Checks how WAV speech audio is read, timed and made quieter, using files built in memory.
 * samples() lays numbers out at a given byte width and wav_file() puts a header around them, in
 * which a test can set single fields wrong. For bytes it cannot use, read_wav throws
 * WavFormatError, wav_duration_ms answers 0 and scale_wav_volume returns its input with a logged
 * warning. Scaled audio is compared with a newly built file byte for byte, so the header is
 * checked along with the samples.
 */
#include "qt/bridge/speech_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/log_capture.hpp"
#include "wav_fixture.hpp"

namespace cantaro::qt {
namespace {

using test_support::LogCapture;
using test_support::samples;
using test_support::wav_file;
using test_support::WavShape;

// Compared with the whole logged message, so a change of wording has to be made in both places.
const std::string SCALE_WARNING = "Could not scale speech WAV audio; using its original volume";

bool logged(const LogCapture& log, const std::string& message) {
    for (const auto& record : log.records()) {
        if (record.message == message) {
            return true;
        }
    }
    return false;
}

TEST(WavReading, TakesChannelsWidthRateAndFramesOfEveryIntegerWidth) {
    struct Case {
        int bits;
        int channels;
        bool extensible;
    };
    // The 32-bit case also uses the extensible header, which must be accepted as long as it
    // describes integer samples.
    for (const Case& c : {Case{8, 1, false}, Case{16, 2, false}, Case{24, 1, false}, Case{32, 2, true}}) {
        const int width = c.bits / 8;
        const QByteArray data = samples(width, {1, 2, 3, 4});
        const WavAudio wav = read_wav(wav_file({.extensible = c.extensible,
                                                .channels = c.channels,
                                                .bits = c.bits,
                                                .frame_rate = 8000,
                                                .data = data}));
        EXPECT_EQ(wav.channels, c.channels) << c.bits;
        EXPECT_EQ(wav.sample_width, width) << c.bits;
        EXPECT_EQ(wav.frame_rate, 8000U) << c.bits;
        // Four samples make 4 frames in mono but 2 in stereo.
        EXPECT_EQ(wav.frame_count, 4U / c.channels) << c.bits;
        EXPECT_EQ(wav.frames, data) << c.bits;
    }
}

TEST(WavReading, SkipsOtherChunksWithTheirPadByteAndFollowsTheDeclaredSize) {
    // "LIST" holds 3 bytes and is followed by a pad byte; a reader that misses it looks for the
    // next chunk one byte too early. The data chunk declares 20 bytes, which is 10 mono frames of
    // 2 bytes, although just three samples are there. The count follows the declaration and the
    // frames hold what exists.
    const WavAudio wav = read_wav(wav_file({.data = samples(2, {7, 8, 9}),
                                            .declared_data_bytes = 20,
                                            .extra_chunks = {{"LIST", QByteArray("odd")}, {"junk", QByteArray(4, 'x')}}}));
    EXPECT_EQ(wav.frame_count, 10U);
    EXPECT_EQ(wav.frames, samples(2, {7, 8, 9}));
}

TEST(WavReading, RefusesWhatIsNoIntegerPcmWav) {
    const QByteArray good = wav_file({.data = samples(2, {1})});
    QByteArray not_riff = good;
    not_riff.replace(0, 4, "RIFX");
    QByteArray not_wave = good;
    not_wave.replace(8, 4, "AVI ");
    // Built by hand because the data chunk has to come before the format chunk, when the sample
    // width is not yet known.
    QByteArray data_first("RIFF");
    test_support::append_le(data_first, 100, 4);
    data_first.append("WAVE");
    data_first.append(test_support::chunk("data", samples(2, {1})));
    data_first.append(test_support::format_chunk({}));

    // The two cut files rely on the plain layout: 12 bytes of RIFF header and 24 of format chunk
    // make 36, so left(36) ends just before the data chunk, and left(30) ends inside the format
    // fields.
    const std::vector<std::pair<std::string, QByteArray>> cases{
        {"empty", QByteArray()},
        {"not RIFF", not_riff},
        {"not WAVE", not_wave},
        {"float", wav_file({.format_tag = 3, .bits = 32, .data = samples(4, {1})})},
        {"extensible float", wav_file({.format_tag = 3, .extensible = true, .bits = 32, .data = samples(4, {1})})},
        {"no channels", wav_file({.channels = 0, .data = samples(2, {1})})},
        {"no width", wav_file({.bits = 0, .data = samples(2, {1})})},
        {"data before format", data_first},
        {"no data chunk", good.left(36)},
        {"cut inside the format chunk", good.left(30)},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_THROW(read_wav(bytes), WavFormatError) << name;
        EXPECT_EQ(wav_duration_ms(bytes), 0) << name;
    }
}

TEST(WavDuration, IsTheDeclaredLengthInWholeMilliseconds) {
    struct Case {
        int frames;
        std::uint32_t rate;
        std::optional<std::uint32_t> declared;
        int expected;
    };
    // One frame at 3 per second is 333.3 ms and is cut to 333. A declared size of 2000 bytes is
    // 1000 frames, so 1000 ms, even with 10 frames present. A rate of 0 gives 0 instead of a
    // division by zero.
    for (const Case& c : {Case{22050, 22050, {}, 1000}, Case{1, 3, {}, 333}, Case{0, 8000, {}, 0},
                          Case{10, 1000, 2000, 1000}, Case{10, 0, {}, 0}}) {
        const auto wav = wav_file({.frame_rate = c.rate, .data = QByteArray(c.frames * 2, '\0'), .declared_data_bytes = c.declared});
        EXPECT_EQ(wav_duration_ms(wav), c.expected) << c.frames << " frames at " << c.rate;
    }
}

TEST(WavVolume, FullVolumeHandsTheInputBackUnread) {
    const LogCapture log;
    const QByteArray not_a_wav("no audio here");
    // The input is no WAV, so getting it back without a warning shows that it was not parsed. NaN
    // counts as full volume here.
    for (const double volume : {1.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(scale_wav_volume(not_a_wav, volume), not_a_wav) << volume;
    }
    EXPECT_TRUE(log.records().empty());
}

TEST(WavVolume, ScalesEverySampleAroundItsZeroLevel) {
    struct Case {
        int bits;
        int channels;
        double volume;
        std::vector<std::int64_t> in;
        std::vector<std::int64_t> out;
    };
    // 8-bit samples are unsigned with silence at 128, so 200 at half volume is 128 + 72 / 2 = 164.
    // Fractions are dropped: 32767 becomes 16383. A negative volume counts as 0, which leaves 128
    // and not 0 in the 8-bit case.
    const std::vector<Case> cases{
        {16, 1, 0.5, {1000, -1000, 0}, {500, -500, 0}},
        {8, 1, 0.5, {200, 128, 0}, {164, 128, 64}},
        {16, 2, 0.5, {400, -400, 32767, -32768}, {200, -200, 16383, -16384}},
        {24, 1, 0.5, {8388607, -8388608}, {4194303, -4194304}},
        {32, 1, 0.25, {2147483647, -2147483648LL}, {536870911, -536870912}},
        {16, 1, 0.0, {1000, -1000}, {0, 0}},
        {8, 1, -2.0, {255, 0}, {128, 128}},
    };
    for (const Case& c : cases) {
        const int width = c.bits / 8;
        const QByteArray scaled = scale_wav_volume(
            wav_file({.channels = c.channels, .bits = c.bits, .frame_rate = 11025, .data = samples(width, c.in)}), c.volume);
        EXPECT_EQ(scaled, wav_file({.channels = c.channels, .bits = c.bits, .frame_rate = 11025, .data = samples(width, c.out)}))
            << c.bits << " bits at " << c.volume;
    }
}

TEST(WavVolume, WritesPlainPcmWithoutTheOtherChunks) {
    const auto input = wav_file({.extensible = true,
                                 .channels = 2,
                                 .data = samples(2, {100, 200}),
                                 .extra_chunks = {{"LIST", QByteArray("x")}}});
    const auto scaled = scale_wav_volume(input, 0.5);
    EXPECT_EQ(scaled, wav_file({.channels = 2, .data = samples(2, {50, 100})}));
    // A plain header takes 44 bytes and two 2-byte samples take 4; the extensible fields and the
    // extra chunk are gone.
    EXPECT_EQ(scaled.size(), 44 + 4);
}

TEST(WavVolume, WhatCannotBeScaledPlaysAtItsOwnVolumeWithAWarning) {
    const std::vector<std::pair<std::string, QByteArray>> cases{
        {"no WAV", QByteArray("RIFF....")},
        {"float", wav_file({.format_tag = 3, .bits = 32, .data = samples(4, {1})})},
        {"frame rate 0", wav_file({.frame_rate = 0, .data = samples(2, {1})})},
        {"samples wider than 4 bytes", wav_file({.bits = 64, .data = samples(8, {1})})},
    };
    for (const auto& [name, bytes] : cases) {
        // A new capture for each case, so that a warning from the case before cannot satisfy the
        // check.
        const LogCapture log;
        EXPECT_EQ(scale_wav_volume(bytes, 0.5), bytes) << name;
        EXPECT_TRUE(logged(log, SCALE_WARNING)) << name;
    }
}

}  // namespace
}  // namespace cantaro::qt

/*
 * Verifies the metronome's generated click sound from the inside out: the waveform, the sample
 * block, the RIFF pieces, the finished SoundFont bytes, the file on disk and finally playback in
 * FluidSynth. Sizes and offsets are written out as numbers, so a change to the waveform length or
 * a record shifts many of them together. The file tests point the temporary directory at a fresh
 * one and check where the sound is stored, when it is rewritten and which directories are refused.
 * The playback fixture builds on theirs and loads the same file into a real synthesizer.
 */
#include "audio/metronome_sound.hpp"

#include "audio/metronome.hpp"
#include "audio/metronome_synth.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/scoped_environment.hpp"

#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace cantaro::audio {
namespace {

namespace fs = std::filesystem;

// The 10410 bytes announced in the RIFF header plus the 8 bytes of that header.
constexpr std::size_t SOUNDFONT_SIZE = 10418;
// The sample chunk starts at 100, and its name and size take 8 bytes.
constexpr std::size_t SAMPLE_DATA_OFFSET = 108;

// Reads four bytes, lowest first, as RIFF stores them. The offset must leave four bytes in the
// string.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Going through unsigned char stops sign extension: 10410 is stored as AA 28 00 00, and a
        // negative AA would set all the higher bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// Takes values from 0 to 255, zeros included, which a plain string literal would end at.
std::string bytes_of(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// The click formula written out independently, for spot checks.
double expected_point(double frequency, double amplitude, int index) {
    const double seconds = index / 44100.0;
    // The attack rises in a straight line for 0.0008 s, about 35.3 points, and then stays at 1
    // while the exponential decay shapes the rest.
    const double envelope = std::min(1.0, seconds / 0.0008) * std::exp(-seconds * 72.0);
    // Dividing by 1.42, the sum of the two weights 1 and 0.42, keeps the mix within -1 and 1.
    const double value = (std::sin(2.0 * std::numbers::pi * frequency * seconds) +
                          0.42 * std::sin(2.0 * std::numbers::pi * frequency * 1.73 * seconds)) /
                         1.42;
    // Rounds halves to the even number in the default rounding mode.
    return std::nearbyint(32767.0 * amplitude * envelope * value);
}

// Both lengths fall exactly on a half: 0.045 * 44100 = 1984.5 and 0.065 * 44100 = 2866.5. Rounding
// halves up would give 1985 and 2867 and shift every later offset in the file.
TEST(ClickWaveform, TiesToEvenGiveTheClickLengths) {
    EXPECT_EQ(_click(2100.0, 0.045, 0.72).size(), 1984U);
    EXPECT_EQ(_click(1450.0, 0.065, 1.0).size(), 2866U);
}

TEST(ClickWaveform, FollowsTheFormulaThroughTheAttack) {
    for (const auto& [frequency, duration, amplitude] :
         {std::tuple{2100.0, 0.045, 0.72}, std::tuple{1450.0, 0.065, 1.0}}) {
        const auto points = _click(frequency, duration, amplitude);
        EXPECT_EQ(points.front(), 0);
        // Points 35 and 36 lie on either side of the attack's end, at 0.00079 s and 0.00082 s, so
        // a wrong ramp shows up here. The last point checks the tail of the decay.
        for (const int index : {1, 35, 36, 500, static_cast<int>(points.size()) - 1}) {
            EXPECT_EQ(points[static_cast<std::size_t>(index)], expected_point(frequency, amplitude, index))
                << frequency << " Hz, point " << index;
        }
        const auto loudest = std::max_element(points.begin(), points.end(),
                                              [](auto a, auto b) { return std::abs(a) < std::abs(b); });
        EXPECT_LE(std::abs(*loudest), 32767);
        // Guards against a click that follows the formula but is far too quiet.
        EXPECT_GT(std::abs(*loudest), 10000);
    }
}

TEST(ClickWaveform, SampleBlockHoldsBothClicksWithSilentGuards) {
    const ClickSampleBlock block = _click_sample_block();
    // The regular click's 1984 points, 46 zeros, the accent's 2866 points and 46 more zeros make
    // 4942. The end positions are exclusive, so 1984 is already the first silent point.
    ASSERT_EQ(block.sample_data.size(), 4942U);
    EXPECT_EQ(block.regular_start, 0U);
    EXPECT_EQ(block.regular_end, 1984U);
    EXPECT_EQ(block.accent_start, 2030U);
    EXPECT_EQ(block.accent_end, 4896U);
    const auto& data = block.sample_data;
    EXPECT_TRUE(std::all_of(data.begin() + 1984, data.begin() + 2030, [](auto v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(data.begin() + 4896, data.end(), [](auto v) { return v == 0; }));
    // The last point of each click is not zero, which pins the end to the click itself and not to
    // somewhere in the silence.
    EXPECT_NE(data[1983], 0);
    EXPECT_NE(data[4895], 0);
    const auto accent = _click(1450.0, 0.065, 1.0);
    EXPECT_TRUE(std::equal(accent.begin(), accent.end(), data.begin() + 2030));
}

TEST(SoundFontPieces, ChunkPadsOddData) {
    const std::string chunk = _chunk("abcd", "xyz");
    ASSERT_EQ(chunk.size(), 12U);
    EXPECT_EQ(chunk.substr(0, 4), "abcd");
    // The size field counts the data without the padding: it says 3, while 4 bytes are stored to
    // keep the next chunk at an even offset.
    EXPECT_EQ(u32_at(chunk, 4), 3U);
    EXPECT_EQ(chunk.substr(8), std::string("xyz\0", 4));
    EXPECT_EQ(_chunk("abcd", "xy").size(), 10U);
}

TEST(SoundFontPieces, ListWrapsItsKindAndChunks) {
    const std::string list = _list("INFO", {_chunk("aaaa", "12"), _chunk("bbbb", "34")});
    EXPECT_EQ(list.substr(0, 4), "LIST");
    // Four bytes for the kind plus two chunks of 8 + 2 bytes each.
    EXPECT_EQ(u32_at(list, 4), 24U);
    EXPECT_EQ(list.substr(8, 4), "INFO");
    EXPECT_EQ(list.substr(12, 4), "aaaa");
}

TEST(SoundFontPieces, NamesAreTwentyBytes) {
    EXPECT_EQ(_name("EOP"), std::string("EOP") + std::string(17, '\0'));
    // A name that is too long is cut at 20 bytes and has no closing zero.
    EXPECT_EQ(_name("abcdefghijklmnopqrstuvwxy"), "abcdefghijklmnopqrst");
    EXPECT_EQ(_name("").size(), 20U);
}

TEST(SoundFontPieces, GeneratorsStoreTheLow16Bits) {
    // Two bytes for the number and two for the amount, low byte first. As 16 bits, -12000 is 65536
    // - 12000 = 53536, or 0xD120, stored as 20 D1.
    EXPECT_EQ(_generator(38, -12000), bytes_of({0x26, 0x00, 0x20, 0xD1}));
    EXPECT_EQ(_generator(0), std::string(4, '\0'));
    EXPECT_EQ(_generator(58, 62), bytes_of({0x3A, 0x00, 0x3E, 0x00}));
}

class GeneratedSoundFont : public ::testing::Test {
protected:
    // Each test gets a new fixture object, so the SoundFont is built afresh for every one.
    const std::string bytes = _build_soundfont();
};

TEST_F(GeneratedSoundFont, HasTheExactSizeAndIsReproducible) {
    EXPECT_EQ(bytes.size(), SOUNDFONT_SIZE);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 10410U);
    EXPECT_EQ(bytes.substr(8, 4), "sfbk");
    EXPECT_EQ(_build_soundfont(), bytes);
}

TEST_F(GeneratedSoundFont, ChunksSitAtTheirOffsets) {
    // For a LIST chunk the type is checked too; other chunks leave it empty.
    struct Expected {
        std::size_t offset;
        std::string id;
        std::uint32_t size;
        std::string list_type;
    };
    // Each offset follows from the one before: ifil at 24 has an 8-byte header and 4 bytes of
    // data, so isng starts at 36. The sample chunk holds 4942 points of 2 bytes, 9884 in all, and
    // its list adds 12 for the type and the inner header. The last list ends at 9992 + 8 + 418 =
    // 10418, the file size.
    const std::vector<Expected> layout{
        {12, "LIST", 68, "INFO"}, {24, "ifil", 4, ""},     {36, "isng", 8, ""},    {52, "INAM", 28, ""},
        {88, "LIST", 9896, "sdta"}, {100, "smpl", 9884, ""}, {9992, "LIST", 418, "pdta"}, {10004, "phdr", 76, ""},
        {10088, "pbag", 8, ""},   {10104, "pmod", 10, ""},  {10122, "pgen", 8, ""}, {10138, "inst", 44, ""},
        {10190, "ibag", 12, ""},  {10210, "imod", 10, ""},  {10228, "igen", 36, ""}, {10272, "shdr", 138, ""}};
    for (const auto& chunk : layout) {
        EXPECT_EQ(bytes.substr(chunk.offset, 4), chunk.id) << chunk.offset;
        EXPECT_EQ(u32_at(bytes, chunk.offset + 4), chunk.size) << chunk.id;
        if (!chunk.list_type.empty()) {
            EXPECT_EQ(bytes.substr(chunk.offset + 8, 4), chunk.list_type);
        }
    }
    // The two halves of the ifil data, major and minor format version: 2 and 1.
    EXPECT_EQ(u16_at(bytes, 32), 2U);
    EXPECT_EQ(u16_at(bytes, 34), 1U);
    EXPECT_EQ(bytes.substr(44, 8), std::string("EMU8000\0", 8));
    // The text has 26 characters; two zeros fill it to 28. The length is passed explicitly because
    // the literal contains zeros.
    EXPECT_EQ(bytes.substr(60, 28), std::string("Generated metronome clicks\0\0", 28));
}

TEST_F(GeneratedSoundFont, SamplePointsStartAtByte108) {
    const ClickSampleBlock block = _click_sample_block();
    // Point 1000 lies in the regular click, 2030 is where the accent starts and 3000 lies inside
    // it.
    for (const std::size_t point : {std::size_t{1}, std::size_t{1000}, std::size_t{2030}, std::size_t{3000}}) {
        // The cast back to a signed 16-bit value restores negative points.
        EXPECT_EQ(static_cast<std::int16_t>(u16_at(bytes, SAMPLE_DATA_OFFSET + 2 * point)), block.sample_data[point]);
    }
    EXPECT_EQ(SAMPLE_DATA_OFFSET + 2 * 2030, 4168U);
}

TEST_F(GeneratedSoundFont, PresetAndInstrumentRecords) {
    // Preset records are 38 bytes long, so with data from 10012 the second and closing one starts
    // at 10050.
    EXPECT_EQ(bytes.substr(10012, 20), _name("Generated Click"));
    EXPECT_EQ(bytes.substr(10050, 20), _name("EOP"));
    EXPECT_EQ(u16_at(bytes, 10050 + 24), 1U);  // terminal preset's first bag
    EXPECT_EQ(bytes.substr(10096, 8), bytes_of({0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(bytes.substr(10112, 10), std::string(10, '\0'));
    EXPECT_EQ(bytes.substr(10130, 8), bytes_of({41, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes.substr(10146, 22), _name("Generated Click") + bytes_of({0, 0}));
    EXPECT_EQ(bytes.substr(10168, 22), _name("EOI") + bytes_of({2, 0}));
    // Each record opens with the index of its first generator: 0 for the first zone, 4 for the
    // second and 8 for the closing record. This has to agree with the list below, where each zone
    // has four entries.
    EXPECT_EQ(bytes.substr(10198, 12), bytes_of({0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0}));
    // 15420 is 60 * 256 + 60 and 15934 is 62 * 256 + 62, so each zone names one key as both ends
    // of its range. 53536 is -12000 cut to 16 bits. The entries (53, 0) and (53, 1) pick the
    // samples in the order of their headers.
    const std::vector<std::pair<int, int>> generators{{43, 15420}, {38, 53536}, {58, 60}, {53, 0}, {43, 15934},
                                                      {38, 53536}, {58, 62},    {53, 1},  {0, 0}};
    for (std::size_t i = 0; i < generators.size(); ++i) {
        EXPECT_EQ(u16_at(bytes, 10236 + 4 * i), generators[i].first) << i;
        EXPECT_EQ(u16_at(bytes, 10238 + 4 * i), generators[i].second) << i;
    }
}

TEST_F(GeneratedSoundFont, SampleHeaders) {
    struct Header {
        std::string name;
        std::uint32_t start, end, loop_start, loop_end;
        int key;
    };
    // Positions count points, not bytes, and match the sample block. Each loop ends 8 points
    // before its click does, and the closing record points at the end of all data, 4942.
    const std::vector<Header> headers{{"Regular click", 0, 1984, 0, 1976, 60},
                                      {"Accent click", 2030, 4896, 2030, 4888, 62},
                                      {"EOS", 4942, 4942, 4942, 4942, 0}};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // The 138 bytes of data hold three records of 46 bytes, starting after the chunk header at
        // 10272.
        const std::size_t at = 10280 + 46 * i;
        EXPECT_EQ(bytes.substr(at, 20), _name(headers[i].name));
        EXPECT_EQ(u32_at(bytes, at + 20), headers[i].start);
        EXPECT_EQ(u32_at(bytes, at + 24), headers[i].end);
        EXPECT_EQ(u32_at(bytes, at + 28), headers[i].loop_start);
        EXPECT_EQ(u32_at(bytes, at + 32), headers[i].loop_end);
        EXPECT_EQ(u32_at(bytes, at + 36), 44100U);
        EXPECT_EQ(static_cast<unsigned char>(bytes[at + 40]), headers[i].key);
        EXPECT_EQ(bytes.substr(at + 41, 5), bytes_of({0, 0, 0, 1, 0}));
    }
}

// Points the system temporary directory at a fresh directory for one test,
// with no runtime directory unless the test sets one.
class ClickSoundFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The system temporary directory has to be looked up before TMPDIR is changed below. The
        // string is not const because mkdtemp writes the chosen name over the X characters.
        std::string pattern = (fs::temp_directory_path() / "click-sound-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        environment_.set("TMPDIR", root_.string());
        environment_.unset("XDG_RUNTIME_DIR");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The user id in the name gives each user a directory of their own under a shared temporary
    // directory.
    fs::path private_directory() const { return root_ / ("cantaro-" + std::to_string(::geteuid())); }
    fs::path expected_path() const { return private_directory() / "cantaro-metronome-clicks-v1.sf2"; }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // Passes only if a ResourceError arrives whose text contains the reason; any other exception
    // leaves the helper and fails the test.
    static void expect_refused(const std::string& reason) {
        try {
            generated_soundfont_path();
            ADD_FAILURE() << "no error";
        } catch (const ResourceError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }

    fs::path root_;
    test_support::ScopedEnvironment environment_;
};

TEST_F(ClickSoundFile, CreatesAPrivateDirectoryAndTheFile) {
    const fs::path path = generated_soundfont_path();
    EXPECT_EQ(path, expected_path());
    EXPECT_EQ(read(path), _build_soundfont());
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link in its place would not pass for its
    // target.
    ASSERT_EQ(::lstat(private_directory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700U);
    EXPECT_EQ(status.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    // The file's mode must give nothing to the group or to others.
    EXPECT_EQ(status.st_mode & 077, 0U);
}

TEST_F(ClickSoundFile, LeavesAnIdenticalFileUntouched) {
    const fs::path path = generated_soundfont_path();
    // A day back, so that rewriting the file would visibly change its time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(path, old_time);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(generated_soundfont_path(), path);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(fs::last_write_time(path), old_time);
    // A new file moved into place would have another inode, even if it carried the old time.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ClickSoundFile, ReplacesAShortenedOrAlteredFileWhole) {
    const fs::path path = generated_soundfont_path();
    const std::string good = read(path);
    // One file that is too short, one of the right length with a wrong first byte, and one with
    // extra bytes at the end: neither a size check nor a comparison of the leading bytes alone
    // would catch all three.
    for (const std::string& damaged : {good.substr(0, 5000), std::string("x") + good.substr(1), good + "extra"}) {
        write(path, damaged);
        generated_soundfont_path();
        EXPECT_EQ(read(path), good);
    }
    // Nothing but the file remains beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(private_directory()), fs::directory_iterator{}), 1);
}

TEST_F(ClickSoundFile, ReplacesALinkInsteadOfWritingThroughIt) {
    fs::create_directory(private_directory(), root_);
    // Set explicitly, because a directory with access for others is refused before the link inside
    // it matters.
    fs::permissions(private_directory(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path victim = root_ / "victim";
    write(victim, "keep me");
    fs::create_symlink(victim, expected_path());
    generated_soundfont_path();
    EXPECT_FALSE(fs::is_symlink(expected_path()));
    EXPECT_EQ(read(expected_path()), _build_soundfont());
    EXPECT_EQ(read(victim), "keep me");
}

TEST_F(ClickSoundFile, RefusesADirectoryLink) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directory(elsewhere);
    // The target is private and belongs to this user, so the link is the only reason left to
    // refuse it.
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(elsewhere, private_directory());
    expect_refused("symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ClickSoundFile, RefusesAFileAtTheDirectoryName) {
    write(private_directory(), "");
    expect_refused("not a directory");
}

TEST_F(ClickSoundFile, RefusesADirectoryOpenToOthers) {
    fs::create_directory(private_directory());
    // Replaces the whole mode with 0703, so the result does not depend on the umask.
    fs::permissions(private_directory(), fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec,
                    fs::perm_options::replace);
    expect_refused("accessible to other users");
}

TEST_F(ClickSoundFile, APrivateRuntimeDirectoryIsPreferred) {
    const fs::path runtime = root_ / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    environment_.set("XDG_RUNTIME_DIR", runtime.string());

    // The file goes straight into the runtime directory, without the subdirectory named after the
    // user, and the fallback directory is not even created.
    EXPECT_EQ(generated_soundfont_path(), runtime / "cantaro-metronome-clicks-v1.sf2");
    EXPECT_EQ(read(runtime / "cantaro-metronome-clicks-v1.sf2"), _build_soundfont());
    EXPECT_FALSE(fs::exists(private_directory()));
}

TEST_F(ClickSoundFile, ARuntimeDirectoryThatIsNotPrivateIsPassedOver) {
    const fs::path shared = root_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    // A directory that others may read, a relative path and an empty value. Each one leads quietly
    // to the fallback directory, unlike an unsuitable fallback directory, which is an error.
    for (const std::string& value : {shared.string(), std::string("relative/run"), std::string()}) {
        environment_.set("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(generated_soundfont_path(), expected_path()) << value;
    }
    EXPECT_TRUE(fs::is_empty(shared));
}

TEST_F(ClickSoundFile, RefusesAnotherUsersDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Giving a directory to another user needs root.";
    }
    constexpr uid_t NOBODY = 65534;
    fs::create_directory(private_directory());
    // With mode 0700 the foreign owner is the only thing wrong with the directory.
    fs::permissions(private_directory(), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(private_directory().c_str(), NOBODY, NOBODY), 0);
    expect_refused("belongs to another user");
}

TEST_F(ClickSoundFile, ADirectoryAtTheFileNameIsAnOsError) {
    // The first call creates the private directory with the right mode, so only the entry at the
    // file name is unusual afterwards.
    generated_soundfont_path();
    fs::remove(expected_path());
    fs::create_directory(expected_path());
    EXPECT_THROW(generated_soundfont_path(), std::system_error);
    EXPECT_TRUE(fs::is_directory(expected_path()));
}

// The generated file in real FluidSynth: keys 60 and 62 sound, unlooped; 61 is silent.
class ClickSoundFontInFluidSynth : public ClickSoundFile {
protected:
    static constexpr int CHANNEL = 7;
    static constexpr double SILENCE = 1e-4;

    void SetUp() override {
        // Comes first because the font path requested below depends on the temporary directory set
        // there.
        ClickSoundFile::SetUp();
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", SAMPLE_RATE);
        // Reverb and chorus would ring on after a click and blur the point where it ends.
        fluid_settings_setint(settings_, "synth.reverb.active", 0);
        fluid_settings_setint(settings_, "synth.chorus.active", 0);
        synth_ = new_fluid_synth(settings_);
        ASSERT_NE(synth_, nullptr);
        // Gives the font's id, or a negative value if loading failed.
        sfid_ = fluid_synth_sfload(synth_, generated_soundfont_path().c_str(), 0);
        ASSERT_GE(sfid_, 0);
    }
    void TearDown() override {
        // The synthesizer goes before the settings it was created from, and the base class removes
        // the files last.
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
        ClickSoundFile::TearDown();
    }

    // Frames rendered after a note-on of `key`, left channel.
    std::vector<float> render(int key, int frames) {
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(static_cast<std::size_t>(frames));
        fluid_synth_noteon(synth_, CHANNEL, key, 100);
        // Writes each channel to its own buffer, from index 0 in steps of 1. Time in the
        // synthesizer advances by the rendered frames, so the next call continues where this one
        // stopped.
        fluid_synth_write_float(synth_, frames, left.data(), 0, 1, right.data(), 0, 1);
        fluid_synth_noteoff(synth_, CHANNEL, key);
        return left;
    }

    static std::optional<std::size_t> last_audible(const std::vector<float>& frames) {
        // The test comes before the decrement, so the unsigned index runs from the last frame down
        // to 0 without wrapping, and an empty list gives no result.
        for (std::size_t i = frames.size(); i-- > 0;) {
            if (std::abs(frames[i]) > SILENCE) {
                return i;
            }
        }
        return std::nullopt;
    }

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int sfid_ = -1;
};

TEST_F(ClickSoundFontInFluidSynth, RegularAndAccentKeysSoundAndOthersDoNot) {
    FluidMetronomeSynth output(synth_);
    Metronome metronome(output, CHANNEL, 60.0);
    // Selects the font on the channel that is rendered below. The metronome is then stopped, and
    // the notes are played directly on the synthesizer.
    metronome.select_generated_sound(sfid_);
    metronome.stop();

    constexpr int FRAMES = SAMPLE_RATE / 5;  // 200 ms: longer than either click
    const auto regular = last_audible(render(REGULAR_NOTE, FRAMES));
    // Key 61 lies between the two ranges. It is rendered after the regular click has died away, so
    // any sound here would be its own.
    const auto silent = last_audible(render(61, FRAMES));
    const auto accent = last_audible(render(ACCENT_NOTE, FRAMES));
    EXPECT_FALSE(silent.has_value());
    ASSERT_TRUE(regular.has_value());
    ASSERT_TRUE(accent.has_value());
    // Each plays once to its end: about 1984 and 2866 points, then nothing.
    EXPECT_GT(*regular, 1500U);
    // The upper limits rule out looping: a repeated sample would stay audible far beyond its own
    // length.
    EXPECT_LT(*regular, 2100U);
    EXPECT_GT(*accent, 2400U);
    EXPECT_LT(*accent, 3000U);
}

}  // namespace
}  // namespace cantaro::audio

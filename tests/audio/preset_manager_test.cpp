/*
 * Checks how presets are listed, chosen and stepped through, using small SoundFont files built
 * from preset headers and a synth that records its calls as text. Construction has a fixed order
 * that the tests rely on: read the preset list from the file, reject an empty list, load the file
 * into the synth, then select a preset. A failure at one step must therefore leave no trace of the
 * later ones. The last two tests repeat the load with the real FluidSynth engine.
 */
#include "audio/preset_manager.hpp"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include "audio/fluidsynth_engine.hpp"
#include "foundation/log_capture.hpp"
#include "preset_soundfont_bytes.hpp"
#include "synth_recording_fake.hpp"

namespace cantaro::audio {
namespace {

using test_support::RawPresetHeader;
using test_support::RecordingSynthesizer;
using test_support::soundfont_bytes;
using test_support::soundfont_with_phdr;
using test_support::TemporaryDirectory;

constexpr const char* GM_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

bool logged(const cantaro::test_support::LogCapture& capture, const std::string& text) {
    const auto records = capture.records();
    return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.message == text; });
}

std::string error_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    // A missing exception becomes ordinary text, so it shows up as a readable mismatch in the
    // caller's comparison.
    return "no error";
}

class PresetManagerTest : public ::testing::Test {
protected:
    std::string write(const std::vector<RawPresetHeader>& headers) {
        return directory.write("instrument.sf2", soundfont_bytes(headers));
    }

    TemporaryDirectory directory;
    RecordingSynthesizer synth;
};

// The raw headers give name, program, bank, whereas Preset holds bank, program, name, so
// {"Strings", 48, 8} is listed as {8, 48, "Strings"}. Bank 0 with program 0 marks the piano; of
// the two such entries the earlier one, index 1, is chosen.
TEST_F(PresetManagerTest, ListsPresetsInFileOrderAndSelectsTheFirstPianoOnChannelZero) {
    const std::string path = write({{"Strings", 48, 8}, {"Piano", 0, 0}, {"Piano copy", 0, 0}});
    cantaro::test_support::LogCapture capture;

    const PresetManager manager(synth, path);

    EXPECT_EQ(manager.presets(), (std::vector<Preset>{{8, 48, "Strings"}, {0, 0, "Piano"}, {0, 0, "Piano copy"}}));
    EXPECT_EQ(manager.preset_index(), 1);
    EXPECT_EQ(manager.sfid(), 1);
    // The numbers after program_select are channel, SoundFont id, bank and program.
    EXPECT_EQ(synth.calls(), (std::vector<std::string>{"sfload " + path + " false", "program_select 0 1 0 0"}));
    EXPECT_TRUE(logged(capture, "Loaded 3 presets from " + path));
    EXPECT_TRUE(logged(capture, "Selected preset 1: Piano"));
    // One record for the load and one for the selection: the first preset must not be selected on
    // the way to the piano.
    EXPECT_EQ(capture.records().size(), 2U) << "one selection only";
}

// "Bright" is in bank 0 but has program 1, so it does not count as the piano, and index 0 is taken
// although its bank is 8.
TEST_F(PresetManagerTest, WithoutAPianoTheFirstListedPresetIsSelected) {
    const std::string path = write({{"Strings", 48, 8}, {"Bright", 1, 0}});

    const PresetManager manager(synth, path);

    EXPECT_EQ(manager.preset_index(), 0);
    EXPECT_EQ(manager.selected_preset().name, "Strings");
    EXPECT_EQ(synth.calls(), (std::vector<std::string>{"sfload " + path + " false", "program_select 0 1 8 48"}));
}

TEST_F(PresetManagerTest, DecodesFullLengthAndLatin1Names) {
    // Twenty characters fill the name field of a preset header completely, leaving no terminating
    // zero, so decoding has to stop at the field's end.
    const std::string full = "ABCDEFGHIJKLMNOPQRST";
    const PresetManager manager(synth, write({{full, 1, 0}, {"Fl\xFCgel", 2, 128}}));

    EXPECT_EQ(manager.presets()[0].name, full);
    // The single Latin-1 byte FC must come out as the two-byte UTF-8 form of the same letter.
    EXPECT_EQ(manager.presets()[1].name, "Fl\u00FCgel");
    EXPECT_EQ(manager.presets()[1].bank, 128);
}

TEST_F(PresetManagerTest, OnlyTheTerminalRecordMeansNoUsablePresets) {
    const std::string path = write({});
    cantaro::test_support::LogCapture capture;

    EXPECT_EQ(error_message([&] { PresetManager(synth, path); }), "SoundFont contains no usable presets: " + path);
    EXPECT_TRUE(logged(capture, "Loaded 0 presets from " + path));
    // The empty list is rejected before the synth is asked to load anything.
    EXPECT_TRUE(synth.calls().empty());
}

TEST_F(PresetManagerTest, RefusedLoadFailsAfterTheListWasRead) {
    const std::string path = write({{"Piano", 0, 0}});
    synth.next_sfid = -1;
    cantaro::test_support::LogCapture capture;

    EXPECT_EQ(error_message([&] { PresetManager(synth, path); }), "FluidSynth could not load SoundFont: " + path);
    // The count is logged although the load fails, which shows that the list is read from the file
    // first.
    EXPECT_TRUE(logged(capture, "Loaded 1 presets from " + path));
}

TEST_F(PresetManagerTest, UnreadableFilesKeepTheCause) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::string one_record = test_support::phdr_body({{"Piano", 0, 0}});
    // Each entry breaks the file in a different way. For "record size" one extra byte means the
    // header data no longer divides into whole records; for "riff larger than file" the cut to 60
    // bytes leaves the outer chunk announcing more data than there is.
    const std::vector<Case> cases = {
        {"not riff", "MThd this is a MIDI file, not a SoundFont"},
        {"too short", "RIF"},
        {"record size", soundfont_with_phdr(one_record + "x")},
        {"no pdta", test_support::riff_chunk("RIFF", "sfbk" + test_support::riff_chunk("LIST", "INFO"))},
        {"chunk larger than list",
         test_support::riff_chunk("RIFF", "sfbk" + test_support::riff_chunk("LIST", "pdta") + "phdr\xFF\xFF\xFF\x7F")},
        {"riff larger than file", soundfont_bytes({{"Piano", 0, 0}}).substr(0, 60)},
    };
    for (const auto& c : cases) {
        const std::string path = directory.write("damaged.sf2", c.bytes);
        try {
            PresetManager manager(synth, path);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const PresetError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Could not read SoundFont " + path + ": ")) << c.label;
            // rethrow_if_nested() throws only if a cause is attached, so this proves that the
            // original error was kept.
            EXPECT_THROW(std::rethrow_if_nested(error), std::exception) << c.label;
        }
    }
    EXPECT_TRUE(synth.calls().empty());
}

TEST_F(PresetManagerTest, EmptyOrMissingPathIsAReadError) {
    // A file that cannot be opened is reported with the same prefix as a damaged one.
    for (const std::string& path : {std::string(), (directory.path() / "missing.sf2").string()}) {
        EXPECT_TRUE(error_message([&] { PresetManager(synth, path); }).starts_with("Could not read SoundFont " + path + ": "));
    }
}

TEST_F(PresetManagerTest, SteppingStopsAtBothEnds) {
    PresetManager manager(synth, write({{"A", 0, 0}, {"B", 1, 0}}));
    // Created after the manager, so the records of the initial load and selection are not counted
    // below.
    cantaro::test_support::LogCapture capture;
    synth.clear();

    manager.next_preset();
    manager.next_preset();
    EXPECT_EQ(manager.preset_index(), 1);
    manager.previous_preset();
    manager.previous_preset();

    EXPECT_EQ(manager.preset_index(), 0);
    // The index goes 1, 1, 0, 0. A step beyond either end keeps the index but still selects that
    // preset again, which gives four calls and four log records.
    EXPECT_EQ(synth.calls(), (std::vector<std::string>{"program_select 0 1 0 1", "program_select 0 1 0 1",
                                                       "program_select 0 1 0 0", "program_select 0 1 0 0"}));
    EXPECT_EQ(capture.records().size(), 4U);
}

TEST_F(PresetManagerTest, InvalidIndexChangesNothing) {
    PresetManager manager(synth, write({{"A", 0, 0}, {"B", 1, 0}}));
    manager.change_preset(1);
    synth.clear();

    // 2 is one past the last preset. Index 1 is selected beforehand, so a fall back to 0 would
    // show in the index, and clamping 2 to 1 would show as a recorded call.
    for (const int index : {2, -1}) {
        EXPECT_EQ(error_message([&] { manager.change_preset(index); }), fmt::format("Invalid preset index: {}", index));
    }
    EXPECT_EQ(manager.preset_index(), 1);
    EXPECT_TRUE(synth.calls().empty());
}

TEST(PresetManagerFluidSynth, LoadsTheGeneralMidiBankAndProgramsItsPianoOnChannelZero) {
    if (!std::filesystem::exists(GM_SOUNDFONT)) {
        GTEST_SKIP() << "General MIDI SoundFont not installed";
    }
    FluidSynthEngine engine(1.0);
    PresetManager manager(engine, GM_SOUNDFONT);

    ASSERT_FALSE(manager.presets().empty());
    EXPECT_GE(manager.sfid(), 0);
    int sfid = -1;
    int bank = -1;
    int program = -1;
    // Asks FluidSynth itself what channel 0 holds, so the result does not depend on the manager's
    // own record of its selection.
    ASSERT_EQ(fluid_synth_get_program(engine.native_handle(), 0, &sfid, &bank, &program), FLUID_OK);
    EXPECT_EQ(std::tuple(sfid, bank, program), std::tuple(manager.sfid(), 0, 0));
    EXPECT_EQ(manager.selected_preset().name, "Yamaha Grand Piano");
}

// The manager's reader needs only the preset headers, but FluidSynth has to load the font itself,
// so its refusal must surface as the load error and not as a read error.
TEST(PresetManagerFluidSynth, FileAcceptedByTheReaderButRefusedByFluidSynth) {
    TemporaryDirectory directory;
    const std::string path = directory.write("headers-only.sf2", soundfont_bytes({{"Piano", 0, 0}}));
    FluidSynthEngine engine(1.0);

    EXPECT_EQ(error_message([&] { PresetManager(engine, path); }), "FluidSynth could not load SoundFont: " + path);
}

}  // namespace
}  // namespace cantaro::audio

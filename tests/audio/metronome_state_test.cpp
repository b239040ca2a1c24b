/*
 * Exercises the metronome's argument checks, beat-length arithmetic and lasting state by moving a
 * manual clock by hand and reading back the note-ons that a recording synth collected. Most tests
 * use the shared fixture and run in the same order: change a setting, start, advance the clock,
 * then compare time and key of the clicks. The construction tests build their own clock and
 * metronome, because the fixture already holds a constructed one. Rejected calls are checked twice
 * over, by the error and by the state or silence that follows it.
 */
#include "metronome_test_fixture.hpp"

#include "foundation/exceptions.hpp"

#include <limits>
#include <string>

namespace cantaro::audio::testing {
namespace {

// Only ValidationError is caught, so any other exception type leaves the helper and fails the test
// in GoogleTest. The text must match exactly, which lets a caller tell which of several checks
// fired.
void expect_validation_error(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.message(), message);
    }
}

const std::string TEMPO_MESSAGE = "Metronome tempo must be greater than zero.";
const std::string METER_MESSAGE = "Metronome time signature must contain positive values.";
const std::string SPEED_MESSAGE = "Metronome speed must be greater than zero.";
const std::string COUNT_IN_MESSAGE = "Metronome count-in must contain at least one beat.";

// Speed scales the reported tempo as well as the beat: 72 at half speed reads back as 36, and the
// beat doubles from 60/72 to 120/72 seconds.
TEST(MetronomeConstruction, TakesTheTempoAndMeter) {
    ManualSchedulerClock clock;
    RecordingMetronomeSynth synth{clock};
    Metronome metronome(synth, CLICK_CHANNEL, 72.0, {}, clock);
    EXPECT_DOUBLE_EQ(metronome.bpm(), 72.0);
    EXPECT_NEAR(metronome.beat_duration(), 60.0 / 72.0, TIME_NEAR);
    metronome.set_speed(0.5);
    EXPECT_DOUBLE_EQ(metronome.bpm(), 36.0);
    EXPECT_NEAR(metronome.beat_duration(), 2 * 60.0 / 72.0, TIME_NEAR);
}

TEST(MetronomeConstruction, AnInvalidTempoStartsNoThread) {
    ManualSchedulerClock clock;
    RecordingMetronomeSynth synth{clock};
    expect_validation_error([&] { Metronome metronome(synth, CLICK_CHANNEL, 0.0, {}, clock); }, TEMPO_MESSAGE);
    expect_validation_error([&] { Metronome metronome(synth, CLICK_CHANNEL, 60.0, {4, 0}, clock); }, METER_MESSAGE);
    // The clock must not have seen a scheduler after either throw, so both arguments have to be
    // checked before the constructor starts one.
    EXPECT_FALSE(clock.scheduler_seen());
}

// The expected seconds follow 60 / bpm * 4 / beat unit / speed, since bpm counts quarter notes.
// The number of beats per measure has no influence.
struct BeatDurationCase {
    double bpm;
    TimeSignature meter;
    double speed;
    double seconds;
};

class MetronomeBeatDuration : public MetronomeTest, public ::testing::WithParamInterface<BeatDurationCase> {};

TEST_P(MetronomeBeatDuration, FollowsTempoMeterAndSpeed) {
    metronome.set_tempo(GetParam().bpm, GetParam().meter);
    metronome.set_speed(GetParam().speed);
    EXPECT_NEAR(metronome.beat_duration(), GetParam().seconds, TIME_NEAR);
}

// Worked example: at 120 a quarter lasts 0.5 s, so the eighth of 6/8 lasts 0.25 s, and half speed
// brings it back to 0.5 s. In 2/2 at 100 the beat is a half note, 2 * 0.6 = 1.2 s.
INSTANTIATE_TEST_SUITE_P(Meters, MetronomeBeatDuration,
                         ::testing::Values(BeatDurationCase{60.0, {4, 4}, 1.0, 1.0},
                                           BeatDurationCase{120.0, {6, 8}, 1.0, 0.25},
                                           BeatDurationCase{120.0, {6, 8}, 0.5, 0.5},
                                           BeatDurationCase{100.0, {2, 2}, 1.0, 1.2},
                                           BeatDurationCase{60.0, {4, 4}, 2.0, 0.5}));

TEST_F(MetronomeTest, RejectsInvalidTempoMeterAndSpeedWithoutChangingAnything) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Tempo and meter are both invalid here, and the tempo message is expected, which fixes the
    // order of the checks.
    expect_validation_error([&] { metronome.set_tempo(0.0, {0, 4}); }, TEMPO_MESSAGE);
    expect_validation_error([&] { metronome.set_tempo(-5.0); }, TEMPO_MESSAGE);
    // NaN compares false with everything, so a check written as "bpm <= 0" would let it through.
    expect_validation_error([&] { metronome.set_tempo(nan); }, TEMPO_MESSAGE);
    expect_validation_error([&] { metronome.set_tempo(100.0, {4, 0}); }, METER_MESSAGE);
    expect_validation_error([&] { metronome.set_tempo(100.0, {-3, 4}); }, METER_MESSAGE);
    expect_validation_error([&] { metronome.set_speed(0.0); }, SPEED_MESSAGE);
    expect_validation_error([&] { metronome.set_speed(-1.0); }, SPEED_MESSAGE);
    expect_validation_error([&] { metronome.set_speed(nan); }, SPEED_MESSAGE);
    // The calls with tempo 100 failed on their meter alone, so a bpm still at 60 shows that a
    // valid tempo is not stored before the meter has passed.
    EXPECT_DOUBLE_EQ(metronome.bpm(), 60.0);
    EXPECT_DOUBLE_EQ(metronome.beat_duration(), 1.0);
}

TEST_F(MetronomeTest, RejectsAnEmptyCountInAndNonFinitePositions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int beats : {0, -2}) {
        expect_validation_error([&] { metronome.start_count_in(beats, 0.0, [] {}); }, COUNT_IN_MESSAGE);
    }
    EXPECT_THROW(metronome.start_count_in(2, nan, [] {}), ValidationError);
    EXPECT_THROW(metronome.start_recording(nan), ValidationError);
    EXPECT_THROW(metronome.synchronize(std::numeric_limits<double>::infinity()), ValidationError);
    // Five seconds would hold several beats at 60, so an empty note list proves that none of the
    // rejected calls left the metronome running.
    clock.advance_to(5.0);
    EXPECT_TRUE(synth.notes().empty());
}

TEST(MetronomeTimeSignature, IsARecord) {
    const TimeSignature meter{6, 8};
    // The source meter is const, so each with_ function must return a changed copy and carry the
    // other field over.
    EXPECT_EQ(meter.with_beats_per_measure(3), (TimeSignature{3, 8}));
    EXPECT_EQ(meter.with_beat_unit(4), (TimeSignature{6, 4}));
    EXPECT_EQ(std::hash<TimeSignature>{}(meter), std::hash<TimeSignature>{}(TimeSignature{6, 8}));
    EXPECT_EQ(TimeSignature{}, (TimeSignature{4, 4}));
}

TEST_F(MetronomeTest, SelectsTheGeneratedSoundWhateverTheSynthAnswers) {
    synth.status = -1;
    metronome.select_generated_sound(3);
    // An answer of -1 must neither throw nor lead to a second attempt, hence exactly one recorded
    // selection.
    ASSERT_EQ(synth.selections().size(), 1U);
    EXPECT_EQ(synth.selections().front(), (ProgramSelection{CLICK_CHANNEL, 3, 0, 0}));
}

// A quarter at 120 lasts 0.5 s and half speed makes it 1 s. The first run clicks at 0.0 and is
// stopped before its second beat; the restart at 0.5 begins a new measure, whose three beats put
// the next accent at 3.5.
TEST_F(MetronomeTest, ChangesStayInForceAcrossStopsAndStarts) {
    metronome.set_tempo(120.0, {3, 4});
    metronome.set_speed(0.5);
    metronome.start_recording();
    clock.advance_to(0.5);
    metronome.stop_recording();
    metronome.start_recording();
    clock.advance_to(3.5);
    expect_clicks({{0.0, A}, {0.5, A}, {1.5, R}, {2.5, R}, {3.5, A}});
}

TEST_F(MetronomeTest, ANewMeterWrapsTheNextBeatIntoItsMeasure) {
    // At 2.5 s the grid's next beat is 3; at 1.5 s it is 2.
    for (const double change_at : {2.5, 1.5}) {
        metronome.set_tempo(60.0);
        metronome.start_recording(0.0);
        clock.advance_by(change_at);
        // The clock is never set back between the two passes, so expected times are relative to
        // this pass's start: 0.0 first, then 4.0.
        const double started = clock.now() - change_at;
        metronome.set_tempo(60.0, {3, 4});
        clock.advance_by(4.0 - change_at);
        const auto all = clicks();
        // The synth keeps the clicks of both passes, so only the tail belongs to the beats around
        // the meter change. The times are whole seconds, which doubles hold exactly, so plain
        // equality works.
        const std::vector<std::pair<double, int>> last_three(all.end() - 3, all.end());
        // Beat 3 wraps to the new downbeat; beat 2 stays the measure's last beat.
        EXPECT_EQ(last_three, (std::vector<std::pair<double, int>>{{started + 2, R}, {started + 3, A}, {started + 4, R}}))
            << change_at;
        metronome.stop_recording();
    }
}

// The tempo set here equals the one already in force, yet it still discards the timeline: clicks
// fall on 0.0 and 1.0 instead of 0.3 and 1.3.
TEST_F(MetronomeTest, ATempoChangeDropsTheTimeline) {
    metronome.set_measure_timeline({{1, {0.0, 4.0}}}, {{1, 0.3}});
    metronome.set_tempo(60.0);
    metronome.start_recording(0.0);
    clock.advance_to(1.5);
    expect_clicks({{0.0, A}, {1.0, R}});
}

TEST_F(MetronomeTest, ARejectedTimelineLeavesThePreviousOne) {
    metronome.set_measure_timeline({{1, {0.0, 4.0}}}, {{1, 0.3}});
    // The new timeline has a NaN measure end. Clicks at 0.3 and 1.3 afterwards show that the
    // earlier timeline, with its 0.3 offset for measure 1, was not touched by the failed call.
    EXPECT_THROW(metronome.set_measure_timeline({{1, {0.0, std::numeric_limits<double>::quiet_NaN()}}}),
                 ValidationError);
    metronome.start_recording(0.0);
    clock.advance_to(1.5);
    expect_clicks({{0.3, A}, {1.3, R}});
}

// After stop() both kinds of start are ignored without an error, and the count-in callback must
// not run, while settings such as the tempo can still be changed and read.
TEST_F(MetronomeTest, StopIsFinalAndMayBeRepeated) {
    metronome.stop();
    metronome.stop();
    metronome.start_recording(0.0);
    metronome.start_count_in(2, 0.0, [] { ADD_FAILURE() << "count-in after stop"; });
    metronome.set_tempo(90.0);
    EXPECT_DOUBLE_EQ(metronome.bpm(), 90.0);
    EXPECT_TRUE(synth.notes().empty());
}

}  // namespace
}  // namespace cantaro::audio::testing

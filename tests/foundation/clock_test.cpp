/*
 * Moves a PracticeClock through time set by hand, so positions and elapsed times come out as exact
 * numbers. The position grows by elapsed time multiplied by speed, the wall time by elapsed time
 * alone, and both stand still while the clock is stopped. One last test uses the default time
 * source, where just the direction can be checked.
 */
#include "foundation/clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/exceptions.hpp"

namespace cantaro {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class PracticeClockTest : public ::testing::Test {
protected:
    double now = 0.0;
    int readings = 0;
    // Reads the fixture's now at each call and counts the calls, so a test advances time by
    // assigning to now.
    PracticeClock clock{[this] {
        ++readings;
        return now;
    }};

    void expect_reading(double position, double wall) {
        EXPECT_DOUBLE_EQ(clock.position(), position) << "at " << now;
        EXPECT_DOUBLE_EQ(clock.wall_elapsed(), wall) << "at " << now;
    }
};

TEST_F(PracticeClockTest, NewClockIsStoppedAndDoesNotReadTheSource) {
    now = 500.0;
    EXPECT_FALSE(clock.is_running());
    EXPECT_EQ(clock.speed(), 1.0);
    expect_reading(0.0, 0.0);
    clock.stop();
    // Making, querying and stopping an idle clock must all manage without the time source.
    EXPECT_EQ(readings, 0);
}

TEST_F(PracticeClockTest, RunsThroughSpeedChangeStopResumeAndSeek) {
    now = 100.0;
    clock.start(0.5, 10.0);
    now = 104.0;
    // Four seconds at half speed add 2 to the starting position 10.
    expect_reading(12.0, 4.0);
    EXPECT_TRUE(clock.is_running());

    clock.set_speed(1.0);
    now = 106.0;
    // The 12 reached so far is kept, and two seconds at full speed add 2; the new speed does not
    // apply to the time before it.
    expect_reading(14.0, 6.0);

    clock.stop();
    now = 200.0;
    // The 94 seconds since the stop count towards neither value.
    expect_reading(14.0, 6.0);
    clock.stop();
    expect_reading(14.0, 6.0);
    EXPECT_FALSE(clock.is_running());

    clock.resume();
    now = 201.0;
    expect_reading(15.0, 7.0);
    // Resuming a running clock changes nothing.
    clock.resume();
    expect_reading(15.0, 7.0);

    clock.seek(20.0);
    // Seeking moves the position and drops the wall second run since the resume, so 7 falls back
    // to the 6 held at the stop.
    expect_reading(20.0, 6.0);
    now = 203.0;
    expect_reading(22.0, 8.0);
}

TEST_F(PracticeClockTest, SeekClampsAtZeroAndKeepsAStoppedClockStopped) {
    // NaN compares false with everything, so a clamp has to be written with it in mind; here it
    // ends at 0 like a negative target.
    for (const double target : {-3.0, NaN}) {
        clock.seek(target);
        EXPECT_EQ(clock.position(), 0.0) << target;
    }
    clock.seek(4.0);
    EXPECT_FALSE(clock.is_running());
    EXPECT_EQ(clock.position(), 4.0);
}

TEST_F(PracticeClockTest, StartKeepsANegativePosition) {
    // Unlike seek, start does not clamp, so a run can begin before zero.
    clock.start(1.0, -2.0);
    now = 1.0;
    EXPECT_DOUBLE_EQ(clock.position(), -1.0);
}

TEST_F(PracticeClockTest, SpeedBoundsAreInclusiveAndRefusalsChangeNothing) {
    now = 10.0;
    clock.start(0.5, 1.0);
    now = 12.0;
    clock.set_speed(0.25);
    clock.set_speed(1.0);
    for (const double speed : {0.2499, 1.0001, NaN, -1.0}) {
        EXPECT_THROW(
            {
                try {
                    clock.set_speed(speed);
                } catch (const ValidationError& error) {
                    EXPECT_STREQ(error.what(), "Practice speed must be between 0.25 and 1.0.");
                    // Rethrown so that the outer EXPECT_THROW sees the type after the text has
                    // been checked.
                    throw;
                }
            },
            ValidationError)
            << speed;
        EXPECT_THROW(clock.start(speed, 0.0), ValidationError) << speed;
    }
    EXPECT_TRUE(clock.is_running());
    EXPECT_EQ(clock.speed(), 1.0);
    now = 14.0;
    // From 1.0, two seconds at 0.5 and two at 1.0 give 4.0, so none of the refused calls left a
    // trace.
    expect_reading(4.0, 4.0);
}

TEST_F(PracticeClockTest, SpeedChangeOnAStoppedClockKeepsThePosition) {
    clock.seek(8.0);
    clock.set_speed(0.5);
    EXPECT_EQ(clock.position(), 8.0);
    now = 10.0;
    clock.resume();
    now = 14.0;
    // Half of the four seconds after the resume is added to 8; the ten seconds before it do not
    // count.
    EXPECT_DOUBLE_EQ(clock.position(), 10.0);
}

TEST_F(PracticeClockTest, ResumeOnANewClockRunsFromZeroAtFullSpeed) {
    now = 50.0;
    clock.resume();
    now = 53.0;
    expect_reading(3.0, 3.0);
}

TEST_F(PracticeClockTest, StartOnARunningClockBeginsAFreshRun) {
    clock.start(1.0, 0.0);
    now = 60.0;
    clock.start(0.75, 5.0);
    now = 64.0;
    // 5 plus four seconds at 0.75 is 8, and the first run's 60 seconds are gone from the wall
    // time.
    expect_reading(8.0, 4.0);
}

TEST_F(PracticeClockTest, FailingTimeSourceLeavesTheClockUsable) {
    clock.start(1.0, 0.0);
    PracticeClock failing([]() -> double { throw std::runtime_error("no time"); });
    EXPECT_THROW(failing.start(), std::runtime_error);
    // The source fails before the clock is marked as running.
    EXPECT_FALSE(failing.is_running());
    failing.seek(3.0);
    EXPECT_EQ(failing.position(), 3.0);
}

TEST(PracticeClockDefaultSourceTest, NeverRunsBackwards) {
    PracticeClock clock;
    clock.start(0.25, 0.0);
    const double first = clock.position();
    const double second = clock.position();
    // Two readings close together may be equal, so the order is not strict.
    EXPECT_LE(first, second);
    EXPECT_GE(clock.wall_elapsed(), 0.0);
}

}  // namespace
}  // namespace cantaro

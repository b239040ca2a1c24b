/*
 * Exercises logging from the choice of a level to the bytes in the log file. The set-up tests
 * configure a logger of their own inside a temporary home directory and compare standard error and
 * the file with the expected lines. The rotation tests drive the file sink directly with lines of
 * known length, so the moment of a rollover can be worked out by hand. The last group covers
 * exceptions: logged from a handler, caught at the end of a worker thread, or left to end the
 * process in a forked child.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/log_capture.hpp"
#include "foundation/log_outputs.hpp"
#include "foundation/scoped_environment.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::ScopedEnvironment;
using test_support::TemporaryDirectory;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Reads in binary mode so that line ends are compared as they are stored. A file that can't be
// opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

TEST(LogLevelTest, ResolvesArgumentThenEnvironmentByName) {
    struct Case {
        LogLevelSetting argument;
        std::optional<std::string> cantaro;
        std::optional<std::string> harwick;
        int expected;
    };
    // An argument that names a level wins, then the first variable, then the second, and 20 is the
    // default. Empty text counts as absent, so an argument of "" with DEBUG in the first variable
    // gives 10. Text that names no level, such as "verbose" or "10", gives 20, while a number is
    // taken as it stands, even 99.
    const Case cases[] = {
        {{}, "debug", std::nullopt, 10},
        {{}, "Warn", std::nullopt, 30},
        {{}, "FATAL", std::nullopt, 50},
        {{}, "critical", "DEBUG", 50},
        {{}, "", "ERROR", 40},
        {{}, std::nullopt, "ERROR", 40},
        {{}, std::nullopt, std::nullopt, 20},
        {std::string("warning"), "DEBUG", "ERROR", 30},
        {std::string(""), "DEBUG", "ERROR", 10},
        {std::string("verbose"), std::nullopt, std::nullopt, 20},
        {std::string("10"), std::nullopt, std::nullopt, 20},
        {std::string("NOTSET"), std::nullopt, std::nullopt, 0},
        {15, "ERROR", std::nullopt, 15},
        {99, std::nullopt, std::nullopt, 99},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        environment.set("CANTARO_LOG_LEVEL", c.cantaro);
        environment.set("HARWICK_LOG_LEVEL", c.harwick);
        EXPECT_EQ(log_level(c.argument), c.expected)
            << c.cantaro.value_or("<unset>") << " / " << c.harwick.value_or("<unset>");
    }
    EXPECT_EQ(log_level("Debug"), LOG_LEVEL_DEBUG);
}

// Members are destroyed in reverse order, so the setup goes first, while the environment and the
// directory that holds its log file still exist. Keep the setup declared last.
class LoggingSetupTest : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    ScopedEnvironment environment;
    LoggingSetup setup{"cantaro"};

    // Clears the variables that steer the level and the file path, so settings of the person
    // running the tests can't leak in, and points HOME at the temporary directory to keep default
    // paths inside it.
    void SetUp() override {
        for (const char* name : {"CANTARO_LOG_LEVEL", "HARWICK_LOG_LEVEL", "CANTARO_LOG_FILE",
                                 "HARWICK_LOG_FILE", "XDG_STATE_HOME"}) {
            environment.unset(name);
        }
        environment.set("HOME", directory.path().string());
    }

    // Runs `action` and returns what it wrote to standard error.
    template <typename Action>
    static std::string console_output(Action&& action) {
        ::testing::internal::CaptureStderr();
        // Google Test allows only one capture of standard error at a time, so an action must not
        // call console_output itself.
        action();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(LoggingSetupTest, DefaultFileLiesUnderTheStateDirectoryWhichIsCreated) {
    for (const std::optional<std::string>& state :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // An unset variable and an empty one both lead to the default below HOME.
        environment.set("XDG_STATE_HOME", state);
        EXPECT_EQ(default_log_file(), directory.path() / ".local/state/cantaro/logs/application.log");
    }
    // A relative value is joined as given and is not resolved against the working directory.
    environment.set("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(default_log_file(), fs::path("relative/state/cantaro/logs/application.log"));

    environment.unset("XDG_STATE_HOME");
    const auto configured = setup.configure({}, std::nullopt);
    // fs::canonical throws for a path that doesn't exist, so this also proves that configure
    // created the directories and the file.
    EXPECT_EQ(configured, fs::canonical(directory.path() / ".local/state/cantaro/logs/application.log"));
}

TEST_F(LoggingSetupTest, FileOverrideExpandsTheHomeDirectory) {
    // The empty first variable is passed over, so the second one decides. Once the first holds a
    // path, it wins.
    environment.set("CANTARO_LOG_FILE", "");
    environment.set("HARWICK_LOG_FILE", "~/x/app.log");
    EXPECT_EQ(default_log_file(), directory.path() / "x/app.log");
    environment.set("CANTARO_LOG_FILE", "~/y/app.log");
    const auto configured = setup.configure({}, std::nullopt);
    EXPECT_EQ(configured, fs::canonical(directory.path() / "y/app.log"));
}

TEST_F(LoggingSetupTest, LinesCarryTimeLevelThreadAndLoggerName) {
    const auto file = setup.configure(LOG_LEVEL_DEBUG, directory.path() / "app.log");
    ASSERT_TRUE(file);
    setup.logger().info("Loaded {} notes", 12);
    // Joining each thread before the next one starts fixes the order of the lines and makes sure
    // they are written before the file is read.
    std::thread([&] { setup.logger().critical("unnamed worker"); }).join();
    std::thread([&] {
        set_current_thread_name("practice-feedback");
        setup.logger().debug("named worker");
    }).join();

    std::istringstream lines(read_text(*file));
    std::string line;
    std::getline(lines, line);
    // The level is padded to eight characters and followed by one space, so INFO has five spaces
    // after it and CRITICAL only one. Milliseconds follow a comma.
    EXPECT_THAT(line, MatchesRegex(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} )"
                                   R"(INFO     \[MainThread\] cantaro: Loaded 12 notes$)"));
    std::getline(lines, line);
    EXPECT_THAT(line, MatchesRegex(R"(.*,[0-9]{3} CRITICAL \[Thread-[0-9]+\] cantaro: unnamed worker$)"));
    std::getline(lines, line);
    EXPECT_THAT(line, MatchesRegex(R"(.* DEBUG    \[practice-feedback\] cantaro: named worker$)"));
}

// 15 lies between debug at 10 and info at 20, so debug is dropped and info passes. Rounding down
// to a named level would let "hidden" through.
TEST_F(LoggingSetupTest, NumericLevelIsUsedUnchanged) {
    const auto file = setup.configure(15, directory.path() / "app.log");
    setup.logger().debug("hidden");
    setup.logger().info("shown");
    EXPECT_THAT(read_text(*file), Not(HasSubstr("hidden")));
    EXPECT_THAT(read_text(*file), HasSubstr("shown"));
}

TEST_F(LoggingSetupTest, NotsetPassesWarningsAndAbove) {
    // NOTSET resolves to 0, yet that doesn't mean everything passes: the logger acts as if set to
    // warning.
    const auto file = setup.configure(std::string("NOTSET"), directory.path() / "app.log");
    setup.logger().info("hidden");
    setup.logger().warn("shown");
    EXPECT_THAT(read_text(*file), Not(HasSubstr("hidden")));
    EXPECT_THAT(read_text(*file), HasSubstr("WARNING  [MainThread] cantaro: shown"));
}

TEST_F(LoggingSetupTest, UnusableLogFileLeavesConsoleLoggingAndIsRetried) {
    // A regular file in the place of a directory makes creation fail whatever rights the tests run
    // with, root included. The temporary stream closes at the end of the statement.
    std::ofstream(directory.path() / "blocker") << "a file where a directory should be";
    const fs::path blocked = directory.path() / "blocker" / "app.log";
    // Starts with a value, so the empty result checked below can only come from configure.
    std::optional<fs::path> result = fs::path("unset");
    const std::string console = console_output([&] {
        result = setup.configure({}, blocked);
        setup.logger().info("still logging");
    });
    EXPECT_FALSE(result);
    EXPECT_THAT(
        console,
        ContainsRegex("ERROR    \\[MainThread\\] cantaro: Could not create the application log file at " +
                      blocked.string() + "\n"));
    EXPECT_THAT(console, HasSubstr("cantaro: still logging\n"));

    // Uses the same setup object again: a failed attempt must not count as the one file output, or
    // this path would be ignored.
    const fs::path usable = directory.path() / "logs" / "app.log";
    console_output([&] { result = setup.configure({}, usable); });
    EXPECT_EQ(result, fs::canonical(usable));
}

TEST_F(LoggingSetupTest, UnknownHomeDirectoryLeavesConsoleLogging) {
    std::optional<fs::path> result;
    const std::string console = console_output([&] {
        // The path can't be expanded because the user doesn't exist. configure must report that on
        // the console and return nothing instead of letting the error out.
        result = setup.configure({}, fs::path("~no-such-user-of-cantaro/app.log"));
        setup.logger().warn("console works");
    });
    EXPECT_FALSE(result);
    EXPECT_THAT(console, HasSubstr("Could not determine the application log file path"));
    EXPECT_THAT(console, HasSubstr("cantaro: console works\n"));
}

TEST_F(LoggingSetupTest, LaterCallsKeepOneOutputEachAndApplyTheNewLevel) {
    const fs::path first = directory.path() / "first.log";
    std::optional<fs::path> second;
    const std::string console = console_output([&] {
        setup.configure(std::string("INFO"), first);
        // The second call changes the level but keeps the first file, so it returns that path and
        // never creates the new one.
        second = setup.configure(std::string("ERROR"), directory.path() / "second.log");
        setup.logger().warn("dropped");
        setup.logger().error("kept once");
    });
    EXPECT_EQ(second, fs::canonical(first));
    EXPECT_FALSE(fs::exists(directory.path() / "second.log"));
    EXPECT_THAT(console, Not(HasSubstr("dropped")));
    // The expression has to match the whole text and allows a single line end, so a second console
    // output that repeated the message would fail here.
    EXPECT_THAT(console, MatchesRegex("[^\n]*kept once\n"));
    EXPECT_THAT(read_text(first), MatchesRegex("[^\n]*kept once\n"));
}

TEST_F(LoggingSetupTest, BeforeSetUpOnlyWarningsReachStandardErrorAsTheBareMessage) {
    const std::string console = console_output([&] {
        setup.logger().info("too quiet");
        setup.logger().warn("bare {}", "warning");
    });
    // Compares the whole output, so a time, level or thread prefix would fail as surely as the
    // info message.
    EXPECT_EQ(console, "bare warning\n");
}

// The path is built from the directory, so the directory has to be declared before it.
class RotatingLogFileTest : public ::testing::Test {
protected:
    // Small enough that two 60-byte lines can't share a file.
    static constexpr std::uintmax_t MAX_BYTES = 100;
    TemporaryDirectory directory;
    fs::path file = directory.path() / "application.log";

    // Logs records whose formatted lines are exactly `length` bytes each.
    void write_lines(spdlog::logger& logger, std::size_t count, std::size_t length, char fill) {
        for (std::size_t i = 0; i < count; ++i) {
            // The line end adds one byte, hence length - 1. A length of 0 would wrap round to a
            // huge count, so callers pass at least 1.
            logger.info("{}", std::string(length - 1, fill));
        }
    }

    std::shared_ptr<spdlog::logger> logger() {
        auto sink = std::make_shared<RotatingLogFile>(file, MAX_BYTES, LOG_FILE_BACKUP_COUNT);
        // Reduces the line to the message and its line end, which keeps the byte counts in these
        // tests exact.
        sink->set_pattern("%v");
        return std::make_shared<spdlog::logger>("test", sink);
    }
};

TEST_F(RotatingLogFileTest, RollsOverWhenTheNextRecordWouldReachTheLimit) {
    const auto log = logger();
    write_lines(*log, 1, 60, 'a');
    // 60 + 39 is 99 bytes, one below the limit, so both lines stay in one file.
    write_lines(*log, 1, 39, 'b');
    EXPECT_FALSE(fs::exists(directory.path() / "application.log.1"));
    EXPECT_EQ(fs::file_size(file), 99U);

    // One more byte would make 100. Reaching the limit is enough to roll over, so the 99 bytes
    // move to the first backup and the new file holds only this line end.
    write_lines(*log, 1, 1, 'c');
    EXPECT_EQ(read_text(file), "\n");
    EXPECT_EQ(fs::file_size(directory.path() / "application.log.1"), 99U);
}

TEST_F(RotatingLogFileTest, KeepsFiveBackupsNewestFirst) {
    const auto log = logger();
    // Each record after the first would bring the file to 120 bytes and so starts a new one. After
    // seven records the file holds g, backups 1 to 5 hold f, e, d, c and b, and a has been
    // dropped.
    for (const char fill : std::string("abcdefg")) {
        write_lines(*log, 1, 60, fill);
    }
    EXPECT_EQ(read_text(file).front(), 'g');
    const std::string expected_backups = "fedcb";
    for (int number = 1; number <= 5; ++number) {
        const fs::path backup = directory.path() / ("application.log." + std::to_string(number));
        EXPECT_EQ(read_text(backup).front(), expected_backups[number - 1]) << backup;
    }
    EXPECT_FALSE(fs::exists(directory.path() / "application.log.6"));
}

TEST_F(RotatingLogFileTest, AppendsToAnExistingFileAndCountsItsSize) {
    // The 90 bytes already there must count: 90 + 20 passes 100 and rolls over, whereas a count
    // that started at zero would append.
    std::ofstream(file) << std::string(90, 'x');
    const auto log = logger();
    write_lines(*log, 1, 20, 'a');
    EXPECT_EQ(fs::file_size(directory.path() / "application.log.1"), 90U);
    EXPECT_EQ(fs::file_size(file), 20U);
}

TEST(RotatingLogFileSizeTest, RealLimitRollsOverAtTwoMebibytes) {
    TemporaryDirectory directory;
    const fs::path file = directory.path() / "application.log";
    auto sink = std::make_shared<RotatingLogFile>(file, LOG_FILE_MAX_BYTES, LOG_FILE_BACKUP_COUNT);
    sink->set_pattern("%v");
    spdlog::logger log("test", sink);
    const std::string line(1023, 'z');
    // Writes 1024-byte lines until one more would reach the limit. With 2 MiB, or 2048 such lines,
    // that makes 2047 lines and leaves exactly 1024 bytes free.
    for (std::uintmax_t written = 0; written + 1024 < LOG_FILE_MAX_BYTES; written += 1024) {
        log.info("{}", line);
    }
    EXPECT_EQ(fs::file_size(file), LOG_FILE_MAX_BYTES - 1024);
    // 1022 characters and a line end are 1023 bytes, which fills the file to one byte below the
    // limit. The two bytes of the next record then force the rollover.
    log.info("{}", line.substr(1));
    EXPECT_FALSE(fs::exists(directory.path() / "application.log.1"));
    log.info("x");
    EXPECT_TRUE(fs::exists(directory.path() / "application.log.1"));
    EXPECT_EQ(fs::file_size(file), 2U);
}

TEST(ExceptionLoggingTest, LogExceptionShowsTheFailureAndItsCauses) {
    LogCapture log;
    try {
        try {
            throw std::runtime_error("disk full");
        } catch (...) {
            std::throw_with_nested(PersistenceError("Could not save learner profile /p: disk full"));
        }
    } catch (const std::exception&) {
        // log_exception is given no exception, so it has to be called while the handler is still
        // active.
        log_exception("Saving {} failed", "profile");
    }
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_EQ(log.records()[0].level, spdlog::level::err);
    EXPECT_THAT(log.records()[0].message, HasSubstr("Saving profile failed\n"));
    EXPECT_THAT(log.records()[0].message, HasSubstr("PersistenceError"));
    EXPECT_THAT(log.records()[0].message, HasSubstr("Could not save learner profile /p: disk full"));
    EXPECT_THAT(log.records()[0].message, HasSubstr("caused by: std::runtime_error: disk full"));
}

TEST(ExceptionHookTest, WorkerThreadFailuresAreLoggedAtCriticalLevelWithTheThreadName) {
    LogCapture log;
    // An exception that left the thread's function would end the process, so run_thread_body has
    // to log it and stop it there. The join makes sure the record exists before the next call adds
    // its own.
    std::thread([] { run_thread_body("midi-input", [] { throw StateError("No port."); }); }).join();
    // Without a thread name the message says "unknown".
    report_thread_exception(std::make_exception_ptr(std::logic_error("lost")), std::nullopt);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].level, spdlog::level::critical);
    EXPECT_THAT(records[0].message, HasSubstr("Unhandled exception in thread midi-input\n"));
    EXPECT_THAT(records[0].message, HasSubstr("No port."));
    EXPECT_THAT(records[1].message, HasSubstr("Unhandled exception in thread unknown\n"));
}

TEST(ExceptionHookTest, WorkerThatEndsNormallyLogsNothing) {
    LogCapture log;
    bool ran = false;
    std::thread([&] {
        // The name has to be set before the body runs. The flag is written on the worker and read
        // after the join, so the two accesses can't overlap.
        run_thread_body("song-open", [&] { ran = current_thread_name() == "song-open"; });
    }).join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(log.records().empty());
}

[[noreturn]] void fail_with_missing_soundfont() {
    throw ResourceError("The SoundFont is missing.");
}

TEST(ExceptionHookDeathTest, UncaughtExceptionOnTheMainThreadIsLoggedBeforeTheProcessEnds) {
    // The fast style forks right here, so the child inherits the directory and the path made above
    // and runs only the given statement.
    GTEST_FLAG_SET(death_test_style, "fast");
    TemporaryDirectory directory;
    const fs::path file = directory.path() / "app.log";
    // A noexcept body makes the exception end the process the way an uncaught one does.
    const auto fail = [&file]() noexcept {
        // Runs in the child only, which leaves the logger of the test process as it was.
        configure_logging({}, file);
        fail_with_missing_soundfont();
    };
    EXPECT_DEATH(fail(),
                 "CRITICAL \\[MainThread\\] cantaro: Unhandled exception\n.*ResourceError: The SoundFont is "
                 "missing\\.");
}

TEST(ExceptionHookDeathTest, UncaughtExceptionEndingAWorkerThreadNamesTheThread) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TemporaryDirectory directory;
    const fs::path file = directory.path() / "app.log";
    // The exception leaves the thread's function and ends the child, so the join never returns
    // there. The test needs both that death and matching text on standard error.
    EXPECT_DEATH(
        {
            configure_logging({}, file);
            std::thread([] {
                // Has to run on the worker itself, since the name belongs to the calling thread.
                // It shows up twice, in the bracketed field and in the message.
                set_current_thread_name("midi-input");
                fail_with_missing_soundfont();
            }).join();
        },
        "CRITICAL \\[midi-input\\] cantaro: Unhandled exception in thread midi-input\n.*The SoundFont is "
        "missing");
}

}  // namespace
}  // namespace cantaro

/*
 * Checks a writer that runs submitted functions one after another on its own thread, where a newer
 * submission displaces one still waiting. The functions note what they did in plain vectors
 * without a lock, so the tests call flush, or destroy the writer, before they look.
 */
#include "foundation/background_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/log_capture.hpp"

namespace cantaro {
namespace {

using test_support::LogCapture;

// What the writes did, seen from the writer thread.
struct Written {
    std::vector<int> numbers;
    std::set<std::thread::id> threads;

    // The function keeps a pointer to this object, so Written must outlive the writer; the tests
    // declare it first for that reason.
    BackgroundWriter::Write number(int value) {
        return [this, value] {
            numbers.push_back(value);
            threads.insert(std::this_thread::get_id());
        };
    }
};

TEST(BackgroundWriterTest, WritesRunInOrderOnOneOtherThreadAndTheLastIsNeverDropped) {
    Written written;
    {
        BackgroundWriter writer("test-writer");
        for (int value = 0; value < 200; ++value) {
            writer.submit(written.number(value));
        }
        writer.flush();
        ASSERT_FALSE(written.numbers.empty());
        // Some of the 200 writes may be displaced while waiting, so the test asks for the last
        // value and a rising order, not for a count.
        EXPECT_EQ(written.numbers.back(), 199);
        EXPECT_TRUE(std::is_sorted(written.numbers.begin(), written.numbers.end()));

        writer.submit(written.number(200));
    }
    EXPECT_EQ(written.numbers.back(), 200) << "the writer finishes its write before it goes";
    EXPECT_EQ(written.threads.size(), 1U);
    EXPECT_FALSE(written.threads.contains(std::this_thread::get_id()));
}

TEST(BackgroundWriterTest, AWriteWaitingBehindASlowOneGivesWayToANewerOne) {
    Written written;
    std::promise<void> started;
    std::promise<void> release;
    BackgroundWriter writer("test-writer");
    writer.submit([&, waiting = release.get_future().share()] {
        started.set_value();
        waiting.wait();
        written.numbers.push_back(1);
    });
    // Makes sure that the slow write is already running. If it were still waiting, the next
    // submission could displace it and the 1 would be missing.
    started.get_future().wait();
    // The slow write holds the disk; the caller does not wait for it.
    writer.submit(written.number(2));
    writer.submit(written.number(3));
    release.set_value();
    writer.flush();
    // Write 2 was still waiting when 3 arrived, so it was dropped.
    EXPECT_EQ(written.numbers, (std::vector<int>{1, 3}));
}

TEST(BackgroundWriterTest, AWriteThatThrowsIsLoggedAndTheNextOneRuns) {
    Written written;
    LogCapture log;
    BackgroundWriter writer("test-writer");
    writer.submit([] { throw std::runtime_error("disk gone"); });
    // Lets the failing write run before the next one is submitted, which could otherwise take its
    // place. It also shows that flush returns after a write that threw.
    writer.flush();
    writer.submit(written.number(1));
    writer.flush();
    EXPECT_EQ(written.numbers, std::vector<int>{1});
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_NE(log.records()[0].message.find("disk gone"), std::string::npos) << log.records()[0].message;
}

}  // namespace
}  // namespace cantaro

/*
 * Checks the event names, the typed access to payloads and the bus that passes events to
 * subscribers. Publishing calls the subscribers directly, in the order they subscribed, and one
 * that throws is logged and skipped. Each publish works on the subscribers present when it began,
 * so changes made during delivery take effect from the next publish, including a nested one. The
 * recorders append label and event name to one shared vector, whose order is what the tests
 * compare.
 */
#include "foundation/events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/log_capture.hpp"

namespace cantaro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(EventTypeTest, ValuesAreLowerCaseNamesInOrder) {
    const std::vector<std::string_view> values = {to_string(EventType::NOTE_ON),
                                                  to_string(EventType::NOTE_OFF),
                                                  to_string(EventType::STATUS),
                                                  to_string(EventType::LESSON_LOADED),
                                                  to_string(EventType::PRACTICE_SPEED_CHANGED),
                                                  to_string(EventType::PRACTICE_STARTED),
                                                  to_string(EventType::PRACTICE_RESTARTED),
                                                  to_string(EventType::PRACTICE_COUNTDOWN_CHANGED),
                                                  to_string(EventType::PRACTICE_FINISHED),
                                                  to_string(EventType::PRACTICE_CANCELLED)};
    EXPECT_THAT(values, ElementsAre("note_on", "note_off", "status", "lesson_loaded",
                                    "practice_speed_changed", "practice_started", "practice_restarted",
                                    "practice_countdown_changed", "practice_finished", "practice_cancelled"));
}

TEST(ApplicationEventTest, PayloadHoldsEveryKindAndReadsBackByKey) {
    auto minuet = std::make_shared<MidiLesson>();
    minuet->title = "Minuet";
    const std::shared_ptr<const MidiLesson> lesson = minuet;
    const ApplicationEvent event{EventType::PRACTICE_FINISHED,
                                 {{"note", 60},
                                  {"user_initiated", true},
                                  {"speed", 0.5},
                                  {"message", std::string("Ready")},
                                  {"lesson", lesson},
                                  {"coaching", std::make_shared<const Json>(Json{{"summary", "ok"}})}}};
    // The int 60 is held as std::int64_t and has to be asked for as that. value_if returns a
    // pointer, so it must be known to be non-null before it is dereferenced.
    EXPECT_EQ(*event.value_if<std::int64_t>("note"), 60);
    EXPECT_TRUE(*event.value_if<bool>("user_initiated"));
    EXPECT_EQ(*event.value_if<double>("speed"), 0.5);
    EXPECT_EQ(*event.value_if<std::string>("message"), "Ready");
    EXPECT_EQ((*event.value_if<std::shared_ptr<const MidiLesson>>("lesson"))->title, "Minuet");
    // The first dereference reaches the shared pointer held in the payload, the second the Json it
    // points to.
    EXPECT_EQ((**event.value_if<std::shared_ptr<const Json>>("coaching"))["summary"], "ok");
    // The kind must match exactly: an integer is not converted to double. A wrong kind and an
    // absent key both give null.
    EXPECT_EQ(event.value_if<double>("note"), nullptr);
    EXPECT_EQ(event.value_if<bool>("absent"), nullptr);
    EXPECT_TRUE(ApplicationEvent{EventType::STATUS}.payload.empty());
}

class EventBusTest : public ::testing::Test {
protected:
    EventBus bus;
    std::vector<std::string> received;
    // A fixture member, so it is in place before the test body runs and catches anything the bus
    // logs.
    test_support::LogCapture log;

    EventSubscriber recorder(std::string label) {
        // The label is captured by value because the parameter is gone when the event arrives. The
        // fixture is captured by pointer, which holds since the bus is its member.
        return EventSubscriber([this, label](const ApplicationEvent& event) {
            received.push_back(label + ":" + std::string(to_string(event.type)));
        });
    }
};

TEST_F(EventBusTest, PublishWithoutSubscribersLogsNothing) {
    bus.publish(EventType::STATUS, {{"message", std::string("x")}});
    EXPECT_TRUE(log.records().empty());
}

TEST_F(EventBusTest, DeliversInSubscriptionOrderWithEmptyDefaultPayload) {
    std::vector<std::size_t> sizes;
    bus.subscribe(recorder("a"));
    // Sits between the two recorders and notes the payload size, which must be 0 when publish is
    // given no payload.
    bus.subscribe([&](const ApplicationEvent& event) { sizes.push_back(event.payload.size()); });
    bus.subscribe(recorder("b"));
    bus.publish(EventType::PRACTICE_CANCELLED);
    EXPECT_THAT(received, ElementsAre("a:practice_cancelled", "b:practice_cancelled"));
    EXPECT_THAT(sizes, ElementsAre(0U));
}

TEST_F(EventBusTest, FailingSubscriberIsLoggedOnceAndDeliveryGoesOn) {
    bus.subscribe(
        EventSubscriber([](const ApplicationEvent&) { throw std::runtime_error("boom"); }, "failing"));
    bus.subscribe(recorder("second"));
    bus.publish(EventType::STATUS, {{"message", std::string("hello")}});
    EXPECT_THAT(received, ElementsAre("second:status"));
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_EQ(log.records()[0].level, spdlog::level::err);
    // The log names the subscriber by the second argument given to EventSubscriber, and the text
    // of the exception follows after the line break.
    EXPECT_THAT(log.records()[0].message,
                HasSubstr("Event subscriber failing failed while handling status\n"));
    EXPECT_THAT(log.records()[0].message, HasSubstr("boom"));
}

TEST_F(EventBusTest, UnsubscribeRemovesOneEntryPerCall) {
    // One subscriber is added twice, and both entries receive each event.
    const EventSubscriber twice = recorder("twice");
    const auto first = bus.subscribe(twice);
    bus.subscribe(twice);
    const auto single = bus.subscribe(recorder("single"));
    bus.publish(EventType::NOTE_ON);
    EXPECT_THAT(received, ElementsAre("twice:note_on", "twice:note_on", "single:note_on"));

    single();
    // The second call finds no entry left to remove and must do no harm to the others.
    single();
    first();
    received.clear();
    bus.publish(EventType::NOTE_ON);
    EXPECT_THAT(received, ElementsAre("twice:note_on"));

    // Calling the same handle again removes the other entry of this subscriber: a handle takes out
    // one matching entry per call and is not tied to the one it was made for.
    first();
    received.clear();
    bus.publish(EventType::NOTE_ON);
    EXPECT_TRUE(received.empty());
}

TEST_F(EventBusTest, SubscribersMayChangeTheBusWhileAnEventIsDelivered) {
    EventBus::Unsubscribe remove_last;
    bool added = false;
    bus.subscribe([&](const ApplicationEvent& event) {
        // The nested NOTE_OFF below reaches this subscriber too; returning here keeps it from
        // publishing without end.
        if (event.type != EventType::STATUS) {
            return;
        }
        received.push_back("outer:start");
        // Done once, or each STATUS event would add another "late".
        if (!added) {
            added = true;
            bus.subscribe(recorder("late"));
            remove_last();
        }
        bus.publish(EventType::NOTE_OFF);
    });
    bus.subscribe(recorder("middle"));
    // Assigned after the first subscriber was added, which works because that one holds a
    // reference and uses it when an event arrives; it must be filled before the publish below.
    remove_last = bus.subscribe(recorder("last"));

    bus.publish(EventType::STATUS);
    // The nested event goes to the changed list and so reaches middle and late. The outer delivery
    // then continues with the list it began with: last still gets its status although it was just
    // removed, and late gets none.
    EXPECT_THAT(received, ElementsAre("outer:start", "middle:note_off", "late:note_off", "middle:status",
                                      "last:status"));
    received.clear();
    bus.publish(EventType::STATUS);
    // Nothing changes in this round, so late now stands where last was, for the nested and the
    // outer event alike.
    EXPECT_THAT(received, ElementsAre("outer:start", "middle:note_off", "late:note_off", "middle:status",
                                      "late:status"));
}

}  // namespace
}  // namespace cantaro

// Events of the services reaching the status line and the sounding keys.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>

#include "bridge_test_support.hpp"
#include "qt/bridge/service_event_relay.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;
using test_support::pitches;
using test_support::deliver_posted_events;
using test_support::SignalLog;
using test_support::wait_until;

// Feeds service events to a bridge and checks the status line, the lit keys and the signals
// emitted, often with their order. The first fixture emits the bridge's own serviceEventReceived
// signal, so an event has taken effect when apply() returns. The second puts an event bus and a
// relay in front: events published on a worker wait until deliver_posted_events() runs on the GUI
// thread, while those published on the GUI thread are applied at once. Both record emissions in
// one log, which tests clear when only the next step's signals matter.
QVariant event_of(EventType type, EventPayload payload = {}) {
    return QVariant::fromValue(ApplicationEvent{type, std::move(payload)});
}

// Without a value for user_initiated the key is left out of the payload altogether, which the
// bridge treats as a learner's note and not as false.
QVariant note(EventType type, int pitch, std::optional<bool> user_initiated) {
    EventPayload payload{{"note", std::int64_t{pitch}}};
    if (user_initiated) {
        payload.emplace("user_initiated", *user_initiated);
    }
    return event_of(type, std::move(payload));
}

class ServiceEventsTest : public BridgeTest {
protected:
    void apply(const QVariant& event) { emit bridge->serviceEventReceived(event); }

    std::unique_ptr<test_support::BridgeProbe> bridge = make_bridge();
    // Declared after the bridge it listens to, so it is destroyed first.
    SignalLog log{*bridge};
};

TEST_F(ServiceEventsTest, StatusEventsNeedAMessageAndAreAnnouncedEveryTime) {
    apply(event_of(EventType::STATUS));
    apply(event_of(EventType::STATUS, {{"message", std::string()}}));
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
    EXPECT_EQ(log.count("statusChanged"), 0);

    // The same text twice must give two signals: status events are not dropped for repeating the
    // current status.
    apply(event_of(EventType::STATUS, {{"message", std::string("Practice playing")}}));
    apply(event_of(EventType::STATUS, {{"message", std::string("Practice playing")}}));
    EXPECT_EQ(bridge->status(), "Practice playing");
    EXPECT_EQ(log.count("statusChanged"), 2);
}

TEST_F(ServiceEventsTest, LearnerNotesLightKeysAndTriggerEveryPress) {
    QSignalSpy triggered(bridge.get(), &CoreBridge::noteTriggered);
    apply(note(EventType::NOTE_ON, 64, std::nullopt));  // counts as the learner's
    apply(note(EventType::NOTE_ON, 60, true));
    apply(note(EventType::NOTE_ON, 64, true));  // already held

    EXPECT_EQ(pitches(bridge->userActivePitches()), (std::vector<int>{60, 64}));
    EXPECT_EQ(pitches(bridge->activePitches()), (std::vector<int>{60, 64}));
    EXPECT_EQ(triggered.count(), 3);
    // A new key gives three signals, the trigger first. The third press finds pitch 64 already
    // held, so it adds a trigger and nothing else: 3 + 3 + 1 entries.
    EXPECT_EQ(log.only({"userNotesChanged", "noteTriggered", "activeNotesChanged"}),
              QStringList({"noteTriggered", "userNotesChanged", "activeNotesChanged", "noteTriggered",
                           "userNotesChanged", "activeNotesChanged", "noteTriggered"}));

    log.clear();
    apply(note(EventType::NOTE_OFF, 72, true));  // not held: no change, still recomputed
    EXPECT_EQ(log.count("userNotesChanged"), 0);
    apply(note(EventType::NOTE_OFF, 64, true));
    EXPECT_EQ(pitches(bridge->userActivePitches()), std::vector<int>{60});
    // The log covers both releases since it was cleared, so this single pair also shows that
    // releasing 72 announced no change.
    EXPECT_EQ(log.only({"userNotesChanged", "activeNotesChanged"}),
              QStringList({"userNotesChanged", "activeNotesChanged"}));
}

TEST_F(ServiceEventsTest, PlaybackNotesLightKeysOnly) {
    apply(note(EventType::NOTE_ON, 67, false));
    apply(note(EventType::NOTE_ON, 60, true));
    // Pitch 60 is now held by the learner and by playback, yet it appears once in the active keys
    // and triggers nothing further.
    apply(note(EventType::NOTE_ON, 60, false));

    EXPECT_EQ(pitches(bridge->activePitches()), (std::vector<int>{60, 67}));
    EXPECT_EQ(pitches(bridge->userActivePitches()), std::vector<int>{60});
    EXPECT_EQ(log.count("noteTriggered"), 1);
    EXPECT_EQ(log.count("userNotesChanged"), 1);

    apply(note(EventType::NOTE_OFF, 67, false));
    EXPECT_EQ(pitches(bridge->activePitches()), std::vector<int>{60});
}

TEST_F(ServiceEventsTest, NotesWithoutAUsableNumberAreDropped) {
    apply(event_of(EventType::NOTE_ON, {{"user_initiated", true}}));
    apply(event_of(EventType::NOTE_ON, {{"note", std::string("sixty")}}));
    EXPECT_TRUE(bridge->activePitches().isEmpty());
    EXPECT_TRUE(log.names().isEmpty());

    // Text that reads as a number and a floating-point value are both usable; only a missing
    // number or text such as "sixty" drops the note.
    apply(event_of(EventType::NOTE_ON, {{"note", std::string("62")}}));
    apply(event_of(EventType::NOTE_ON, {{"note", 65.0}}));
    EXPECT_EQ(pitches(bridge->activePitches()), (std::vector<int>{62, 65}));
}

TEST_F(ServiceEventsTest, EndOfPracticeOrANewLessonSilencesEveryKey) {
    for (const auto kind : {EventType::PRACTICE_FINISHED, EventType::PRACTICE_CANCELLED, EventType::LESSON_LOADED}) {
        apply(note(EventType::NOTE_ON, 60, true));
        apply(note(EventType::NOTE_ON, 72, false));
        // Cleared after the presses so that only the signals of the silencing event are compared.
        log.clear();
        apply(event_of(kind));
        EXPECT_TRUE(bridge->activePitches().isEmpty());
        EXPECT_TRUE(bridge->_playback_sounding_pitches.empty());
        // One signal for each set, although a learner's key and a playback key both went dark.
        EXPECT_EQ(log.names(), QStringList({"userNotesChanged", "activeNotesChanged"}));
    }

    // With only a playback key sounding the learner's set is already empty, so its signal must
    // stay out.
    apply(note(EventType::NOTE_ON, 72, false));
    log.clear();
    apply(event_of(EventType::PRACTICE_FINISHED));
    EXPECT_EQ(log.names(), QStringList({"activeNotesChanged"}));
}

TEST_F(ServiceEventsTest, CountInChangesAskForTheTransportAndOtherKindsChangeNothing) {
    apply(event_of(EventType::PRACTICE_COUNTDOWN_CHANGED, {{"count", std::int64_t{3}}}));
    EXPECT_EQ(log.names(), QStringList({"practiceTransportChanged"}));

    log.clear();
    for (const auto kind : {EventType::PRACTICE_SPEED_CHANGED, EventType::PRACTICE_STARTED,
                            EventType::PRACTICE_RESTARTED}) {
        apply(event_of(kind, {{"speed", 0.5}}));
    }
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(ServiceEventsTest, PracticeRoundsHidePlaybackKeysUntilTheNextRefresh) {
    apply(note(EventType::NOTE_ON, 60, true));
    // Set directly, so nothing is recomputed until the next note arrives. That note is remembered
    // as sounding but kept out of the lit keys.
    bridge->_practice_active = true;
    apply(note(EventType::NOTE_ON, 72, false));
    EXPECT_EQ(pitches(bridge->activePitches()), std::vector<int>{60});

    bridge->_practice_active = false;
    // Clearing the flag by hand recomputes nothing, so the refresh is called explicitly. Pitch 72
    // comes back without a new event, which shows it was kept while hidden.
    bridge->_refresh_active_pitches();
    EXPECT_EQ(pitches(bridge->activePitches()), (std::vector<int>{60, 72}));
}

// The relay between the event bus and a bridge, as the bridge subscribes it.
class RelayedEventsTest : public ServiceEventsTest {
protected:
    RelayedEventsTest() {
        // The subscription holds its own share of the relay, so the relay lives at least as long
        // as the bus can call it.
        unsubscribe = bus.subscribe([relay = relay](const ApplicationEvent& event) { relay->relay(event); });
    }
    // Runs before the members are destroyed, while the bus still exists.
    ~RelayedEventsTest() override { unsubscribe(); }

    // Joins at once, so publishing is over when this returns; what was published may still be
    // waiting for the GUI thread.
    void publish_on_worker(std::function<void()> publish) { std::jthread(std::move(publish)).join(); }

    EventBus bus;
    // Refers to the bridge of the base fixture, which is destroyed after this class's members.
    std::shared_ptr<ServiceEventRelay> relay = std::make_shared<ServiceEventRelay>(*bridge);
    EventBus::Unsubscribe unsubscribe;
};

TEST_F(RelayedEventsTest, EventsFromAWorkerArriveLaterOnTheGuiThreadInOrder) {
    publish_on_worker([this] {
        bus.publish(EventType::STATUS, {{"message", std::string("Practice finished")}});
        bus.publish(EventType::NOTE_ON, {{"note", std::int64_t{60}}});
        bus.publish(EventType::NOTE_OFF, {{"note", std::int64_t{60}}});
    });
    // The worker has ended, yet nothing has been applied: its events are still queued for this
    // thread.
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);

    deliver_posted_events();
    EXPECT_EQ(bridge->status(), "Practice finished");
    EXPECT_TRUE(bridge->activePitches().isEmpty());
    // Two changes of the learner's keys show that the press and the release were both delivered
    // and not merged, although the key ends up dark.
    EXPECT_EQ(log.only({"statusChanged", "userNotesChanged"}),
              QStringList({"statusChanged", "userNotesChanged", "userNotesChanged"}));
}

TEST_F(RelayedEventsTest, EventsOfTheGuiThreadAreAppliedBeforePublishReturns) {
    bus.publish(EventType::STATUS, {{"message", std::string("Profile saved")}});
    EXPECT_EQ(bridge->status(), "Profile saved");
}

TEST_F(RelayedEventsTest, NothingReachesADetachedBridge) {
    // Both ways in are tried after this: a worker's event, which would be queued, and one from the
    // GUI thread, which would be applied at once.
    relay->detach();
    publish_on_worker([this] { bus.publish(EventType::STATUS, {{"message", std::string("Late")}}); });
    bus.publish(EventType::NOTE_ON, {{"note", std::int64_t{60}}});
    deliver_posted_events();
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(RelayedEventsTest, DetachingWaitsForEmissionsInFlightFromManyThreads) {
    std::atomic<bool> publishing{true};
    std::atomic<int> published{0};
    std::vector<std::jthread> publishers;
    for (int thread = 0; thread < 4; ++thread) {
        publishers.emplace_back([&] {
            while (publishing.load()) {
                // Each of these events that is delivered gives one practiceTransportChanged, so
                // the log's count tells how many got through.
                bus.publish(EventType::PRACTICE_COUNTDOWN_CHANGED);
                published.fetch_add(1);
            }
        });
    }
    // Makes sure the threads are really publishing when the relay is detached, so that detaching
    // meets emissions under way.
    ASSERT_TRUE(wait_until([&] { return published.load() > 100; }));
    relay->detach();
    // Delivers what was queued before the count is taken, so that a later rise could only come
    // from an event published after detaching.
    deliver_posted_events();
    const auto delivered = log.count("practiceTransportChanged");
    EXPECT_GT(delivered, 0);

    // Whatever is published after detaching never reaches the bridge.
    QCoreApplication::processEvents();
    const auto after_detach = published.load();
    // A hundred more publications prove that the threads went on after detaching; otherwise an
    // unchanged count would mean nothing.
    ASSERT_TRUE(wait_until([&] { return published.load() > after_detach + 100; }));
    // The flag has to fall before clear(), which joins the threads: their loops watch this flag
    // alone and would otherwise never end.
    publishing.store(false);
    publishers.clear();
    deliver_posted_events();
    EXPECT_EQ(log.count("practiceTransportChanged"), delivered);
}

}  // namespace
}  // namespace cantaro::qt

#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/json_text.hpp"
#include "foundation/models.hpp"

namespace cantaro {

enum class EventType {
    NOTE_ON,
    NOTE_OFF,
    STATUS,
    LESSON_LOADED,
    PRACTICE_SPEED_CHANGED,
    PRACTICE_STARTED,
    PRACTICE_RESTARTED,
    PRACTICE_COUNTDOWN_CHANGED,
    PRACTICE_FINISHED,
    PRACTICE_CANCELLED,
};

// The member's value: its name in lower case ("note_on", "status", ...).
std::string_view to_string(EventType type);

// One named value of an event. Lessons, assessments and coaching results are
// shared rather than copied, since every subscriber only reads them.
using PayloadValue =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const MidiLesson>,
                 std::shared_ptr<const PracticeAssessment>, std::shared_ptr<const Json>>;
using EventPayload = std::map<std::string, PayloadValue, std::less<>>;

// One application event; immutable by convention. Not hashable: its payload
// holds shared objects whose identity, not content, would decide the hash.
struct ApplicationEvent {
    EventType type;
    EventPayload payload{};

    bool operator==(const ApplicationEvent&) const = default;

    // The value under `key` when it is present and of kind T, else nullptr.
    template <typename T>
    const T* value_if(std::string_view key) const {
        const auto found = payload.find(key);
        return found == payload.end() ? nullptr : std::get_if<T>(&found->second);
    }
};

// A callable taking one event. Copies of a subscriber are the same callable;
// building a new one from a function makes a distinct callable, which is what
// unsubscribing compares.
class EventSubscriber {
public:
    using Callback = std::function<void(const ApplicationEvent&)>;

    template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, EventSubscriber> &&
             std::invocable<F&, const ApplicationEvent&>)
        EventSubscriber(F&& callback, std::string name = {})  // NOLINT: implicit by design
        : EventSubscriber(Callback(std::forward<F>(callback)), std::move(name), 0) {}

    void operator()(const ApplicationEvent& event) const { state_->callback(event); }

    // The printable form used in log lines: the given name, or "<subscriber N>".
    const std::string& name() const { return state_->name; }

    bool operator==(const EventSubscriber& other) const { return state_ == other.state_; }

private:
    struct State {
        Callback callback;
        std::string name;
    };

    EventSubscriber(Callback callback, std::string name, int);

    std::shared_ptr<const State> state_;
};

// Delivers events to a snapshot of the subscribers, in subscription order, on
// the publishing thread. The lock guards only the list and is never held while
// a subscriber runs, so a subscriber may subscribe, unsubscribe or publish.
class EventBus {
public:
    // Removes the earliest entry of its subscriber, if one is left; callable any
    // number of times from any thread, and keeps the subscriber list alive.
    using Unsubscribe = std::function<void()>;

    EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    Unsubscribe subscribe(EventSubscriber subscriber);
    // A subscriber failing with a std::exception is logged and skipped.
    void publish(EventType event_type, EventPayload payload = {});

private:
    struct Subscribers {
        std::recursive_mutex lock;
        std::vector<EventSubscriber> entries;
    };

    std::shared_ptr<Subscribers> subscribers_;
};

}  // namespace cantaro

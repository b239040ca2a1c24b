#include "foundation/events.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>

#include "foundation/app_logging.hpp"

namespace cantaro {
namespace {

constexpr std::array<std::string_view, 10> EVENT_TYPE_VALUES = {
    "note_on",
    "note_off",
    "status",
    "lesson_loaded",
    "practice_speed_changed",
    "practice_started",
    "practice_restarted",
    "practice_countdown_changed",
    "practice_finished",
    "practice_cancelled",
};

std::string default_subscriber_name() {
    static std::atomic<unsigned long> counter{0};
    return "<subscriber " + std::to_string(counter.fetch_add(1) + 1) + ">";
}

}  // namespace

std::string_view to_string(EventType type) {
    return EVENT_TYPE_VALUES.at(static_cast<std::size_t>(type));
}

EventSubscriber::EventSubscriber(Callback callback, std::string name, int)
    : state_(std::make_shared<const State>(
          State{std::move(callback), name.empty() ? default_subscriber_name() : std::move(name)})) {}

EventBus::EventBus() : subscribers_(std::make_shared<Subscribers>()) {}

EventBus::Unsubscribe EventBus::subscribe(EventSubscriber subscriber) {
    {
        std::lock_guard guard(subscribers_->lock);
        subscribers_->entries.push_back(subscriber);
    }
    return [subscribers = subscribers_, subscriber = std::move(subscriber)] {
        std::lock_guard guard(subscribers->lock);
        auto& entries = subscribers->entries;
        if (const auto found = std::find(entries.begin(), entries.end(), subscriber);
            found != entries.end()) {
            entries.erase(found);
        }
    };
}

void EventBus::publish(EventType event_type, EventPayload payload) {
    const ApplicationEvent event{event_type, std::move(payload)};
    std::vector<EventSubscriber> snapshot;
    {
        std::lock_guard guard(subscribers_->lock);
        snapshot = subscribers_->entries;
    }
    for (const auto& subscriber : snapshot) {
        // Only ordinary errors are absorbed; anything else (thread cancellation
        // unwinding, for one) must leave publish at once.
        try {
            subscriber(event);
        } catch (const std::exception&) {
            log_exception("Event subscriber {} failed while handling {}", subscriber.name(),
                          to_string(event_type));
        }
    }
}

}  // namespace cantaro

#include "app/coordinator.hpp"

#include "foundation/app_logging.hpp"
#include "practice/loaders/musicxml.hpp"

namespace cantaro::app {

ApplicationCoordinator::Operation::Operation(const ApplicationCoordinator& coordinator)
    : coordinator_(coordinator), lock_(coordinator_.practice_lock_) {
    if (coordinator_.practice_lock_depth_++ == 0) {
        coordinator_.practice_lock_owner_.store(std::this_thread::get_id());
    }
}

ApplicationCoordinator::Operation::~Operation() {
    std::vector<ApplicationEvent> pending;
    if (--coordinator_.practice_lock_depth_ == 0) {
        pending.swap(coordinator_.pending_events_);
        coordinator_.practice_lock_owner_.store(std::thread::id{});
    }
    lock_.unlock();
    for (ApplicationEvent& event : pending) {
        try {
            coordinator_.events_->publish(event.type, std::move(event.payload));
        } catch (const std::exception&) {
            log_exception("Could not publish {}", to_string(event.type));
        }
    }
}

namespace {

ApplicationCoordinator::LessonLoader default_lesson_loader() {
    return [](const std::filesystem::path& source_path) {
        return practice::MusicXmlLessonLoader().load(source_path);
    };
}

}  // namespace

ApplicationCoordinator::ApplicationCoordinator(audio::SynthesizerControl& synth_control, LearnerProfile profile,
                                               Options options)
    : synth_control_(synth_control),
      profile_(std::make_shared<SharedProfile>(std::move(profile))),
      events_(options.event_bus ? std::move(options.event_bus) : synth_control.events()),
      state_(options.state ? std::move(options.state) : std::make_shared<ApplicationState>()),
      lesson_loader_(options.lesson_loader ? std::move(options.lesson_loader) : default_lesson_loader()),
      profile_store_(std::move(options.profile_store)),
      monotonic_clock_(options.monotonic_clock ? std::move(options.monotonic_clock)
                                               : MonotonicClock(&PracticeClock::monotonic_seconds)),
      clock_(synth_control.practice_clock()),
      callback_gate_(std::make_shared<CallbackGate>()),
      coach_factory_(std::move(options.coach_factory)),
      backend_(std::move(options.backend)),
      requests_aborted_(std::make_shared<backend::CancellationFlag>()),
      transport_(backend_.transport ? backend_.transport : backend::abortable_http_transport(requests_aborted_)),
      speech_cancellation_(std::make_shared<backend::CancellationFlag>()) {}

ApplicationCoordinator::~ApplicationCoordinator() {
    const std::lock_guard guard(callback_gate_->lock);
    callback_gate_->open = false;
}

void ApplicationCoordinator::publish(EventType type, EventPayload payload) {
    if (practice_lock_owner_.load() == std::this_thread::get_id()) {
        pending_events_.push_back({type, std::move(payload)});
        return;
    }
    events_->publish(type, std::move(payload));
}

void ApplicationCoordinator::set_status(std::string message) {
    state_->set_status_message(message);
    publish(EventType::STATUS, {{"message", std::move(message)}});
}

double ApplicationCoordinator::now_or_monotonic(std::optional<double> now) const {
    return now ? *now : monotonic_clock_();
}

}  // namespace cantaro::app

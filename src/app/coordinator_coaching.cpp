#include <fmt/format.h>

#include <stdexcept>

#include "app/coordinator.hpp"

namespace cantaro::app {
namespace {

constexpr const char* SPEECH_SEGMENT_KEY = "_speech_segment";
constexpr const char* DEFAULT_SPEECH_LOCALE = "en-US";

// The entry's text when it is a non-empty text, else the empty text.
std::string text_at(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The segment to speak when the map names none: the teacher's message, or
// else the summary and the recommendation.
Json default_segment(const Json& coaching) {
    std::string text = text_at(coaching, "teacher_message");
    if (text.empty()) {
        for (const char* key : {"summary", "recommendation"}) {
            const std::string part = text_at(coaching, key);
            if (!part.empty()) {
                text += text.empty() ? part : " " + part;
            }
        }
    }
    const auto session = coaching.find("session_id");
    return Json{{"text", text}, {"index", 0}, {"session_id", session != coaching.end() ? *session : Json()}};
}

}  // namespace

void ApplicationCoordinator::begin_practice_analysis() {
    state_->set_practice_analyzing(true);
    set_status("Analyzing practice performance");
}

CoachingResult ApplicationCoordinator::coach_practice(const std::vector<PracticeRound>& rounds) {
    std::shared_ptr<const MidiLesson> lesson;
    std::optional<LessonSection> section;
    double speed = 1.0;
    {
        const Operation operation(*this);
        lesson = state_->current_lesson();
        section = _practice_section();
        speed = state_->practice_speed();
    }
    if (rounds.empty()) {
        throw std::invalid_argument("No completed practice rounds were supplied.");
    }
    const std::string analysis_id = analysis_id_for(rounds.back());
    const Coach coach = coach_factory_ ? coach_factory_(*profile()) : _backend_coach_factory(*profile());
    std::vector<PracticeAssessment> sent;
    for (auto round = rounds.size() > KEPT_ROUNDS ? rounds.end() - KEPT_ROUNDS : rounds.begin(); round != rounds.end();
         ++round) {
        sent.push_back(**round);
    }
    return std::make_shared<const Json>(coach(sent, {.lesson = lesson.get(),
                                                     .section = &*section,
                                                     .playback_speed = speed,
                                                     .analysis_id = analysis_id}));
}

std::string ApplicationCoordinator::analysis_id_for(const PracticeRound& newest) {
    const std::lock_guard guard(analysis_ids_lock_);
    auto [entry, added] = analysis_ids_.try_emplace(newest);
    if (added) {
        entry->second = backend::random_uuid4();
    }
    return entry->second;
}

PracticeFeedback ApplicationCoordinator::complete_practice_feedback(PracticeRound assessment, CoachingResult coaching) {
    state_->set_practice_analyzing(false);
    publish(EventType::PRACTICE_FINISHED, {{"assessment", assessment}, {"coaching", coaching}});
    set_status(fmt::format("Score {}%: {}", assessment->score, coaching->at("summary").get<std::string>()));
    return {std::move(assessment), std::move(coaching)};
}

backend::SpeechAudio ApplicationCoordinator::synthesize_practice_feedback(
    const Json& coaching, std::shared_ptr<const backend::CancellationFlag> cancellation) {
    const auto given = coaching.find(SPEECH_SEGMENT_KEY);
    const Json segment = given != coaching.end() && !given->is_null() ? *given : default_segment(coaching);
    const auto authentication = _backend_services();
    const auto locale = coaching.find("locale");
    const backend::FallbackCoachingSpeechProvider provider(
        authentication->rest,
        {.language_code = locale != coaching.end() && locale->is_string() ? locale->get<std::string>()
                                                                          : DEFAULT_SPEECH_LOCALE,
         .piper_opener = transport_});
    if (!cancellation) {
        cancellation = speech_cancellation_.load();
    }
    return provider.speak(segment, cancellation.get());
}

std::shared_ptr<const backend::CancellationFlag> ApplicationCoordinator::begin_coaching_speech() {
    auto next = std::make_shared<backend::CancellationFlag>();
    speech_cancellation_.exchange(next)->set();
    return next;
}

void ApplicationCoordinator::cancel_coaching_speech() { speech_cancellation_.load()->set(); }

PracticeFeedback ApplicationCoordinator::finish_practice() {
    PracticeRecording recording = end_practice_recording();
    if (recording.rounds.empty()) {
        return {};
    }
    CoachingResult coaching = coach_practice(recording.rounds);
    return complete_practice_feedback(std::move(recording.latest), std::move(coaching));
}

}  // namespace cantaro::app

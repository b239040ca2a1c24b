#include "audio/synthesizer_control.hpp"

namespace cantaro::audio {

void SynthesizerControl::record_into_practice(const MidiMessage& message) {
    // One reference, taken once: a session ended meanwhile is fed or skipped as a whole.
    if (const auto session = practice_session_.load()) {
        session->record_message(message);
    }
}

void SynthesizerControl::start_practice_session(std::shared_ptr<const MidiLesson> lesson, int section_index,
                                                std::shared_ptr<const SharedProfile> profile, double playback_speed,
                                                std::optional<LessonSection> section_override) {
    const LessonSection section =
        section_override ? *section_override : lesson->sections.at(static_cast<std::size_t>(section_index));
    auto session = std::make_shared<practice::PracticeSession>(std::move(lesson), section, std::move(profile),
                                                               playback_speed, practice_clock_);
    practice_session_.store(session);
    session->start();
    events_->publish(EventType::STATUS,
                     {{"message", "Practising " + measure_range_text(section.start_measure, section.end_measure)}});
}

PracticeAssessment SynthesizerControl::finish_practice_round() {
    auto session = practice_session_.load();
    if (!session) {
        throw StateError("No practice session is active.");
    }
    last_practice_assessment_ = session->finish();
    practice_session_.compare_exchange_strong(session, nullptr);
    return *last_practice_assessment_;
}

PracticeAssessment SynthesizerControl::finish_practice_session() {
    PracticeAssessment assessment = finish_practice_round();
    events_->publish(EventType::STATUS,
                     {{"message", std::string("Practice analysis complete; request coaching through Cantaro.")}});
    return assessment;
}

std::optional<PracticeAssessment> SynthesizerControl::practice_progress() const {
    const auto session = practice_session_.load();
    return session ? session->live_assessment() : std::nullopt;
}

void SynthesizerControl::cancel_practice_session() { practice_session_.store(nullptr); }

void SynthesizerControl::suspend_practice_recording() {
    if (const auto session = practice_session_.load()) {
        session->suspend_recording();
    }
}

void SynthesizerControl::resume_practice_recording() {
    if (const auto session = practice_session_.load()) {
        session->resume_recording();
    }
}

void SynthesizerControl::discard_practice_from(double song_position) {
    if (const auto session = practice_session_.load()) {
        session->discard_from_song_position(song_position);
    }
}

}  // namespace cantaro::audio

#include "practice/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "foundation/exceptions.hpp"
#include "practice/scoring.hpp"
#include "practice/timeline.hpp"

namespace cantaro::practice {
namespace {

constexpr double MIN_PLAYBACK_SPEED = 0.25;
constexpr double MAX_PLAYBACK_SPEED = 1.0;
constexpr std::array<const char*, 2> HANDS{"left", "right"};

std::set<std::string> practised_hands(const LearnerProfile& profile) {
    std::set<std::string> hands;
    for (const char* hand : HANDS) {
        if (profile.practice_enabled(hand)) {
            hands.insert(hand);
        }
    }
    return hands.empty() ? std::set<std::string>(HANDS.begin(), HANDS.end()) : hands;
}

// The section's notes in the order of their starts (notes starting together
// as the lesson lists them), taken straight from the lesson: only the
// section's notes are sorted and copied, so a round of a long lesson starts
// at once. Only pitch, velocity, measure and hand are kept: pedal and
// notation data play no part in assessment.
std::vector<NoteEvent> section_notes_in_practice_time(const MidiLesson* lesson, const LessonSection& section,
                                                      double speed) {
    if (lesson == nullptr) {
        return {};
    }
    std::vector<const NoteEvent*> section_notes;
    for (const NoteEvent& note : lesson->notes) {
        if (note.started_at >= section.start_time && note.started_at < section.end_time) {
            section_notes.push_back(&note);
        }
    }
    sort_by_start(section_notes);
    std::vector<NoteEvent> expected_notes;
    expected_notes.reserve(section_notes.size());
    for (const NoteEvent* note : section_notes) {
        NoteEvent expected;
        expected.pitch = note->pitch;
        expected.velocity = note->velocity;
        expected.measure = note->measure;
        expected.hand = note->hand;
        expected.started_at = (note->started_at - section.start_time) / speed;
        if (note->ended_at && *note->ended_at != 0.0) {
            expected.ended_at = (*note->ended_at - section.start_time) / speed;
        }
        expected_notes.push_back(std::move(expected));
    }
    return expected_notes;
}

bool has_hand(const NoteEvent& note) {
    return note.hand == "left" || note.hand == "right";
}

}  // namespace

PracticeSession::PracticeSession(std::shared_ptr<const MidiLesson> lesson, LessonSection section,
                                 std::shared_ptr<const SharedProfile> profile, double playback_speed,
                                 std::shared_ptr<PracticeClock> practice_clock, MonotonicSource monotonic)
    : playback_speed_(playback_speed) {
    if (!(playback_speed >= MIN_PLAYBACK_SPEED && playback_speed <= MAX_PLAYBACK_SPEED)) {
        throw ValidationError("Practice playback speed must be between 0.25 and 1.0.");
    }
    lesson_ = std::move(lesson);
    section_ = section;
    profile_ = std::move(profile);
    practice_clock_ = std::move(practice_clock);
    monotonic_ = std::move(monotonic);
    enabled_hands_ = practised_hands(*profile_->load());

    all_expected_notes_ = section_notes_in_practice_time(lesson_.get(), section_, playback_speed_);
    expected_notes_.reserve(all_expected_notes_.size());
    expected_starts_.reserve(all_expected_notes_.size());
    for (std::size_t index = 0; index < all_expected_notes_.size(); ++index) {
        const NoteEvent& note = all_expected_notes_[index];
        if (counts_hand(note.hand)) {
            expected_notes_.push_back(note);
        }
        expected_starts_.push_back(note.started_at);
        auto& same_pitch = expected_by_pitch_[note.pitch];
        if (has_hand(note)) {
            same_pitch.push_back(index);
        }
    }
}

double PracticeSession::practice_time_of(double song_position) const {
    return std::max(0.0, (song_position - section_.start_time) / playback_speed_);
}

bool PracticeSession::counts_hand(const std::optional<std::string>& hand) const {
    return !hand || enabled_hands_.contains(*hand);
}

std::optional<double> PracticeSession::started_at() const {
    std::lock_guard guard(lock_);
    return started_at_;
}

void PracticeSession::start() {
    std::lock_guard guard(lock_);
    started_at_ = practice_clock_ ? practice_clock_->wall_elapsed() : monotonic_();
    active_notes_.clear();
    active_index_.clear();
    played_notes_.clear();
    recording_enabled_ = true;
}

void PracticeSession::suspend_recording() {
    std::lock_guard guard(lock_);
    recording_enabled_ = false;
    active_notes_.clear();
    active_index_.clear();
}

void PracticeSession::resume_recording() {
    std::lock_guard guard(lock_);
    if (started_at_) {
        recording_enabled_ = true;
    }
}

void PracticeSession::discard_from_song_position(double song_position) {
    const double threshold = practice_time_of(song_position);
    std::lock_guard guard(lock_);
    std::erase_if(played_notes_, [threshold](const NoteEvent& note) { return !(note.started_at < threshold); });
    for (auto& [key, held] : active_notes_) {
        std::erase_if(held, [threshold](const HeldNote& note) { return !(note.start < threshold); });
    }
}

std::vector<PracticeSession::HeldNote>& PracticeSession::held_notes(const Key& key) {
    const auto [found, inserted] = active_index_.try_emplace(key, active_notes_.size());
    if (inserted) {
        active_notes_.emplace_back(key, std::vector<HeldNote>{});
    }
    return active_notes_[found->second].second;
}

void PracticeSession::record_message(const MidiMessage& message, std::optional<double> received_at) {
    std::lock_guard guard(lock_);
    if (!started_at_ || !recording_enabled_ || (message.type != "note_on" && message.type != "note_off")) {
        return;
    }
    const double timestamp = current_timestamp(received_at);
    auto& held = held_notes({message.channel, message.note});
    if (message.is_note_on()) {
        held.push_back({timestamp, message.velocity});
        return;
    }
    if (held.empty()) {
        return;
    }
    const HeldNote oldest = held.front();
    held.erase(held.begin());
    played_notes_.push_back(played_note(message.note, oldest, timestamp));
}

double PracticeSession::current_timestamp(std::optional<double> received_at) const {
    if (practice_clock_) {
        return practice_time_of(practice_clock_->position());
    }
    const double now = received_at ? *received_at : monotonic_();
    return std::max(0.0, now - started_at_.value_or(now));
}

int PracticeSession::measure_at(double timestamp) const {
    const auto after = std::upper_bound(expected_starts_.begin(), expected_starts_.end(), timestamp);
    if (after == expected_starts_.begin()) {
        return section_.start_measure;
    }
    return all_expected_notes_[static_cast<std::size_t>(after - expected_starts_.begin()) - 1].measure;
}

std::string PracticeSession::hand_at(int pitch, double timestamp) const {
    const auto found = expected_by_pitch_.find(pitch);
    if (found == expected_by_pitch_.end() || found->second.empty()) {
        return pitch < RIGHT_HAND_LOWEST_PITCH ? "left" : "right";
    }
    const NoteEvent* nearest = nullptr;
    for (const std::size_t index : found->second) {
        const NoteEvent& candidate = all_expected_notes_[index];
        if (nearest == nullptr ||
            std::fabs(candidate.started_at - timestamp) < std::fabs(nearest->started_at - timestamp)) {
            nearest = &candidate;
        }
    }
    return *nearest->hand;
}

NoteEvent PracticeSession::played_note(int pitch, const HeldNote& held, double end) const {
    NoteEvent note;
    note.pitch = pitch;
    note.started_at = held.start;
    note.ended_at = end;
    note.velocity = held.velocity;
    note.measure = measure_at(held.start);
    note.hand = hand_at(pitch, held.start);
    return note;
}

std::vector<NoteEvent> PracticeSession::provisional_notes(double end) const {
    std::vector<NoteEvent> notes;
    for (const auto& [key, held] : active_notes_) {
        for (const HeldNote& note : held) {
            notes.push_back(played_note(key.second, note, std::max(note.start, end)));
        }
    }
    return notes;
}

void PracticeSession::append_assessed(std::vector<NoteEvent>& assessed, const std::vector<NoteEvent>& notes,
                                      double started_until) const {
    for (const NoteEvent& note : notes) {
        if (note.started_at <= started_until && counts_hand(note.hand)) {
            assessed.push_back(note);
        }
    }
}

bool PracticeSession::awaits_unsettled_note(const NoteEvent& played, double settled, double tolerance) const {
    const auto window = std::lower_bound(
        expected_notes_.begin(), expected_notes_.end(), played.started_at - tolerance,
        [](const NoteEvent& note, double time) { return note.started_at < time; });
    const auto partner = std::find_if(window, expected_notes_.end(), [&](const NoteEvent& note) {
        return note.pitch == played.pitch || note.started_at > played.started_at + tolerance;
    });
    return partner != expected_notes_.end() && partner->pitch == played.pitch &&
           partner->started_at <= played.started_at + tolerance && partner->started_at > settled;
}

std::optional<PracticeAssessment> PracticeSession::live_assessment() const {
    std::vector<NoteEvent> played;
    double current = 0.0;
    LearnerLevel level{};
    {
        std::lock_guard guard(lock_);
        if (!started_at_) {
            return std::nullopt;
        }
        current = current_timestamp();
        level = profile_->load()->level;
        played.reserve(played_notes_.size() + active_notes_.size());
        append_assessed(played, played_notes_, current);
        append_assessed(played, provisional_notes(current), current);
    }
    return settled_assessment(std::move(played), current, level);
}

PracticeAssessment PracticeSession::settled_assessment(std::vector<NoteEvent> played, double current,
                                                       LearnerLevel level) const {
    const double tolerance = TIMING_TOLERANCE_SECONDS.at(level);
    const double settled = current - tolerance;
    // A note played on time is not a mistake while its expected note is still settling: it waits
    // until that note counts and is paired with it then.
    std::erase_if(played, [&](const NoteEvent& note) { return awaits_unsettled_note(note, settled, tolerance); });
    const auto unsettled = std::upper_bound(expected_notes_.begin(), expected_notes_.end(), settled,
                                            [](double time, const NoteEvent& note) { return time < note.started_at; });
    return PerformanceScorer{}.assess(std::span(expected_notes_.begin(), unsettled), played, level);
}

PracticeAssessment PracticeSession::finish() {
    std::vector<NoteEvent> played;
    LearnerLevel level{};
    double final_position = section_.end_time;
    {
        std::lock_guard guard(lock_);
        if (!started_at_) {
            throw StateError("Practice session has not started.");
        }
        if (practice_clock_) {
            final_position = practice_clock_->position();
        }
        for (NoteEvent& note : provisional_notes(practice_time_of(final_position))) {
            played_notes_.push_back(std::move(note));
        }
        active_notes_.clear();
        active_index_.clear();
        started_at_.reset();
        recording_enabled_ = false;
        level = profile_->load()->level;
        append_assessed(played, played_notes_, std::numeric_limits<double>::infinity());
    }
    // An attempt stopped before the section's end is scored as far as it went: the notes it
    // never reached are not missed.
    if (final_position < section_.end_time - ROUND_END_TOLERANCE_SECONDS) {
        return settled_assessment(std::move(played), practice_time_of(final_position), level);
    }
    return PerformanceScorer{}.assess(expected_notes_, played, level);
}

}  // namespace cantaro::practice

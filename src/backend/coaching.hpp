#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/client.hpp"
#include "foundation/models.hpp"
#include "foundation/profile.hpp"
#include "practice/local_time.hpp"

namespace cantaro::backend {

// The only values a request may carry as "next_tempo_change_percent".
inline constexpr std::array<int, 5> ALLOWED_TEMPO_PERCENTAGES{0, 25, 50, 75, 100};
inline constexpr const char* DEFAULT_COACHING_LOCALE = "en";
// Longest coaching text (in code points) kept of a reply's summary, strength,
// improvements and spoken segments; a longer one is cut and ends in an ellipsis.
inline constexpr std::size_t MAX_COACHING_TEXT_LENGTH = 2000;
// Most spoken segments kept of a reply, each one speech request; later ones
// are left out, as a longer text is cut.
inline constexpr std::size_t MAX_SPEECH_SEGMENTS = 50;

struct CoachOptions {
    const MidiLesson* lesson = nullptr;
    const LessonSection* section = nullptr;
    double playback_speed = 1.0;
    // A new random UUID when absent or empty.
    std::optional<std::string> analysis_id;
    // Only handed on to the REST client.
    const CancellationFlag* cancellation = nullptr;
};

// Turns local deterministic analysis into the backend REST contract.
class BackendCoach {
public:
    BackendCoach(LearnerProfile profile, std::shared_ptr<CantaroRestClient> rest_client,
                 std::string locale = DEFAULT_COACHING_LOCALE, practice::NowSource clock = {});

    // One to three rounds, oldest first. Returns the coaching result map: the
    // reply's "coaching" entries, the nine local plan entries over them, then
    // "teacher_message", "provider", "request_id", "session_id" and "cached".
    // The local checks throw std::invalid_argument before anything is sent.
    Json coach(const std::vector<PracticeAssessment>& assessments, const CoachOptions& options = {}) const;

    // A copy of the reply's "coaching" object, its texts bound in length and
    // its spoken segments in number, when
    // it has the shape the application shows and speaks; otherwise BackendError
    // 502 "INVALID_AI_RESPONSE".
    static Json _validate_response(const Json& response, const Json& plan);

    const LearnerProfile profile;
    const std::shared_ptr<CantaroRestClient> rest;
    const std::string locale;
    const practice::NowSource clock;
};

// ISO 8601 in UTC with exactly three fraction digits (truncated) and "Z".
std::string _utc_iso(std::chrono::system_clock::time_point moment);

}  // namespace cantaro::backend

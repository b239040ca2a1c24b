/*
 * Turns one to three assessed rounds into a practice-analysis request and the reply into the
 * coaching result map. The plan is computed locally first; a checked subset of it travels with the
 * rounds' evidence, and the full plan is laid over the validated reply afterwards, so the backend
 * supplies wording but cannot change the plan's values. Checks on rounds, id and tempo come before
 * the request and throw std::invalid_argument. Failures of the REST client pass through untouched.
 */
#include "backend/coaching.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "backend/iso_time.hpp"
#include "backend/text.hpp"
#include "backend/uuid.hpp"
#include "backend/wire_format.hpp"
#include "foundation/numeric.hpp"
#include "practice/analysis_builder.hpp"

namespace cantaro::backend {
namespace {

using practice::PracticeAnalysisBuilder;

constexpr std::size_t MAX_ROUNDS = 3;
// Counted in code points, so 128 accented letters still fit although they take more bytes in
// UTF-8.
constexpr std::size_t MAX_ANALYSIS_ID_LENGTH = 128;
constexpr const char* ROUND_COUNT = "Practice analysis requires between one and three rounds.";
constexpr const char* ANALYSIS_ID_LENGTH = "analysisId must contain between 1 and 128 characters.";
constexpr const char* INVALID_TEMPO = "The local coaching plan contains an invalid tempo.";
constexpr const char* DEFAULT_PROVIDER = "Cantaro";
// The plan entries that are sent. Each must exist in the local plan, because request_plan reads
// them with at(), which throws on a missing key.
constexpr std::array<const char*, 6> REQUEST_PLAN_KEYS{"focus_measures",       "next_tempo_change_percent",
                                                       "next_tempo_direction", "performance_secure",
                                                       "practice_drill",       "success_criterion"};

Json request_plan(const Json& plan) {
    Json requested = Json::object();
    for (const char* key : REQUEST_PLAN_KEYS) {
        requested[key] = plan.at(key);
    }
    const Json& tempo = requested.at("next_tempo_change_percent");
    // The integer test must come first, as it guards the get<int>() after it. An integer 50
    // passes; 60 is refused for not being listed, and 50.0 for being a floating-point number.
    const bool allowed = tempo.is_number_integer() &&
                         std::find(ALLOWED_TEMPO_PERCENTAGES.begin(), ALLOWED_TEMPO_PERCENTAGES.end(),
                                   tempo.get<int>()) != ALLOWED_TEMPO_PERCENTAGES.end();
    if (!allowed) {
        throw std::invalid_argument(INVALID_TEMPO);
    }
    return requested;
}

// The rounds' evidence, and the last round's per-hand rows taken out of it.
std::pair<Json, Json> round_evidence(const std::vector<PracticeAssessment>& rounds,
                                     const practice::ExpectedByHand& expected) {
    Json evidence = Json::array();
    Json hand_results = Json::array();
    for (std::size_t index = 0; index < rounds.size(); ++index) {
        // Rounds are numbered from 1 in the request, while the vector counts from 0.
        Json round =
            PracticeAnalysisBuilder::round_results(static_cast<int>(index + 1), rounds[index], expected);
        // Copied before the erase below removes it. With three rounds, only the rows of round 3
        // are kept; if that round has none, the result stays an empty array.
        if (index + 1 == rounds.size() && round.contains("hand_results")) {
            hand_results = round.at("hand_results");
        }
        round.erase("hand_results");
        evidence.push_back(std::move(round));
    }
    return {std::move(evidence), std::move(hand_results)};
}

Json session_object(const CoachOptions& options, std::chrono::system_clock::time_point ended_at) {
    const double length = options.section ? options.section->end_time - options.section->start_time : 0.0;
    // The length of the section stands in for the playing time. A section from 10.0 to 42.4 gives
    // 32 seconds, a reversed one is raised to 0, and no section gives 0, which makes startedAt
    // equal endedAt.
    const std::int64_t duration = std::max<std::int64_t>(0, round_half_even_int(length));
    Json session = {{"startedAt", _utc_iso(ended_at - std::chrono::seconds(duration))},
                    {"endedAt", _utc_iso(ended_at)},
                    {"durationSeconds", duration},
                    {"instrument", "piano"}};
    // The key is left out altogether, rather than sent empty, when there is no lesson or no title.
    if (options.lesson != nullptr && !options.lesson->title.empty()) {
        session["pieceTitle"] = options.lesson->title;
    }
    return session;
}

std::string provider_label(const Json& reply) {
    const Json* generation = member(reply, "generation");
    // A named object, so that `source` can refer to it when the reply has no usable generation
    // entry.
    const Json empty = Json::object();
    const Json& source = generation != nullptr && generation->is_object() ? *generation : empty;
    const std::string provider = optional_text(member(source, "provider")).value_or(DEFAULT_PROVIDER);
    const std::string model = optional_text(member(source, "model")).value_or("");
    // Model "m" and provider "p" give "m via p". Without a model the text would begin with a
    // blank, which trimming removes, leaving "via p".
    return truncated(trimmed(model + " via " + provider), MAX_BACKEND_MESSAGE_LENGTH);
}

// The segments' spoken texts joined by one blank.
std::string teacher_message(const Json& segments) {
    std::string message;
    for (std::size_t index = 0; index < segments.size(); ++index) {
        if (index > 0) {
            message += ' ';
        }
        // Relies on _validate_response having confirmed that each segment holds this text; at()
        // and get_ref would throw on any other shape.
        message += segments[index].at("text_to_speech").get_ref<const std::string&>();
    }
    return message;
}

std::chrono::system_clock::time_point utc_now() {
    return std::chrono::system_clock::now();
}

}  // namespace

// An empty clock function is replaced by the system clock, so coach can call it without a test;
// passing one in fixes the session times.
BackendCoach::BackendCoach(LearnerProfile profile, std::shared_ptr<CantaroRestClient> rest_client,
                           std::string locale, practice::NowSource clock)
    : profile(std::move(profile)),
      rest(std::move(rest_client)),
      locale(std::move(locale)),
      clock(clock ? std::move(clock) : practice::NowSource(utc_now)) {}

Json BackendCoach::coach(const std::vector<PracticeAssessment>& assessments,
                         const CoachOptions& options) const {
    if (assessments.empty() || assessments.size() > MAX_ROUNDS) {
        throw std::invalid_argument(ROUND_COUNT);
    }
    // An empty id is treated like a missing one, which is why only the upper length needs checking
    // below.
    const std::string analysis_id =
        options.analysis_id && !options.analysis_id->empty() ? *options.analysis_id : random_uuid4();
    if (code_point_count(analysis_id) > MAX_ANALYSIS_ID_LENGTH) {
        throw std::invalid_argument(ANALYSIS_ID_LENGTH);
    }
    // Computed once and used twice: the subset goes into the request, and the whole plan goes into
    // the result, so both agree.
    const Json plan = PracticeAnalysisBuilder::coaching_plan(assessments, options.playback_speed);
    const Json requested_plan = request_plan(plan);
    const auto expected =
        PracticeAnalysisBuilder::expected_by_hand(&profile, options.lesson, options.section);
    auto [evidence, hand_results] = round_evidence(assessments, expected);
    // The clock is read here, so endedAt is the moment the request is built and not the end of the
    // last round.
    const Json body = {{"analysisId", analysis_id},
                       {"session", session_object(options, clock())},
                       {"coaching_plan", requested_plan},
                       {"practice_rounds", std::move(evidence)},
                       {"hand_results", std::move(hand_results)},
                       {"note_names", PracticeAnalysisBuilder::authoritative_note_names(assessments)},
                       {"locale", locale}};

    // Only the decoded answer is kept; the byte count is discarded. The analysis id is given again
    // in the options because the client uses it in its failure log line.
    const Json reply =
        rest->request_json(
                "POST", PRACTICE_ANALYSIS_PATH, body,
                {.authenticated = true, .cancellation = options.cancellation, .analysis_id = analysis_id})
            .first;
    // Takes the plan that was sent, since its performance_secure entry decides how many
    // improvements the reply must have.
    Json result = _validate_response(reply, requested_plan);
    // Overwrites entries of the same name that the backend returned. The entries set below come
    // later still and so win over both.
    for (const auto& [key, value] : plan.items()) {
        result[key] = value;
    }
    // Built from the validated copy, so it contains the shortened texts and no segment beyond the
    // limit.
    result["teacher_message"] = teacher_message(result.at("speech_segments"));
    result["provider"] = provider_label(reply);
    // A missing id becomes JSON null, so readers of the result find both id keys in every case.
    result["request_id"] = member(reply, "requestId") != nullptr ? reply.at("requestId") : Json();
    result["session_id"] = member(reply, "sessionId") != nullptr ? reply.at("sessionId") : Json();
    const Json* cached = member(reply, "cached");
    result["cached"] = cached != nullptr && is_set(*cached);
    return result;
}

std::string _utc_iso(std::chrono::system_clock::time_point moment) {
    return iso_utc_milliseconds(moment);
}

}  // namespace cantaro::backend

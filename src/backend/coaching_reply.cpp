/*
 * Decides whether a coaching reply has the shape the application can show and speak, and returns a
 * trimmed copy of it. Checking comes first and covers the whole coaching object; only then are
 * long texts cut and surplus segments dropped, since the cutting code assumes strings and arrays
 * in the right places. A broken rule travels as std::invalid_argument up to _validate_response,
 * which wraps it in a BackendError.
 */
#include <exception>
#include <stdexcept>

#include "backend/coaching.hpp"
#include "backend/text.hpp"
#include "backend/wire_format.hpp"

namespace cantaro::backend {
namespace {

constexpr const char* INVALID_COACHING = "Cantaro returned invalid coaching.";
// Assigned by the client whatever status the answer really had; the exchange itself may have
// succeeded with a 200.
constexpr int INVALID_ANSWER_STATUS = 502;
constexpr const char* INVALID_AI_RESPONSE = "INVALID_AI_RESPONSE";

// Names the broken rule; kept as the cause of the backend error.
void require(bool holds, const char* rule) {
    if (!holds) {
        throw std::invalid_argument(rule);
    }
}

// The key doubles as the rule text, so a missing summary is reported with the cause "summary". The
// returned reference points into `object`.
const Json& required_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    require(value != nullptr, key);
    return *value;
}

// Text the application shows and speaks: not blank.
bool is_text(const Json& value) {
    return value.is_string() && !is_blank(value.get_ref<const std::string&>());
}

// A checked coaching text, cut when it is too long to lay out.
void bound_length(Json& text) {
    // The text must already be known to be a string, because get_ref throws a JSON type error
    // otherwise, which _validate_response does not catch.
    text = truncated(text.get_ref<const std::string&>(), MAX_COACHING_TEXT_LENGTH);
}

// The checked coaching with each of its texts bound in length and its spoken
// segments in number.
Json within_bounds(Json coaching) {
    // Works on a by-value copy, so the caller's reply keeps its full texts.
    bound_length(coaching.at("summary"));
    for (const char* list : {"strengths", "improvements"}) {
        for (Json& text : coaching.at(list)) {
            bound_length(text);
        }
    }
    Json& segments = coaching.at("speech_segments");
    if (segments.size() > MAX_SPEECH_SEGMENTS) {
        // Of 53 segments the last 3 go. They were checked beforehand, so a malformed segment 51
        // still fails the whole reply. Cutting the list first spares shortening texts that are
        // dropped anyway.
        segments.erase(segments.begin() + static_cast<Json::difference_type>(MAX_SPEECH_SEGMENTS), segments.end());
    }
    for (Json& segment : segments) {
        bound_length(segment.at("text_to_speech"));
    }
    return coaching;
}

bool is_positive_integer(const Json& value) {
    // Unsigned values are read as 64-bit unsigned, so a very large one does not turn negative. 4
    // passes; 0, -3 and 2.0 do not.
    return value.is_number_unsigned() ? value.get<std::uint64_t>() > 0
                                      : value.is_number_integer() && value.get<std::int64_t>() > 0;
}

void check_speech_segment(const Json& segment) {
    require(segment.is_object(), "a speech segment is an object");
    const Json* text = member(segment, "text_to_speech");
    require(text != nullptr && is_text(*text), "a speech segment has text to speak");
    const Json* measures = member(segment, "measures");
    require(measures != nullptr && measures->is_array(), "a speech segment lists its measures");
    // An empty list passes, so a segment need not refer to any measure.
    for (const Json& measure : *measures) {
        require(is_positive_integer(measure), "measures are integers above zero");
    }
}

void check_coaching(const Json& coaching, bool performance_secure) {
    require(coaching.is_object(), "coaching is an object");
    const Json& summary = required_member(coaching, "summary");
    const Json& strengths = required_member(coaching, "strengths");
    const Json& improvements = required_member(coaching, "improvements");
    const Json& segments = required_member(coaching, "speech_segments");
    require(is_text(summary), "the summary is text");
    // The size test must precede the element access, since indexing a constant JSON array out of
    // range is undefined.
    require(strengths.is_array() && strengths.size() == 1 && is_text(strengths[0]), "exactly one strength");
    // A secure performance must come with no improvements; any other needs exactly one, so two are
    // refused in both cases.
    require(improvements.is_array() && improvements.size() == (performance_secure ? 0U : 1U),
            "as many improvements as the plan allows");
    for (const Json& improvement : improvements) {
        require(is_text(improvement), "improvements are text");
    }
    require(segments.is_array(), "speech segments are a list");
    // No minimum is set: a reply with an empty segment list is valid and leads to an empty teacher
    // message.
    for (const Json& segment : segments) {
        check_speech_segment(segment);
    }
}

}  // namespace

Json BackendCoach::_validate_response(const Json& response, const Json& plan) {
    try {
        require(response.is_object(), "the reply is an object");
        const Json& coaching = required_member(response, "coaching");
        const Json* secure = member(plan, "performance_secure");
        // A plan without this entry counts as not secure, so exactly one improvement is then
        // demanded.
        check_coaching(coaching, secure != nullptr && is_set(*secure));
        return within_bounds(coaching);
    } catch (const std::invalid_argument&) {
        // The learner sees one general message, while the nested cause names the rule that failed.
        // Retryable is left at false.
        std::throw_with_nested(
            BackendError(INVALID_COACHING, {.status = INVALID_ANSWER_STATUS,
                                            .code = INVALID_AI_RESPONSE,
                                            .request_id = optional_text(member(response, "requestId"))}));
    }
}

}  // namespace cantaro::backend

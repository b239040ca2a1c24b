/*
 * Turns a speech segment into WAV audio, either through the backend, which gets the session id and
 * index, or through a Piper server, which gets the text itself. The fallback provider first asks
 * the backend for its feature list, tries backend speech if that is switched on, and goes to Piper
 * when the attempt ends in a BackendError. A missing sign-in or a cancellation is passed to the
 * caller instead of leading to Piper. Both routes check the WAV header before they hand out audio.
 */
#include "backend/speech.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "backend/language_codes.hpp"
#include "backend/seconds.hpp"
#include "backend/text.hpp"
#include "backend/url_parts.hpp"
#include "backend/wire_format.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/environment.hpp"

namespace cantaro::backend {
namespace {

constexpr const char* SPEECH_PATH = "/api/coaching-speech";
constexpr const char* FEATURES_PATH = "/api/app/features";
constexpr const char* WAV_MEDIA_TYPE = "audio/wav";
constexpr const char* INVALID_BACKEND_WAV = "Cantaro returned invalid WAV audio.";
constexpr const char* NO_PIPER_TEXT = "No feedback text was supplied to Piper.";
constexpr const char* PIPER_UNAVAILABLE = "The speech voice on this computer is not available.";
constexpr const char* INVALID_PIPER_WAV = "The speech voice on this computer returned unusable audio.";
constexpr const char* DEFAULT_PIPER_TIMEOUT_TEXT = "10";
constexpr int INVALID_AUDIO_STATUS = 502;
constexpr int FIRST_ERROR_STATUS = 400;
// "RIFF", a four-byte size and "WAVE": 4 + 4 + 4 bytes.
constexpr std::size_t WAV_HEADER_BYTES = 12;
constexpr std::size_t WAVE_TAG_OFFSET = 8;

// "RIFF" at the start and "WAVE" at byte 8; nothing else is examined.
bool looks_like_wav(const std::string& audio) {
    // The length test comes first because std::string::compare throws when its start lies beyond
    // the end of the text.
    return audio.size() >= WAV_HEADER_BYTES && audio.compare(0, 4, "RIFF") == 0 &&
           audio.compare(WAVE_TAG_OFFSET, 4, "WAVE") == 0;
}

// The result refers into `segment`, so it must not outlive it.
const Json& required_segment_value(const SpeechSegment& segment, const char* key) {
    const Json* value = member(segment, key);
    if (value == nullptr) {
        throw std::invalid_argument(fmt::format("The speech segment has no \"{}\".", key));
    }
    return *value;
}

// The segment's index as an integer: a whole or fractional number (cut to a
// whole one), a truth value, or decimal integer text.
std::int64_t segment_index(const SpeechSegment& segment) {
    const Json& index = required_segment_value(segment, "index");
    // A truth value becomes 1 or 0.
    if (index.is_boolean() || index.is_number_integer()) {
        return index.get<std::int64_t>();
    }
    // Infinity and NaN are kept out because converting them to an integer is undefined. The cut
    // goes towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (index.is_number_float() && std::isfinite(index.get<double>())) {
        return static_cast<std::int64_t>(std::trunc(index.get<double>()));
    }
    if (index.is_string()) {
        const std::string text = trimmed(index.get<std::string>());
        std::size_t used = 0;
        try {
            const long long value = std::stoll(text, &used);
            // std::stoll stops at the first character it cannot use, so the whole text must have
            // been consumed: "12" uses 2 of 2 characters, while "12a" uses 2 of 3 and is refused.
            if (used == text.size()) {
                return value;
            }
        } catch (const std::logic_error&) {
        }
    }
    // Also reached when std::stoll throws, since both its errors (no number, out of range) are
    // std::logic_error and are swallowed above.
    throw std::invalid_argument("The speech segment's index is not an integer.");
}

// An empty address counts as absent, so the order is the given one, then PIPER_BASE_URL, then the
// built-in one.
std::string piper_base_url(const std::optional<std::string>& given) {
    if (given && !given->empty()) {
        return *given;
    }
    return non_empty_environment("PIPER_BASE_URL").value_or(BUILT_IN_PIPER_BASE_URL);
}

// The environment is read only when the caller gives no timeout. Both sources pass the same check,
// so an error names PIPER_TTS_TIMEOUT_SECONDS even for a value given by the caller.
double piper_timeout(std::optional<double> given) {
    const double seconds =
        given ? *given
              : parse_seconds(
                    environment_variable("PIPER_TTS_TIMEOUT_SECONDS").value_or(DEFAULT_PIPER_TIMEOUT_TEXT));
    return checked_timeout(seconds, "PIPER_TTS_TIMEOUT_SECONDS");
}

// Call this from inside a catch block: std::throw_with_nested attaches the exception being handled
// as the cause, and elsewhere there is none to attach.
[[noreturn]] void raise_piper_unavailable() {
    std::throw_with_nested(BackendError(PIPER_UNAVAILABLE, {.code = "PIPER_UNAVAILABLE", .retryable = true}));
}

const Json& object_or_empty(const Json* value) {
    // Static, so the returned reference stays valid after the call; otherwise the result refers
    // into the caller's JSON.
    static const Json empty = Json::object();
    return value != nullptr && value->is_object() ? *value : empty;
}

}  // namespace

BackendCoachingSpeechProvider::BackendCoachingSpeechProvider(std::shared_ptr<CantaroRestClient> rest_client,
                                                             const std::string& language_code)
    : rest(std::move(rest_client)), language_code(language_code_for_locale(language_code)) {}

SpeechAudio BackendCoachingSpeechProvider::speak(const SpeechSegment& segment,
                                                 const CancellationFlag* cancellation) const {
    // The body is built before any request, so a segment without a session id or a usable index
    // throws std::invalid_argument without reaching the backend. That is no BackendError, so the
    // fallback provider does not answer it with Piper.
    const Json body = {{"sessionId", required_segment_value(segment, "session_id")},
                       {"segmentIndex", segment_index(segment)},
                       {"languageCode", language_code}};
    auto [audio, headers] =
        rest->request_bytes("POST", SPEECH_PATH, body,
                            {.authenticated = true, .cancellation = cancellation, .accept = WAV_MEDIA_TYPE});
    // Thrown as a BackendError so that the fallback provider treats unusable audio like any other
    // failed backend call.
    if (!looks_like_wav(audio)) {
        throw BackendError(INVALID_BACKEND_WAV,
                           {.status = INVALID_AUDIO_STATUS, .code = "AI_PROVIDER_ERROR"});
    }
    return SpeechAudio{std::move(audio), BACKEND_SPEECH_PROVIDER, std::move(headers)};
}

PiperCoachingSpeechProvider::PiperCoachingSpeechProvider(const std::string& base_url,
                                                         std::optional<double> timeout_seconds,
                                                         std::shared_ptr<HttpTransport> opener)
    : base_url(without_trailing_slashes(trimmed(base_url))),
      timeout_seconds(piper_timeout(timeout_seconds)),
      opener_(opener ? std::move(opener) : standard_http_transport()) {}

SpeechAudio PiperCoachingSpeechProvider::speak(const SpeechSegment& segment,
                                               const CancellationFlag* cancellation) const {
    // The request carries no cancellation flag, so the flag is checked before sending and again
    // after the answer; a cancellation during the transfer takes effect when send returns.
    throw_if_cancelled(cancellation);
    const std::string text = trimmed(optional_text(member(segment, "text")).value_or(""));
    // A missing text and one of white space alone both end here, before the server is contacted.
    if (text.empty()) {
        throw BackendError(NO_PIPER_TEXT, {.code = "PIPER_INVALID_REQUEST"});
    }
    const HttpRequest request{.method = "POST",
                              .url = base_url + "/synthesize",
                              .headers = {{"Content-Type", "application/json"}, {"Accept", WAV_MEDIA_TYPE}},
                              .body = compact_json(Json{{"text", text}}),
                              .timeout_seconds = timeout_seconds,
                              .max_response_bytes = MAX_PIPER_AUDIO_BYTES};
    HttpResponse response;
    try {
        response = opener_->send(request);
        // An HTTP error is thrown inside the try block so that the handler below reports it just
        // like a failed connection, with the status kept in the nested cause.
        if (response.status >= FIRST_ERROR_STATUS) {
            throw TransportError(TransportError::Kind::OTHER,
                                 fmt::format("The speech server answered HTTP status {}.", response.status),
                                 response.status);
        }
    } catch (const TransportError& failure) {
        // An answer over MAX_PIPER_AUDIO_BYTES means the server was reached but its audio is
        // unusable, so it is reported as invalid audio and not as a retryable outage.
        if (failure.kind == TransportError::Kind::RESPONSE_TOO_LARGE) {
            std::throw_with_nested(BackendError(INVALID_PIPER_WAV, {.code = "PIPER_INVALID_AUDIO"}));
        }
        raise_piper_unavailable();
    }
    throw_if_cancelled(cancellation);
    if (!looks_like_wav(response.body)) {
        throw BackendError(INVALID_PIPER_WAV, {.code = "PIPER_INVALID_AUDIO"});
    }
    return SpeechAudio{std::move(response.body), PIPER_SPEECH_PROVIDER, std::move(response.headers)};
}

// `rest` copies the pointer before `backend` takes it by move. Members are initialised in the
// order the class declares them, so declaring `backend` ahead of `rest` would leave `rest` null.
FallbackCoachingSpeechProvider::FallbackCoachingSpeechProvider(std::shared_ptr<CantaroRestClient> rest_client,
                                                               FallbackSpeechOptions options)
    : rest(rest_client),
      backend(std::move(rest_client), options.language_code),
      default_piper_base_url(piper_base_url(options.default_piper_base_url)),
      piper_opener(std::move(options.piper_opener)) {}

std::pair<bool, std::string> FallbackCoachingSpeechProvider::_configuration(
    const CancellationFlag* cancellation) const {
    Json reply;
    try {
        reply = rest->request_json("GET", FEATURES_PATH, std::nullopt,
                                   {.authenticated = true, .cancellation = cancellation})
                    .first;
    } catch (const AuthenticationRequired&) {
        // Rethrown because the local voice must not cover up a missing sign-in; cancellation below
        // is passed on for the same kind of reason.
        throw;
    } catch (const RequestCancelled&) {
        throw;
    } catch (const BackendError& error) {
        LOGGER->warn("Speech feature discovery failed code={}; using local Piper", log_text(error.code));
        // Without a feature list, backend speech counts as off and the default Piper address is
        // used.
        return {false, default_piper_base_url};
    }
    // A level that is missing or no object is read as an empty object, so an answer such as
    // {"features": 5} leads to backend speech off and the default address, not to an exception.
    const Json& features = object_or_empty(member(reply, "features"));
    const Json* enabled = member(object_or_empty(member(features, "geminiTts")), "enabled");
    const Json* advertised = member(object_or_empty(member(features, "piperTts")), "baseUrl");
    // Only a web address without user information is taken from the answer.
    const bool usable =
        advertised != nullptr && advertised->is_string() && is_web_url(advertised->get<std::string>());
    // Just the JSON value true switches backend speech on; 1 or "true" does not. The address is
    // copied out because `advertised` points into `reply`, which ends with this call.
    return {enabled != nullptr && *enabled == true,
            usable ? advertised->get<std::string>() : default_piper_base_url};
}

SpeechAudio FallbackCoachingSpeechProvider::speak(const SpeechSegment& segment,
                                                  const CancellationFlag* cancellation) const {
    // The features are asked for again with each segment, so a changed switch or address applies
    // from the next segment on.
    const auto [backend_speech, piper_url] = _configuration(cancellation);
    if (backend_speech) {
        try {
            return backend.speak(segment, cancellation);
        } catch (const AuthenticationRequired&) {
            throw;
        } catch (const RequestCancelled&) {
            throw;
        } catch (const BackendError& error) {
            // The failure is logged and then dropped, and control goes on to Piper below.
            LOGGER->warn("Cloud speech failed code={} request_id={}; falling back to Piper",
                         log_text(error.code), log_text(error.request_id));
        }
    }
    // A new provider for each call, because the address may differ each time. It reads the timeout
    // from the environment here, so a bad setting shows up when Piper is needed. Its errors reach
    // the caller, as no further fallback follows.
    return PiperCoachingSpeechProvider(piper_url, std::nullopt, piper_opener).speak(segment, cancellation);
}

}  // namespace cantaro::backend

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "backend/client.hpp"

namespace cantaro::backend {

inline constexpr const char* BACKEND_SPEECH_PROVIDER = "Cantaro";
inline constexpr const char* PIPER_SPEECH_PROVIDER = "Piper";
// The local speech server when neither the backend nor PIPER_BASE_URL names one.
inline constexpr const char* BUILT_IN_PIPER_BASE_URL = "http://cantaro-speech.local:5001";
inline constexpr double DEFAULT_PIPER_TIMEOUT_SECONDS = 10.0;
inline constexpr std::size_t MAX_PIPER_AUDIO_BYTES = MAX_AUDIO_RESPONSE_BYTES;

// One spoken segment: a complete WAV file with its provider and answer headers.
struct SpeechAudio {
    std::string audio;
    std::string provider;
    HeaderMap headers;

    bool operator==(const SpeechAudio&) const = default;
};

// A speech segment as the caller builds it: "text", "index" and "session_id"
// (null when the caller has none).
using SpeechSegment = Json;

// The backend's speech service, naming the segment by session id and index.
class BackendCoachingSpeechProvider {
public:
    explicit BackendCoachingSpeechProvider(std::shared_ptr<CantaroRestClient> rest_client,
                                           const std::string& language_code = "en-US");

    SpeechAudio speak(const SpeechSegment& segment, const CancellationFlag* cancellation = nullptr) const;

    const std::shared_ptr<CantaroRestClient> rest;
    const std::string language_code;
};

// A local speech server answering text with WAV audio.
class PiperCoachingSpeechProvider {
public:
    // Without `timeout_seconds`, PIPER_TTS_TIMEOUT_SECONDS or 10 seconds; a
    // timeout that is not a finite number of seconds above zero (within the
    // limit) is a ConfigurationError, text that is no number std::invalid_argument.
    explicit PiperCoachingSpeechProvider(const std::string& base_url,
                                         std::optional<double> timeout_seconds = std::nullopt,
                                         std::shared_ptr<HttpTransport> opener = nullptr);

    SpeechAudio speak(const SpeechSegment& segment, const CancellationFlag* cancellation = nullptr) const;

    const std::string base_url;
    const double timeout_seconds;

private:
    std::shared_ptr<HttpTransport> opener_;
};

struct FallbackSpeechOptions {
    std::string language_code = "en-US";
    // PIPER_BASE_URL or the built-in address when absent or empty.
    std::optional<std::string> default_piper_base_url;
    std::shared_ptr<HttpTransport> piper_opener;
};

// The provider the application uses: backend speech when the backend switches
// it on, else, or when it fails, the local speech server.
class FallbackCoachingSpeechProvider {
public:
    explicit FallbackCoachingSpeechProvider(std::shared_ptr<CantaroRestClient> rest_client,
                                            FallbackSpeechOptions options = {});

    SpeechAudio speak(const SpeechSegment& segment, const CancellationFlag* cancellation = nullptr) const;

    // Whether backend speech is on, and the local server's base URL.
    std::pair<bool, std::string> _configuration(const CancellationFlag* cancellation) const;

    const std::shared_ptr<CantaroRestClient> rest;
    const BackendCoachingSpeechProvider backend;
    const std::string default_piper_base_url;
    const std::shared_ptr<HttpTransport> piper_opener;
};

}  // namespace cantaro::backend

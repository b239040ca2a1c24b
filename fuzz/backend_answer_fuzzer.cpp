// libFuzzer target: every answer the backend gives, read by the client that
// asked for it and handed on to the view. The first input byte picks the
// answer's status, the rest is its body; each request either succeeds or
// fails with the error its client documents.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/app_version.hpp"
#include "backend/auth.hpp"
#include "backend/coaching.hpp"
#include "backend/speech.hpp"
#include "foundation/exceptions.hpp"
#include "fuzz_support.hpp"
#include "qt/bridge/json_variant.hpp"
#include "support/memory_credential_store.hpp"

namespace {

using namespace cantaro;
using namespace cantaro::backend;

constexpr std::array<int, 8> STATUSES{200, 201, 400, 401, 404, 422, 429, 503};
constexpr double TIMEOUT_SECONDS = 30.0;
constexpr std::chrono::hours TOKEN_LIFETIME{1};

// Gives the same answer to every request.
class AnsweringTransport final : public HttpTransport {
public:
    explicit AnsweringTransport(HttpResponse answer) : answer_(std::move(answer)) {}
    HttpResponse send(const HttpRequest& /*request*/) override { return answer_; }

private:
    HttpResponse answer_;
};

// Runs one request; a refused answer fails with the BackendError family.
template <typename Request>
void expect_answer_or_refusal(Request&& request) {
    try {
        request();
    } catch (const ControllerError&) {
    }
}

// The update check also lets the JSON reader's own failures and an
// unacceptable version through.
void check_for_update(const std::shared_ptr<HttpTransport>& transport) {
    try {
        (void)fetch_latest_version("Linux", TIMEOUT_SECONDS, transport);
    } catch (const ControllerError&) {
    } catch (const std::invalid_argument&) {
    } catch (const InvalidJsonText&) {
    }
}

PracticeAssessment weak_round() {
    NoteEvent missed;
    missed.pitch = 61;
    missed.measure = 2;
    missed.hand = "right";
    missed.started_at = 1.0;
    PracticeAssessment round;
    round.expected_notes = 10;
    round.matched_notes = 4;
    round.score = 40;
    round.missed_notes = {missed};
    round.problem_measures = {2};
    return round;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto transport = std::make_shared<AnsweringTransport>(
        HttpResponse{STATUSES[data[0] % STATUSES.size()], fuzz::input_text(data + 1, size - 1), {}});
    const auto store = std::make_shared<test_support::MemoryCredentialStore>();
    const auto client = std::make_shared<CantaroRestClient>(
        BackendConfiguration{"https://backend.test", TIMEOUT_SECONDS},
        KeyringTokenStore("Cantaro", "desktop-access-token", store), transport);
    const AuthenticationClient auth(client);

    expect_answer_or_refusal([&] { auth.login("learner@example.org", "a long password"); });
    expect_answer_or_refusal([&] { auth.start_device_login(); });
    expect_answer_or_refusal([&] { auth.poll_device_login("device-code"); });
    client->token_store.save_access_token("stored-token", std::chrono::time_point_cast<std::chrono::microseconds>(
                                                              std::chrono::system_clock::now() + TOKEN_LIFETIME));
    expect_answer_or_refusal([&] {
        const Json result = BackendCoach(LearnerProfile{}, client).coach({weak_round()});
        (void)qt::to_variant(result);
    });
    expect_answer_or_refusal([&] {
        FallbackCoachingSpeechProvider(client, {.piper_opener = transport})
            .speak(Json{{"text", "Well played."}, {"index", 0}, {"session_id", nullptr}});
    });
    check_for_update(transport);
    return 0;
}

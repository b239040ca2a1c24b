/*
 * Runs an HTTP or HTTPS server on its own thread, so that tests can drive a client over a real
 * socket. Each request is logged, then answered by a script registered for its method and path, or
 * else by the built-in routes. Sign-in routes put tokens into a set that the protected routes
 * consult, and tests change the same accounts, tokens and device state from outside. One mutex
 * guards that shared state: the public methods take it, while the helpers that make ids, tokens
 * and answers expect it to be held already.
 */
#include "support/fake_backend.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace cantaro::test_support {
namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
// This is only what the client is told in `expiresAt`. The token set keeps no times, so a token is
// accepted until `revoke_tokens` clears the set.
constexpr auto TOKEN_LIFETIME = std::chrono::hours(1);
// Also only told to the client: a device code expires when `expire_device_code` is called, not by
// the clock.
constexpr int DEVICE_CODE_LIFETIME_SECONDS = 600;
constexpr int DEVICE_POLL_INTERVAL_SECONDS = 1;
constexpr long CERTIFICATE_DAYS = 1;

bool same_text_ignoring_case(const std::string& left, const std::string& right) {
    // The four-iterator form makes texts of different length unequal instead of reading past the
    // shorter one. The cast is needed because `tolower` is undefined for negative char values.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Whole seconds in UTC, the fraction dropped. The text takes 20 characters and its terminator, so
// the buffer of 32 has room.
std::string iso_utc(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Json error_body(const std::string& code, const std::string& message, const std::string& request_id) {
    return Json{{"error", {{"code", code}, {"message", message}}}, {"requestId", request_id}};
}

// A throwaway self-signed certificate for 127.0.0.1, made in memory.
struct Credentials {
    Credentials() {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        if (key == nullptr || certificate == nullptr) {
            throw std::runtime_error("Could not make a test certificate.");
        }
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        // The validity is given in seconds from now: 1 * 24 * 60 * 60 = 86400.
        X509_gmtime_adj(X509_getm_notAfter(certificate), CERTIFICATE_DAYS * 24 * 60 * 60);
        X509_set_pubkey(certificate, key);
        // The name still belongs to the certificate, so the entry added below changes the
        // certificate directly and nothing is freed here.
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(LOOPBACK),
                                   -1, -1, 0);
        // Issuer and subject are the same name, which together with signing by its own key makes
        // the certificate self-signed.
        X509_set_issuer_name(certificate, name);
        // Signing comes last because the signature covers the fields set above; a later change
        // would invalidate it.
        if (X509_sign(certificate, key, EVP_sha256()) == 0) {
            throw std::runtime_error("Could not sign the test certificate.");
        }
    }
    // Copying is ruled out because both copies would free the same key and certificate.
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // Where a header was sent more than once, the first recorded one is returned.
    for (const auto& [field, value] : headers) {
        if (same_text_ignoring_case(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

ScriptedReply ScriptedReply::json(int status, const Json& body) {
    return ScriptedReply{.status = status, .body = body.dump()};
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
    return ScriptedReply{.status = status, .body = std::move(body), .content_type = std::move(content_type)};
}

std::string wav_audio() {
    std::string audio = "RIFF";
    // WAV numbers are little-endian, so the lowest byte goes first: 16000 is 0x3E80 and is written
    // as 80 3E 00 00.
    const auto append_u32 = [&audio](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            audio.push_back(static_cast<char>((value >> shift) & 0xFFU));
        }
    };
    const auto append_u16 = [&audio](std::uint16_t value) {
        audio.push_back(static_cast<char>(value & 0xFFU));
        audio.push_back(static_cast<char>(value >> 8U));
    };
    constexpr std::uint32_t sample_rate = 16000;
    // 32 bytes are 16 samples of 2 bytes, which at 16000 samples a second last 1 ms. The
    // `X-Audio-Duration-Ms` header of the coaching speech route states the same length, so change
    // them together.
    constexpr std::uint32_t data_bytes = 32;
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36, and with the 32 data bytes 68. The whole file is 76
    // bytes.
    append_u32(36 + data_bytes);
    audio += "WAVEfmt ";
    append_u32(16);
    append_u16(1);
    append_u16(1);
    append_u32(sample_rate);
    // Bytes per second: one channel of 2-byte samples gives 32000. This, the 2 bytes per frame and
    // the 16 bits per sample below have to agree.
    append_u32(sample_rate * 2);
    append_u16(2);
    append_u16(16);
    audio += "data";
    append_u32(data_bytes);
    audio.append(data_bytes, '\0');
    return audio;
}

// Holds the listening server and the state its routes work on. Handlers may run on several library
// threads while the test calls in from its own.
struct FakeBackend::Server {
    explicit Server(Security security) : security(security) {
        if (security == Security::SELF_SIGNED_TLS) {
            credentials = std::make_unique<Credentials>();
            http = std::make_unique<httplib::SSLServer>(credentials->certificate, credentials->key);
        } else {
            http = std::make_unique<httplib::Server>();
        }
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        };
        // One handler takes every path of these four methods, so unknown routes are recorded too
        // and get their 404 from `built_in`.
        http->Get(".*", handler);
        http->Post(".*", handler);
        http->Put(".*", handler);
        http->Delete(".*", handler);
        port = http->bind_to_any_port(LOOPBACK);
        if (port <= 0) {
            throw std::runtime_error("The fake backend could not bind a port.");
        }
        // Needs the bound port, and is written without the lock because the server thread does not
        // exist yet.
        piper_base_url = base_url();
        thread = std::thread([this] { http->listen_after_bind(); });
        // Construction ends only when the server is running, so a client may connect at once and
        // the destructor finds a running server to stop.
        while (!http->is_running()) {
            std::this_thread::yield();
        }
    }

    ~Server() {
        {
            // Hanging handlers must be let go before the server is stopped and joined, since the
            // listening thread waits for its handlers to finish. Setting the flag under the lock
            // keeps a handler from missing the wake-up between testing the flag and falling
            // asleep.
            const std::lock_guard guard(lock);
            closing = true;
        }
        released.notify_all();
        http->stop();
        thread.join();
    }

    std::string base_url() const {
        return std::string(security == Security::SELF_SIGNED_TLS ? "https" : "http") + "://" + LOOPBACK +
               ":" + std::to_string(port);
    }

    // All prefixes share one counter, so numbers skip within a prefix: if the first call to a
    // fresh backend is a good login, it uses "req-1" and "token-2". The caller holds the lock.
    std::string next_id(const char* prefix) { return prefix + std::to_string(++serial); }

    void handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{.method = request.method, .path = request.path, .body = request.body};
        for (const auto& [name, value] : request.params) {
            // A query field given twice keeps its last value, whereas repeated headers are all
            // kept.
            recorded.query[name] = value;
        }
        for (const auto& [name, value] : request.headers) {
            recorded.headers.emplace_back(name, value);
        }
        std::optional<ScriptedReply> scripted;
        {
            // Logging comes before answering, so a test can see a request that is still hanging.
            // The reply is copied out so that the lock is free while it is carried out:
            // `before_reply` may call back into the backend, and a hanging reply takes the lock
            // itself.
            const std::lock_guard guard(lock);
            log.push_back(recorded);
            const auto found = scripts.find({request.method, request.path});
            if (found != scripts.end()) {
                scripted = found->second;
            }
        }
        if (scripted) {
            answer_scripted(*scripted, response);
            return;
        }
        const Json reply = built_in(recorded, response);
        // A content type already set means the route wrote its own audio answer, and the empty
        // JSON it returned is dropped.
        if (response.get_header_value("Content-Type").empty()) {
            response.set_content(reply.dump(), "application/json");
        }
    }

    void answer_scripted(const ScriptedReply& reply, httplib::Response& response) {
        if (reply.before_reply) {
            reply.before_reply();
        }
        if (reply.hang) {
            std::unique_lock waiting(lock);
            // Waiting releases the lock, so other requests are still served meanwhile.
            // `before_reply` has already run at this point, for a hanging reply too.
            released.wait(waiting, [this] { return closing; });
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        response.set_content(reply.body, reply.content_type);
    }

    // The built-in behaviour of every route; writes the status and returns a JSON body
    // (or writes a WAV answer itself).
    Json built_in(const RecordedRequest& request, httplib::Response& response) {
        // Held for the whole route, so a request sees and changes the state in one step. The mutex
        // is not recursive: the helpers called from here must not lock it.
        const std::lock_guard guard(lock);
        const std::string request_id = next_id("req-");
        // An empty body is read as an empty object, so that the lookups below fall back to their
        // defaults.
        const Json body = Json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
        const bool get = request.method == "GET";
        if (!get && request.path == "/synthesize") {
            response.set_content(wav_audio(), "audio/wav");
            return {};
        }
        if (get && request.path == "/api/app/latest-version") {
            return {{"version", latest_version}};
        }
        // Past this point only the features route is a GET. The test is true when exactly one side
        // holds: GET on the login path (true, false) and POST on the features path (false, true)
        // both get 404.
        if (get != (request.path == "/api/app/features")) {
            response.status = 404;
            return error_body("NOT_FOUND", "No such route.", request_id);
        }
        if (request.path == "/api/auth/login") {
            return login(body, request_id, response);
        }
        if (request.path == "/api/auth/register") {
            return registration(body, request_id, response);
        }
        if (request.path == "/api/auth/device/start") {
            // A new start replaces the earlier code, which is unknown from then on, and drops any
            // approval given before it. The user code below takes its number from the same step:
            // "device-2" goes with "CANT-2".
            device_code = next_id("device-");
            device_state = "pending";
            return {{"deviceCode", device_code},
                    {"userCode", "CANT-" + std::to_string(serial)},
                    {"verificationUri", "https://sign-in.test/device"},
                    {"verificationUriComplete", "https://sign-in.test/device?code=" + device_code},
                    {"qrCodeUrl", "https://sign-in.test/qr/" + device_code + ".png"},
                    {"expiresIn", DEVICE_CODE_LIFETIME_SECONDS},
                    {"interval", DEVICE_POLL_INTERVAL_SECONDS}};
        }
        if (request.path == "/api/auth/device/token") {
            return device_poll(body, request_id, response);
        }
        const auto authorization = request.header("Authorization");
        // Routes above this check are open, those below need a token. An unknown path therefore
        // answers 401 without a token and 404 with one.
        const bool signed_in = authorization && authorization->starts_with("Bearer ") &&
                               tokens.contains(authorization->substr(std::string("Bearer ").size()));
        if (!signed_in) {
            response.status = 401;
            return error_body("UNAUTHORIZED", "Sign in again to continue.", request_id);
        }
        if (request.path == "/api/practice-analysis") {
            return coaching(body, request_id);
        }
        if (request.path == "/api/app/features") {
            Json features = {{"geminiTts", {{"enabled", backend_speech}}}};
            // With no address set the `piperTts` entry is left out altogether, not sent as null.
            if (piper_base_url) {
                features["piperTts"] = {{"baseUrl", *piper_base_url}};
            }
            return {{"features", features}};
        }
        if (request.path == "/api/coaching-speech") {
            response.set_header("X-TTS-Cache", "miss");
            response.set_header("X-TTS-Model", "fake-voice-model");
            response.set_header("X-TTS-Voice", "fake-voice");
            response.set_header("X-Audio-Duration-Ms", "1");
            response.set_content(wav_audio(), "audio/wav");
            return {};
        }
        response.status = 404;
        return error_body("NOT_FOUND", "No such route.", request_id);
    }

    std::string new_token() {
        std::string token = next_id("token-");
        tokens.insert(token);
        return token;
    }

    Json signed_in_answer() {
        return {{"ok", true},
                {"accessToken", new_token()},
                {"expiresAt", iso_utc(std::chrono::system_clock::now() + TOKEN_LIFETIME)}};
    }

    Json login(const Json& body, const std::string& request_id, httplib::Response& response) {
        const auto account = accounts.find(body.value("email", ""));
        // An unknown email and a wrong password get the same answer.
        if (account == accounts.end() || account->second != body.value("password", "")) {
            response.status = 401;
            return error_body("INVALID_CREDENTIALS", "Email or password is incorrect.", request_id);
        }
        return signed_in_answer();
    }

    Json registration(const Json& body, const std::string& request_id, httplib::Response& response) {
        const std::string email = body.value("email", "");
        // Registering refuses a known email, while `add_account` overwrites its password. No token
        // is handed out here; the client has to log in next.
        if (accounts.contains(email)) {
            response.status = 409;
            return error_body("EMAIL_TAKEN", "An account with this email already exists.", request_id);
        }
        accounts[email] = body.value("password", "");
        response.status = 201;
        return {{"ok", true}, {"requestId", request_id}};
    }

    Json device_poll(const Json& body, const std::string& request_id, httplib::Response& response) {
        // Before any start the stored code is empty, and so is the default for a missing
        // `deviceCode`; without the first test the two would match.
        if (device_code.empty() || body.value("deviceCode", "") != device_code) {
            response.status = 400;
            return error_body("INVALID_DEVICE_CODE", "Unknown device code.", request_id);
        }
        if (device_state == "approved") {
            // An approval is good for one token: the first poll after it answers "approved" with a
            // token, the next one only "consumed".
            device_state = "consumed";
            Json answer = signed_in_answer();
            answer.erase("ok");
            answer["status"] = "approved";
            return answer;
        }
        return {{"status", device_state}};
    }

    // A coaching answer of the shape the application accepts, following the plan it was sent.
    Json coaching(const Json& body, const std::string& request_id) {
        // The plan is looked up only after `contains`, because indexing a const JSON object needs
        // the key to exist.
        const bool secure =
            body.contains("coaching_plan") && body["coaching_plan"].value("performance_secure", false);
        Json measures = Json::array();
        if (body.contains("coaching_plan") && body["coaching_plan"].contains("focus_measures")) {
            measures = body["coaching_plan"]["focus_measures"];
        }
        Json improvements =
            secure ? Json::array() : Json::array({"Keep the left hand steady in the focus bars."});
        return {{"coaching",
                 {{"summary", "A solid round with a few slips."},
                  {"strengths", {"Even tempo through the section."}},
                  {"improvements", improvements},
                  {"speech_segments",
                   {{{"text_to_speech", "Nice work on the opening."}, {"measures", measures}}}},
                  {"locale", body.value("locale", "en")}}},
                {"generation", {{"provider", "fake"}, {"model", "coach-1"}}},
                {"requestId", request_id},
                {"sessionId", next_id("session-")},
                {"cached", false}};
    }

    Security security;
    // Declared before `http`, so it is destroyed after the server that was built from it.
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<httplib::Server> http;
    int port = 0;
    std::thread thread;

    // Guards the members below it. Those above are set up before the server thread starts, which
    // is why `base_url` and `port` read without it.
    mutable std::mutex lock;
    std::condition_variable released;
    bool closing = false;
    std::vector<RecordedRequest> log;
    std::map<std::pair<std::string, std::string>, ScriptedReply> scripts;
    std::map<std::string, std::string> accounts;
    std::set<std::string> tokens;
    std::string device_code;
    std::string device_state = "pending";
    bool backend_speech = true;
    std::optional<std::string> piper_base_url;
    std::string latest_version = "1.0.0";
    int serial = 0;
};

FakeBackend::FakeBackend(Security security) : server_(std::make_unique<Server>(security)) {}

// Defined here, where `Server` is complete, as the `unique_ptr` needs for deleting it.
FakeBackend::~FakeBackend() = default;

std::string FakeBackend::base_url() const {
    return server_->base_url();
}

int FakeBackend::port() const {
    return server_->port;
}

void FakeBackend::script(const std::string& method, const std::string& path, ScriptedReply reply) {
    const std::lock_guard guard(server_->lock);
    // A request already being answered keeps its own copy of the earlier reply.
    server_->scripts.insert_or_assign({method, path}, std::move(reply));
}

void FakeBackend::unscript(const std::string& method, const std::string& path) {
    const std::lock_guard guard(server_->lock);
    server_->scripts.erase({method, path});
}

void FakeBackend::add_account(const std::string& email, const std::string& password) {
    const std::lock_guard guard(server_->lock);
    server_->accounts[email] = password;
}

std::string FakeBackend::issue_token() {
    const std::lock_guard guard(server_->lock);
    return server_->new_token();
}

void FakeBackend::revoke_tokens() {
    const std::lock_guard guard(server_->lock);
    // Tokens issued later are accepted again, and the running counter keeps an old token's text
    // from coming back.
    server_->tokens.clear();
}

void FakeBackend::approve_device_code() {
    const std::lock_guard guard(server_->lock);
    // Call this after the client's device start, which sets the state back to "pending".
    server_->device_state = "approved";
}

void FakeBackend::expire_device_code() {
    const std::lock_guard guard(server_->lock);
    server_->device_state = "expired";
}

void FakeBackend::set_speech_features(bool backend_speech, std::optional<std::string> piper_base_url) {
    const std::lock_guard guard(server_->lock);
    server_->backend_speech = backend_speech;
    server_->piper_base_url = std::move(piper_base_url);
}

void FakeBackend::set_latest_version(const std::string& version) {
    const std::lock_guard guard(server_->lock);
    server_->latest_version = version;
}

std::vector<RecordedRequest> FakeBackend::requests() const {
    const std::lock_guard guard(server_->lock);
    return server_->log;
}

std::vector<RecordedRequest> FakeBackend::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    // `requests` takes the lock itself, so it must not be held here. It returns a copy, so moving
    // entries out leaves the log as it was.
    for (auto& request : requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

}  // namespace cantaro::test_support

#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json_text.hpp"

namespace cantaro::test_support {

// One request as the fake backend received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The header's value, its name compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
    Json json() const { return Json::parse(body); }
};

// An answer given in place of the built-in behaviour of a route.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Runs on the server's thread once the request is in and before the answer
    // goes out: a test sets a cancellation flag here to act "during the transfer".
    std::function<void()> before_reply;
    // Never answer; the request waits until the fake backend is destroyed.
    bool hang = false;

    static ScriptedReply json(int status, const Json& body);
    static ScriptedReply text(int status, std::string body, std::string content_type = "text/html");
};

// A small WAV file: "RIFF", size, "WAVE", a format chunk and a short silent data chunk.
std::string wav_audio();

// A scripted stand-in for the maker's backend on 127.0.0.1 with an ephemeral
// port, following the backend's request and answer forms:
//   POST /api/auth/login, /api/auth/register, /api/auth/device/start,
//        /api/auth/device/token, /api/practice-analysis, /api/coaching-speech
//   GET  /api/app/features, /api/app/latest-version
//   POST /synthesize (the local speech server, on the same port)
// Signed-in routes accept only tokens this backend issued and not revoked.
// Every request is recorded. With SELF_SIGNED_TLS it serves HTTPS with a
// throwaway certificate that no client trusts.
class FakeBackend {
public:
    enum class Security { PLAIN, SELF_SIGNED_TLS };
    // A request time-out for a client of the TLS backend: the sanitizer build's
    // full stack unwinding on every allocation slows the client's reading of
    // the system's certificates to seconds, more on a busy machine.
    static constexpr double TLS_CLIENT_TIMEOUT_SECONDS = 60.0;

    explicit FakeBackend(Security security = Security::PLAIN);
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // "http://127.0.0.1:<port>" (or https), no trailing slash.
    std::string base_url() const;
    int port() const;

    // Answers every later `method` `path` request with `reply` (the query is
    // not compared); scripting again replaces it, `unscript` restores the built-in route.
    void script(const std::string& method, const std::string& path, ScriptedReply reply);
    void unscript(const std::string& method, const std::string& path);

    // Accounts known to /api/auth/login; /api/auth/register adds more.
    void add_account(const std::string& email, const std::string& password);
    // A token the signed-in routes accept, as a password sign-in would issue it.
    std::string issue_token();
    // Every issued token is refused from now on (401).
    void revoke_tokens();
    // The device code of the latest start is approved (the next poll hands out
    // a token, later polls say "consumed") or expired.
    void approve_device_code();
    void expire_device_code();
    // The feature answer: backend speech on or off, and the local speech
    // server's base URL it names (this fake's own by default; nullopt names none).
    void set_speech_features(bool backend_speech, std::optional<std::string> piper_base_url);
    void set_latest_version(const std::string& version);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

}  // namespace cantaro::test_support

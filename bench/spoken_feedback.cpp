// Spoken feedback starting on a computer whose sound server does not answer:
// a server on 127.0.0.1 takes every connection and drops it only after
// SERVER_DELAY, as a sound server that hangs does. From the hand-over of a
// reply's one spoken segment until the feedback has ended, the counters
// "worst_gui_stall_ms" and "worst_gui_cpu_ms" are the GUI thread's longest
// stretch of work in one go and the CPU time it spent in its longest one;
// the stall must stay under 50 ms, however long the media player waits.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_bridge.hpp"
#include "bench_scores.hpp"
#include "qt/bridge/speech_audio.hpp"

namespace {

using cantaro::bench::BridgeRig;
using Clock = std::chrono::steady_clock;

constexpr auto SERVER_DELAY = std::chrono::milliseconds(1500);
constexpr auto SERVER_POLL_MS = 20;
constexpr int SEGMENT_FRAMES = 8000;
constexpr std::uint32_t SEGMENT_FRAME_RATE = 16000;
constexpr int SAMPLE_BYTES = 2;

// The sound server that hangs: it accepts and holds each connection for
// SERVER_DELAY, then closes it without a word.
class HangingSoundServer {
public:
    HangingSoundServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("The hanging sound server could not listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }

    ~HangingSoundServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }

    HangingSoundServer(const HangingSoundServer&) = delete;
    HangingSoundServer& operator=(const HangingSoundServer&) = delete;

    // The address as the sound server's clients read it from PULSE_SERVER.
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

private:
    void serve(const std::stop_token& stop) {
        std::vector<std::pair<int, Clock::time_point>> held;
        while (!stop.stop_requested()) {
            pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, SERVER_POLL_MS) > 0) {
                if (const int connection = ::accept(listener_, nullptr, nullptr); connection >= 0) {
                    held.emplace_back(connection, Clock::now() + SERVER_DELAY);
                }
            }
            std::erase_if(held, [](const auto& entry) {
                if (Clock::now() < entry.second) {
                    return false;
                }
                ::close(entry.first);
                return true;
            });
        }
        for (const auto& entry : held) {
            ::close(entry.first);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

// Half a second of silence.
QByteArray segment_audio() {
    return cantaro::qt::write_wav({.channels = 1,
                                   .sample_width = SAMPLE_BYTES,
                                   .frame_rate = SEGMENT_FRAME_RATE,
                                   .frame_count = SEGMENT_FRAMES,
                                   .frames = QByteArray(SEGMENT_FRAMES * SAMPLE_BYTES, '\0')});
}

// A reply's one spoken segment as the speech worker hands it over.
QVariantMap ready_segment(const BridgeRig& rig, const QByteArray& audio) {
    const QVariantMap segment{{"text", "Keep the left hand steady."},
                              {"measures", QVariantList{}},
                              {"audio", audio},
                              {"provider", "Cantaro"},
                              {"headers", QVariantMap{}}};
    return {{"segment", segment}, {"index", 0}, {"count", 1}, {"generation", rig.bridge->_speech_request_generation}};
}

bool feedback_ended(const BridgeRig& rig) {
    const auto status = rig.bridge->resultSpeechStatus();
    return status.startsWith("Spoken feedback played with") || status.startsWith("Audio playback error");
}

void BM_SpokenFeedbackStartWithHangingSoundServer(benchmark::State& state) {
    const HangingSoundServer server;
    // Read when the media back end first connects, which is in this benchmark.
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    ::unsetenv(cantaro::qt::FeedbackBridge::SPEECH_DEVICE_VARIABLE);
    BridgeRig rig({cantaro::bench::small_lesson()});
    const QByteArray audio = segment_audio();
    for (auto _ : state) {
        rig.bridge->_practice_result_pending = true;
        rig.stalls.measure([&] { rig.bridge->_play_practice_feedback(ready_segment(rig, audio)); });
        if (!cantaro::bench::run_events_until([&] { return feedback_ended(rig); }, &rig.stalls)) {
            state.SkipWithError("The spoken feedback did not end");
            return;
        }
    }
    cantaro::bench::report_stalls(state, rig.stalls);
    state.SetLabel(rig.bridge->resultSpeechStatus().toStdString());
}
BENCHMARK(BM_SpokenFeedbackStartWithHangingSoundServer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

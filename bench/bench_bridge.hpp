#pragma once

// The view's bridge for the benchmarks: over the real engraving host and a
// coordinator whose synthesizer makes no sound, with a practice clock whose
// time the benchmark moves.
#include <QCoreApplication>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/coordinator.hpp"
#include "audio/synthesizer_control.hpp"
#include "bench_synthesizer.hpp"
#include "practice/loaders/musicxml.hpp"
#include "qt/bridge/application_bridge.hpp"
#include "score/host/process_times.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::bench {

// How long a benchmark waits for what it started: by the processor time the
// program and its engraving hosts spend meanwhile, which a busy machine's
// preemption does not stretch. A wait in which nothing runs (a lost result)
// ends at the backstop.
inline constexpr auto WAIT_LIMIT = std::chrono::seconds(120);
inline constexpr auto WAIT_BACKSTOP = std::chrono::minutes(30);
inline constexpr auto WAIT_STEP = std::chrono::milliseconds(1);
// How often the time spent is read (from /proc) while the benchmark waits.
inline constexpr auto WAIT_CHECK_INTERVAL = std::chrono::milliseconds(100);

// Which application a benchmark needs: the GUI one to show a view.
enum class QtApplication { plain, gui };

// The bridge's queued results need the application's event loop; a
// benchmark that shows a view makes the GUI application before any rig
// would make a plain one.
inline void ensure_qt_application(QtApplication kind = QtApplication::plain) {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    static int argc = 1;
    static char name[] = "cantaro-bench";
    static char* argv[] = {name, nullptr};
    if (kind == QtApplication::gui) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static QGuiApplication application(argc, argv);
    } else {
        static QCoreApplication application(argc, argv);
    }
}

// The time this thread has run: a busy machine's preemption is left out.
inline double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The GUI thread's longest stretch of work in one go among what a benchmark
// runs on it: a slot it calls, or one turn of the event loop, which installs
// the results that workers queued. Its wall time is the stall the learner
// sees; its thread CPU time tells the work done from the waits for other
// threads (and a loaded machine's preemption) within it.
class StallMeter {
public:
    template <typename Step>
    decltype(auto) measure(Step&& step) {
        const Stretch stretch{*this};
        return std::forward<Step>(step)();
    }

    double worst_milliseconds() const { return worst_seconds_ * 1e3; }
    // The most CPU time the thread spent in one stretch.
    double worst_cpu_milliseconds() const { return worst_cpu_seconds_ * 1e3; }
    void reset() {
        worst_seconds_ = 0.0;
        worst_cpu_seconds_ = 0.0;
    }
    // Keeps the worse of each figure.
    void merge(const StallMeter& other) {
        worst_seconds_ = std::max(worst_seconds_, other.worst_seconds_);
        worst_cpu_seconds_ = std::max(worst_cpu_seconds_, other.worst_cpu_seconds_);
    }

private:
    struct Stretch {
        StallMeter& meter;
        std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
        double cpu_begun = thread_cpu_seconds();
        ~Stretch() {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
            meter.worst_seconds_ = std::max(meter.worst_seconds_, took.count());
            meter.worst_cpu_seconds_ = std::max(meter.worst_cpu_seconds_, thread_cpu_seconds() - cpu_begun);
        }
    };

    double worst_seconds_ = 0.0;
    double worst_cpu_seconds_ = 0.0;
};

// The meter's figures as the benchmark's counters.
inline void report_stalls(benchmark::State& state, const StallMeter& stalls) {
    state.counters["worst_gui_stall_ms"] = stalls.worst_milliseconds();
    state.counters["worst_gui_cpu_ms"] = stalls.worst_cpu_milliseconds();
}

// The engraving hosts of the benchmarks that run now, each by its process
// while it runs (a host may be ended and replaced).
class RunningHosts {
public:
    using Pid = std::function<std::optional<pid_t>()>;

    static RunningHosts& instance() {
        static RunningHosts hosts;
        return hosts;
    }

    // Returns the registration's key, for `remove`.
    std::uint64_t add(Pid pid) {
        const std::lock_guard lock(mutex_);
        hosts_.emplace(++last_key_, std::move(pid));
        return last_key_;
    }
    void remove(std::uint64_t key) {
        const std::lock_guard lock(mutex_);
        hosts_.erase(key);
    }
    std::vector<pid_t> pids() const {
        const std::lock_guard lock(mutex_);
        std::vector<pid_t> running;
        for (const auto& [key, pid] : hosts_) {
            if (const auto process = pid()) {
                running.push_back(*process);
            }
        }
        return running;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Pid> hosts_;
    std::uint64_t last_key_ = 0;
};

inline std::chrono::milliseconds program_processor_time() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::milliseconds(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// The processor time the program and its running engraving hosts have spent
// since it was made. A host first met later counts from its start; one that
// ended keeps what it had spent when last met.
class SpentProcessorTime {
public:
    SpentProcessorTime() : program_start_(program_processor_time()) {
        for (const pid_t pid : RunningHosts::instance().pids()) {
            const auto time = score::processor_time(pid).value_or(std::chrono::milliseconds(0));
            hosts_[pid] = Host{time, time};
        }
    }

    std::chrono::milliseconds spent() {
        for (const pid_t pid : RunningHosts::instance().pids()) {
            if (const auto time = score::processor_time(pid)) {
                hosts_.try_emplace(pid).first->second.last = *time;
            }
        }
        std::chrono::milliseconds spent = program_processor_time() - program_start_;
        for (const auto& [pid, host] : hosts_) {
            spent += host.last - host.start;
        }
        return spent;
    }

private:
    struct Host {
        std::chrono::milliseconds start{0};
        std::chrono::milliseconds last{0};
    };

    std::chrono::milliseconds program_start_;
    std::map<pid_t, Host> hosts_;
};

// Runs the GUI thread's events until `done` holds; false when the time is up.
template <typename Done>
bool run_events_until(Done done, StallMeter* stalls = nullptr) {
    StallMeter unused;
    StallMeter& meter = stalls != nullptr ? *stalls : unused;
    SpentProcessorTime work;
    const auto begun = std::chrono::steady_clock::now();
    auto next_check = begun + WAIT_CHECK_INTERVAL;
    while (!done()) {
        if (const auto now = std::chrono::steady_clock::now(); now >= next_check) {
            if (work.spent() > WAIT_LIMIT || now - begun > WAIT_BACKSTOP) {
                return false;
            }
            next_check = now + WAIT_CHECK_INTERVAL;
        }
        meter.measure([] { QCoreApplication::processEvents(); });
        std::this_thread::sleep_for(WAIT_STEP);
    }
    return true;
}

// The bridge's inner operations that the benchmarks drive.
class BenchBridge : public qt::ApplicationBridge {
public:
    using ApplicationBridge::ApplicationBridge;
    using CoreBridge::_custom_practice_section;
    using CoreBridge::_lesson_loads_in_flight;
    using CoreBridge::_practice_mode;
    using CoreBridge::_practice_result_pending;
    using CoreBridge::_running_workers;
    using CoreBridge::_score_excerpt_active;
    using CoreBridge::_score_completing;
    using CoreBridge::_speech_request_generation;
    using CoreBridge::_score_access;
    using CoreBridge::_timeline;
    using PracticeSelectionBridge::_reset_live_practice_metrics;
    using PracticeSelectionBridge::_set_custom_practice_range;
    using ScoreBridge::_activate_section_score;
    using ScoreBridge::_place_score_cursor;
    using ScoreBridge::_restore_full_score;
    using ScoreBridge::_score_lesson_mapping;
};

// The engraving host with a count of the round trips made to it and of the
// time spent waiting for them, from any thread and from the calling one.
// Everything else reaches the host as the application's calls reach it.
class CountingToolkit : public score::EngravingToolkit {
public:
    std::uint64_t calls() const { return calls_.load(); }
    double waited_seconds() const { return static_cast<double>(waited_nanoseconds_.load()) * 1e-9; }
    static std::uint64_t calls_on_this_thread() { return calls_here_; }

private:
    // Counts the call when it returns or throws.
    struct Count {
        CountingToolkit& toolkit;
        std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
        ~Count() {
            ++calls_here_;
            toolkit.calls_.fetch_add(1);
            toolkit.waited_nanoseconds_.fetch_add(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begun)
                    .count());
        }
    };

    template <typename Call>
    auto timed(Call call) {
        const Count count{*this};
        return call();
    }

public:
    explicit CountingToolkit(
        score::VerovioHostToolkit::FirstHost first_host = score::VerovioHostToolkit::FirstHost::at_construction)
        : host_(score::default_host_launch(), score::VerovioHostToolkit::HOST_REPLY_TIMEOUT, first_host) {}

    // The running host's process, none between a failure and the next call.
    std::optional<pid_t> host_pid() const { return host_.host_pid(); }

    bool offers_load_data() const override { return host_.offers_load_data(); }
    bool offers_mei() const override { return host_.offers_mei(); }
    // Not round trips: they tell the host what the requests after them are.
    void begin_engraving(std::shared_ptr<score::EngravingBudget> allowance) override {
        host_.begin_engraving(std::move(allowance));
    }
    std::shared_ptr<score::EngravingBudget> new_allowance() const override { return host_.new_allowance(); }
    void start_ahead() override { host_.start_ahead(); }
    void cancel_work() override { host_.cancel_work(); }
    void resume_work(score::StoppedEngine stopped) override { host_.resume_work(stopped); }
    void setOptions(const score::Json& options) override {
        timed([&] { host_.setOptions(options); });
    }
    bool loadData(const std::string& data) override {
        return timed([&] { return host_.loadData(data); });
    }
    bool loadFile(const std::filesystem::path& path) override {
        return timed([&] { return host_.loadFile(path); });
    }
    int getPageCount() override {
        return timed([&] { return host_.getPageCount(); });
    }
    void redoLayout() override {
        timed([&] { host_.redoLayout(); });
    }
    std::string renderToSVG(int page) override {
        return timed([&] { return host_.renderToSVG(page); });
    }
    score::Json renderToTimemap(const score::Json& options) override {
        return timed([&] { return host_.renderToTimemap(options); });
    }
    std::string getMEI() override {
        return timed([&] { return host_.getMEI(); });
    }
    int getPageWithElement(const std::string& element_id) override {
        return timed([&] { return host_.getPageWithElement(element_id); });
    }
    score::Json getElementsAtTime(int milliseconds) override {
        return timed([&] { return host_.getElementsAtTime(milliseconds); });
    }
    std::string version() override {
        return timed([&] { return host_.version(); });
    }
    std::uint64_t remade_engravings() const override { return host_.remade_engravings(); }

private:
    score::VerovioHostToolkit host_;
    static inline thread_local std::uint64_t calls_here_ = 0;
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<std::int64_t> waited_nanoseconds_{0};
};

// An engraving host and the score service over it.
struct BenchHost {
    explicit BenchHost(
        score::VerovioHostToolkit::FirstHost first_host = score::VerovioHostToolkit::FirstHost::at_construction)
        : toolkit(std::make_shared<CountingToolkit>(first_host)),
          registration(RunningHosts::instance().add([host = toolkit.get()] { return host->host_pid(); })) {}
    ~BenchHost() { RunningHosts::instance().remove(registration); }

    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    std::shared_ptr<CountingToolkit> toolkit;
    std::uint64_t registration;
    score::VerovioScoreService service{toolkit};
};

// One host for the whole score in the whole program: starting it is the slow part.
inline BenchHost& whole_score_host() {
    static BenchHost host;
    return host;
}

// The excerpts' host, also kept for the whole program: it starts with the
// first rig that has one (the application starts its own at the first excerpt).
inline BenchHost& excerpt_host() {
    static BenchHost host;
    return host;
}

// Whether the excerpts have an engraving host of their own: the program's
// one, or one of the rig's alone, new, which the application's bridge starts
// as it starts its own; or none.
enum class ExcerptHost { own, new_own, shared };

// The bridge with its services; the lessons are the only ones it lists.
struct BridgeRig {
    explicit BridgeRig(std::vector<std::filesystem::path> lessons, ExcerptHost excerpts = ExcerptHost::own) {
        ensure_qt_application();
        if (excerpts == ExcerptHost::new_own) {
            new_excerpt_host = std::make_unique<BenchHost>(score::VerovioHostToolkit::FirstHost::at_first_call);
        }
        bridge = std::make_unique<BenchBridge>(qt::BridgeServices{
            .score_service = &whole_score_host().service,
            .excerpt_score_service = excerpts == ExcerptHost::own       ? &excerpt_host().service
                                     : excerpts == ExcerptHost::new_own ? &new_excerpt_host->service
                                                                        : nullptr,
            .practice_clock = clock,
            .lesson_loader = &loader,
            .lesson_paths = std::move(lessons),
            .coordinator = &coordinator});
    }

    ~BridgeRig() {
        coordinator.cancel_practice();
        bridge.reset();
    }

    BridgeRig(const BridgeRig&) = delete;
    BridgeRig& operator=(const BridgeRig&) = delete;

    // Opens a lesson in the background; true once it is committed.
    bool open(const std::filesystem::path& path) {
        return stalls.measure(
                   [&] { return bridge->startLessonLoad(QString::fromStdString(path.string())); }) &&
               settle() && bridge->lessonLoadError().isEmpty();
    }

    // Opens a lesson and lays it out at the size of the view's score area,
    // as the view does once the lesson is up; true once its whole score is
    // shown (a long score opens with its first measures, the whole behind).
    bool open_for_view(const std::filesystem::path& path) {
        if (!open(path)) {
            return false;
        }
        stalls.measure([&] { bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT); });
        return settle() && run_events_until([&] { return !bridge->_score_completing; }, &stalls);
    }

    // No load or re-render is under way and every result is in.
    bool idle() const {
        return !bridge->lessonLoading() && !bridge->scoreLoading() && bridge->_lesson_loads_in_flight == 0;
    }

    // True once idle.
    bool settle() {
        return run_events_until([&] { return idle(); }, &stalls);
    }

    // The size of the view's score area in a 1280 x 800 window.
    static constexpr double VIEW_WIDTH = 1200.0;
    static constexpr double VIEW_HEIGHT = 700.0;

    std::atomic<double> now{0.0};
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    audio::SynthesizerControl control{audio::SynthesizerControl::DEFAULT_BPM, nullptr, clock, 1.0, silent_sources()};
    app::ApplicationCoordinator coordinator{control, LearnerProfile{}};
    practice::MusicXmlLessonLoader loader;
    // Declared before the bridge, which borrows it.
    std::unique_ptr<BenchHost> new_excerpt_host;
    std::unique_ptr<BenchBridge> bridge;
    StallMeter stalls;
};

}  // namespace cantaro::bench

#pragma once

#include "audio/click_scheduler_clock.hpp"
#include "audio/metronome_synth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace cantaro::audio::testing {

// Scheduler time that moves only when the test says so. `advance_to` lets the
// scheduler run every wait that ends on the way, one at a time, and returns
// once the scheduler is blocked again with nothing due: test results never
// depend on how fast the machine is.
class ManualSchedulerClock final : public SchedulerClock {
public:
    // Generous bound for the scheduler to settle; only a broken scheduler hits it.
    static constexpr auto SETTLE_LIMIT = std::chrono::seconds(10);

    double now() override { return now_.load(); }

    bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<double> deadline,
              const Condition& condition) override {
        register_scheduler(*lock.mutex(), wake);
        while (true) {
            if (condition()) {
                return true;
            }
            if (deadline && now_.load() >= *deadline) {
                return false;
            }
            blocked_ = true;
            deadline_ = deadline;
            condition_ = &condition;
            settled_.notify_all();
            wake.wait(lock);
            blocked_ = false;
            condition_ = nullptr;
        }
    }

    // Moves time forward to `target`, stopping at every deadline on the way.
    void advance_to(double target) {
        std::unique_lock lock(scheduler_lock());
        while (true) {
            settle(lock);
            if (deadline_ && *deadline_ <= target) {
                now_.store(std::max(now_.load(), *deadline_));
                wake_->notify_all();
                continue;
            }
            now_.store(std::max(now_.load(), target));
            return;
        }
    }

    void advance_by(double seconds) { advance_to(now() + seconds); }

    // Waits until the scheduler is blocked with nothing to do at the current time.
    void settle() {
        std::unique_lock lock(scheduler_lock());
        settle(lock);
    }

    // Whether any scheduler has waited on this clock.
    bool scheduler_seen() {
        const std::lock_guard guard(registration_lock_);
        return mutex_ != nullptr;
    }

    // For code on the scheduler thread (a slow callback): time passes at once.
    void jump_from_scheduler(double seconds) { now_.store(now_.load() + seconds); }

private:
    void register_scheduler(std::mutex& mutex, std::condition_variable& wake) {
        const std::lock_guard guard(registration_lock_);
        mutex_ = &mutex;
        wake_ = &wake;
        registered_.notify_all();
    }

    std::mutex& scheduler_lock() {
        std::unique_lock guard(registration_lock_);
        if (!registered_.wait_for(guard, SETTLE_LIMIT, [this] { return mutex_ != nullptr; })) {
            throw std::runtime_error("The scheduler never waited.");
        }
        return *mutex_;
    }

    bool quiescent() const {
        return blocked_ && !(*condition_)() && (!deadline_ || now_.load() < *deadline_);
    }

    void settle(std::unique_lock<std::mutex>& lock) {
        if (!settled_.wait_for(lock, SETTLE_LIMIT, [this] { return quiescent(); })) {
            throw std::runtime_error("The scheduler did not settle.");
        }
    }

    std::atomic<double> now_{0.0};
    std::mutex registration_lock_;
    std::condition_variable registered_;
    std::mutex* mutex_ = nullptr;
    std::condition_variable* wake_ = nullptr;
    // Guarded by the scheduler's own mutex.
    std::condition_variable settled_;
    bool blocked_ = false;
    std::optional<double> deadline_;
    const Condition* condition_ = nullptr;
};

struct NoteCall {
    bool on = true;
    int channel = 0;
    int key = 0;
    int velocity = 0;  // 0 for a note-off
    double time = 0.0;

    bool operator==(const NoteCall&) const = default;
};

struct ProgramSelection {
    int channel = 0;
    int sfid = 0;
    int bank = 0;
    int preset = 0;

    bool operator==(const ProgramSelection&) const = default;
};

// Records every call, notes with the scheduler clock's time.
class RecordingMetronomeSynth final : public MetronomeSynth {
public:
    explicit RecordingMetronomeSynth(SchedulerClock& clock) : clock_(clock) {}

    int noteon(int channel, int key, int velocity) override {
        return record({true, channel, key, velocity, clock_.now()});
    }
    int noteoff(int channel, int key) override { return record({false, channel, key, 0, clock_.now()}); }
    int program_select(int channel, int sfid, int bank, int preset) override {
        const std::lock_guard guard(lock_);
        selections_.push_back({channel, sfid, bank, preset});
        return status.load();
    }

    std::vector<NoteCall> notes() const {
        const std::lock_guard guard(lock_);
        return notes_;
    }
    // Waits (with a generous bound) until `count` note calls have been made.
    bool wait_for_notes(std::size_t count) {
        std::unique_lock guard(lock_);
        return recorded_.wait_for(guard, ManualSchedulerClock::SETTLE_LIMIT, [&] { return notes_.size() >= count; });
    }

    std::vector<NoteCall> note_ons() const {
        std::vector<NoteCall> ons;
        for (const auto& call : notes()) {
            if (call.on) {
                ons.push_back(call);
            }
        }
        return ons;
    }
    std::vector<ProgramSelection> selections() const {
        const std::lock_guard guard(lock_);
        return selections_;
    }

    // The answer every call gives; the metronome must not care.
    std::atomic<int> status{0};

private:
    int record(const NoteCall& call) {
        const std::lock_guard guard(lock_);
        notes_.push_back(call);
        recorded_.notify_all();
        return status.load();
    }

    SchedulerClock& clock_;
    mutable std::mutex lock_;
    std::vector<NoteCall> notes_;
    std::condition_variable recorded_;
    std::vector<ProgramSelection> selections_;
};

}  // namespace cantaro::audio::testing

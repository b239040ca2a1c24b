/*
 * Turns synthesizer calls into lines of text, appended to one list under a mutex, which tests read
 * back as copies. The public fields steer the answers: which sfload paths are refused, and whether
 * effects or noteoff throw. Those fields are read without the mutex, so set them before other
 * threads start calling.
 */
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/synthesizer.hpp"

namespace cantaro::audio::test_support {

// Records every synthesizer call as one line of text, e.g. "noteon 0 60 100".
// Thread-safe, as the playback and metronome threads call it too.
class RecordingSynthesizer final : public Synthesizer {
public:
    int noteon(int channel, int key, int velocity) override {
        return record(fmt::format("noteon {} {} {}", channel, key, velocity));
    }
    int noteoff(int channel, int key) override {
        // Throws before recording, so a refused noteoff leaves no line, whereas a refused chorus
        // or reverb call is still listed.
        if (fail_noteoff) {
            throw std::runtime_error("noteoff refused");
        }
        return record(fmt::format("noteoff {} {}", channel, key));
    }
    int cc(int channel, int control, int value) override {
        return record(fmt::format("cc {} {} {}", channel, control, value));
    }
    int program_select(int channel, int sfid, int bank, int preset) override {
        return record(fmt::format("program_select {} {} {} {}", channel, sfid, bank, preset));
    }
    int sfload(const std::string& path, bool reset_presets) override {
        // Recorded before the answer is chosen, so refused loads are listed too. A refusal uses up
        // no id: from 1, a load, a refusal and another load answer 1, -1 and 2.
        record(fmt::format("sfload {} {}", path, reset_presets));
        return path.ends_with(refused_suffix) ? -1 : next_sfid++;
    }
    void set_chorus(int voice_count, double level, double depth) override {
        record(fmt::format("set_chorus {} {} {}", voice_count, level, depth));
        if (fail_effects) {
            throw std::runtime_error("chorus refused");
        }
    }
    void set_reverb(double room_size, double damping, double width, double level) override {
        record(fmt::format("set_reverb {} {} {} {}", room_size, damping, width, level));
        if (fail_effects) {
            throw std::runtime_error("reverb refused");
        }
    }

    std::vector<std::string> calls() const {
        const std::lock_guard guard(lock_);
        return calls_;
    }
    // The calls whose text starts with `prefix`, e.g. "cc 0 64".
    std::vector<std::string> calls_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        // Loops over a copy taken under the lock, so calls arriving meanwhile are not seen. The
        // match is on plain text: "cc 0 6" also finds "cc 0 64 127".
        for (const auto& call : calls()) {
            if (call.starts_with(prefix)) {
                found.push_back(call);
            }
        }
        return found;
    }
    void clear() {
        const std::lock_guard guard(lock_);
        calls_.clear();
    }

    int next_sfid = 1;
    // An sfload of a path ending so answers -1.
    std::string refused_suffix = "\n";
    bool fail_effects = false;
    bool fail_noteoff = false;
    double gain = -1.0;

private:
    int record(std::string call) {
        const std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
        return 0;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

}  // namespace cantaro::audio::test_support

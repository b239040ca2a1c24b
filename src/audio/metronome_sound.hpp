#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cantaro::audio {

// The generated click SoundFont: one preset whose instrument sounds a
// synthesised regular click on one key and an accent click on another.
inline constexpr int GENERATED_SOUND_BANK = 0;
inline constexpr int GENERATED_SOUND_PRESET = 0;
inline constexpr int SAMPLE_RATE = 44100;
inline constexpr int REGULAR_NOTE = 60;
inline constexpr int ACCENT_NOTE = 62;

inline constexpr std::string_view GENERATED_SOUNDFONT_NAME = "cantaro-metronome-clicks-v1.sf2";

// One mono click as 16-bit sample points, from a fixed formula.
std::vector<std::int16_t> _click(double frequency, double duration, double amplitude);

// Both clicks, each followed by a run of silent guard points, with their index ranges.
struct ClickSampleBlock {
    std::vector<std::int16_t> sample_data;
    std::size_t regular_start = 0;
    std::size_t regular_end = 0;
    std::size_t accent_start = 0;
    std::size_t accent_end = 0;
};
ClickSampleBlock _click_sample_block();

// RIFF building blocks; byte strings are held in std::string.
std::string _chunk(std::string_view name, std::string_view data);
std::string _list(std::string_view kind, const std::vector<std::string>& chunks);
std::string _name(std::string_view value);
std::string _generator(std::uint16_t generator_operator, int amount = 0);

// The complete SoundFont file; the same bytes on every call.
std::string _build_soundfont();

// The private per-user directory that holds the click SoundFont: the runtime
// directory XDG_RUNTIME_DIR when it is set, absolute, owned by this user and
// closed to others; otherwise "cantaro-<uid>" inside the system temporary
// directory, created with mode 0700 when missing, where an existing entry
// must be a real directory owned by this user and closed to others,
// otherwise ResourceError.
std::filesystem::path click_sound_directory();

// Path of the click SoundFont after making sure the file there holds exactly
// the built bytes (replaced atomically when missing or different).
std::filesystem::path generated_soundfont_path();

}  // namespace cantaro::audio

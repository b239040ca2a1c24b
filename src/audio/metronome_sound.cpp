/*
 * Builds a small SoundFont in memory holding two synthesised clicks and keeps a copy of it on disk
 * for a synthesizer to load. The clicks are computed as sample points, joined into one block, then
 * wrapped with preset, instrument and sample tables into nested RIFF chunks. The block's index
 * ranges feed the sample table, so the audio must be laid out before the tables are written. A
 * directory private to the user is chosen or created next, and the file there is rewritten when
 * its bytes differ from the freshly built ones. Operating system failures and refused directories
 * leave as exceptions, except that an unusable runtime directory falls back to the temporary one.
 */
#include "audio/metronome_sound.hpp"

#include "foundation/app_logging.hpp"
#include "foundation/atomic_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/file_descriptor.hpp"
#include "foundation/numeric.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <system_error>

namespace cantaro::audio {
namespace {

struct ClickVoice {
    double frequency;
    double duration;
    double amplitude;
};
// At 44100 points per second this lasts 1984.5 points, which half-even rounding brings to 1984;
// the accent's 2866.5 become 2866.
constexpr ClickVoice REGULAR_CLICK{2100.0, 0.045, 0.72};
constexpr ClickVoice ACCENT_CLICK{1450.0, 0.065, 1.0};

// The linear rise covers 0.0008 * 44100 = 35.28 points, so point 36 is the first at full gain;
// starting at zero avoids a jump in the waveform.
constexpr double ATTACK_SECONDS = 0.0008;
constexpr double DECAY_PER_SECOND = 72.0;
constexpr double PARTIAL_RATIO = 1.73;
constexpr double PARTIAL_WEIGHT = 0.42;
// Equals 1 + PARTIAL_WEIGHT, the largest sum the two sines can reach, so the mixed value stays
// within -1 to 1. Change both together, or points may no longer fit 16 bits.
constexpr double PARTIAL_NORMALISATION = 1.42;
constexpr double FULL_SCALE = 32767.0;
// The SoundFont format asks for at least 46 zero points after each sample, because interpolation
// reads past a sample's end.
constexpr std::size_t GUARD_POINTS = 46;

constexpr std::size_t NAME_BYTES = 20;
constexpr std::uint16_t SOUNDFONT_MAJOR = 2;
constexpr std::uint16_t SOUNDFONT_MINOR = 1;
constexpr std::size_t SAMPLE_LOOP_MARGIN = 8;
constexpr std::uint16_t MONO_SAMPLE = 1;
constexpr std::size_t TERMINAL_MODULATOR_BYTES = 10;

// SoundFont 2.01 generator operators.
constexpr std::uint16_t GEN_INSTRUMENT = 41;
constexpr std::uint16_t GEN_KEY_RANGE = 43;
constexpr std::uint16_t GEN_RELEASE_VOL_ENV = 38;
constexpr std::uint16_t GEN_OVERRIDING_ROOT_KEY = 58;
constexpr std::uint16_t GEN_SAMPLE_ID = 53;
// Timecents are 1200 * log2(seconds), so -12000 means 2^-10 s, about one millisecond.
constexpr int NEAR_INSTANT_RELEASE_TIMECENTS = -12000;

constexpr std::uint16_t BYTE_MASK = 0xFF;
constexpr std::uint16_t WORD_MASK = 0xFFFF;
constexpr unsigned BITS_PER_BYTE = 8;

constexpr mode_t PRIVATE_DIRECTORY_MODE = 0700;
constexpr mode_t OTHERS_ACCESS_BITS = 0077;
constexpr std::string_view PRIVATE_DIRECTORY_PREFIX = "cantaro-";

void append_u8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

// RIFF stores numbers low byte first; splitting by shifts gives that order on any host, so 0x1234
// becomes 34 12.
void append_u16(std::string& out, std::uint16_t value) {
    append_u8(out, static_cast<std::uint8_t>(value & BYTE_MASK));
    append_u8(out, static_cast<std::uint8_t>(value >> BITS_PER_BYTE));
}

void append_u32(std::string& out, std::uint32_t value) {
    append_u16(out, static_cast<std::uint16_t>(value & WORD_MASK));
    append_u16(out, static_cast<std::uint16_t>(value >> (2 * BITS_PER_BYTE)));
}

// Narrows without a check. The bag and generator indexes passed here go no higher than 8.
std::uint16_t u16(std::size_t value) { return static_cast<std::uint16_t>(value); }
std::uint32_t u32(std::size_t value) { return static_cast<std::uint32_t>(value); }

std::string info_list() {
    std::string version;
    append_u16(version, SOUNDFONT_MAJOR);
    append_u16(version, SOUNDFONT_MINOR);
    using namespace std::string_view_literals;
    // The sv suffix keeps the embedded zero bytes in the length. They terminate the texts and make
    // both lengths even: 8 bytes and 28.
    return _list("INFO", {_chunk("ifil", version), _chunk("isng", "EMU8000\0"sv),
                          _chunk("INAM", "Generated metronome clicks\0\0"sv)});
}

std::string sample_list(const ClickSampleBlock& block) {
    std::string points;
    for (const std::int16_t point : block.sample_data) {
        append_u16(points, static_cast<std::uint16_t>(point));
    }
    return _list("sdta", {_chunk("smpl", points)});
}

// Under the numbers the metronome selects; the terminal record's are not read.
std::string preset_header(std::string_view name, std::size_t first_bag) {
    std::string out = _name(name);
    append_u16(out, static_cast<std::uint16_t>(GENERATED_SOUND_PRESET));
    append_u16(out, static_cast<std::uint16_t>(GENERATED_SOUND_BANK));
    // A record's zones run from its first bag up to the next record's first bag, so the terminal
    // record is what closes the last real one.
    append_u16(out, u16(first_bag));
    append_u32(out, 0);  // library
    append_u32(out, 0);  // genre
    append_u32(out, 0);  // morphology
    return out;
}

std::string bag(std::size_t first_generator) {
    std::string out;
    append_u16(out, u16(first_generator));
    append_u16(out, 0);  // no modulators anywhere
    return out;
}

std::string instrument_header(std::string_view name, std::size_t first_bag) {
    std::string out = _name(name);
    append_u16(out, u16(first_bag));
    return out;
}

// The low byte is the lowest key and the high byte the highest; the same key in both limits the
// zone to one key, so 60 gives 0x3C3C.
int key_range(int key) { return key | (key << BITS_PER_BYTE); }

// Order matters: the format wants the key range first in a zone and the sample id last. The root
// key equals the sounding key, so the sample plays untransposed. Each zone is four generators, a
// count the instrument bags rely on.
std::string click_zone(int key, std::size_t sample_id) {
    return _generator(GEN_KEY_RANGE, key_range(key)) +
           _generator(GEN_RELEASE_VOL_ENV, NEAR_INSTANT_RELEASE_TIMECENTS) +
           _generator(GEN_OVERRIDING_ROOT_KEY, key) + _generator(GEN_SAMPLE_ID, static_cast<int>(sample_id));
}

// Start and end count sample points within the whole block, not bytes, and end is one past the
// last point.
std::string sample_header(std::string_view name, std::size_t start, std::size_t end, int pitch) {
    std::string out = _name(name);
    append_u32(out, u32(start));
    append_u32(out, u32(end));
    append_u32(out, u32(start));  // loop start
    // The maximum keeps the loop end from falling before the start: the empty terminal record at
    // 4942 would otherwise get 4934. The regular click, 0 to 1984, gets 1976.
    append_u32(out, u32(std::max(start, end - SAMPLE_LOOP_MARGIN)));
    append_u32(out, u32(SAMPLE_RATE));
    append_u8(out, static_cast<std::uint8_t>(pitch));
    append_u8(out, 0);  // pitch correction
    append_u16(out, 0);  // sample link
    append_u16(out, MONO_SAMPLE);
    return out;
}

// Every table ends with a terminal record whose index closes the record before it, so adding a
// zone, generator or sample means updating the later indexes too.
std::string preset_data_list(const ClickSampleBlock& block) {
    const std::size_t block_length = block.sample_data.size();
    const std::string no_modulators(TERMINAL_MODULATOR_BYTES, '\0');
    // The preset has one zone with one generator, hence bags 0 and 1. The instrument has two zones
    // of four generators each, hence bags 0, 4 and 8, and its terminal header names bag 2. Sample
    // ids 0 and 1 follow the order of the sample headers, regular before accent.
    return _list("pdta",
                 {_chunk("phdr", preset_header("Generated Click", 0) + preset_header("EOP", 1)),
                  _chunk("pbag", bag(0) + bag(1)), _chunk("pmod", no_modulators),
                  _chunk("pgen", _generator(GEN_INSTRUMENT, 0) + _generator(0)),
                  _chunk("inst", instrument_header("Generated Click", 0) + instrument_header("EOI", 2)),
                  _chunk("ibag", bag(0) + bag(4) + bag(8)), _chunk("imod", no_modulators),
                  _chunk("igen", click_zone(REGULAR_NOTE, 0) + click_zone(ACCENT_NOTE, 1) + _generator(0)),
                  _chunk("shdr", sample_header("Regular click", block.regular_start, block.regular_end,
                                               REGULAR_NOTE) +
                                     sample_header("Accent click", block.accent_start, block.accent_end,
                                                   ACCENT_NOTE) +
                                     sample_header("EOS", block_length, block_length, 0))});
}

// Reads errno on entry, so call it straight after the failing system call, before another call can
// overwrite the value.
std::system_error os_error(const std::string& what) { return {errno, std::generic_category(), what}; }

[[noreturn]] void refuse_directory(const std::filesystem::path& directory, std::string_view reason) {
    throw ResourceError("Refusing the click sound directory " + directory.string() + ": " + std::string(reason));
}

// Checks through the opened descriptor, not the name, so the entry checked is
// the entry used.
void check_private_directory(const std::filesystem::path& directory, bool created) {
    const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ELOOP && errno != ENOTDIR) {
            throw os_error("Could not open " + directory.string());
        }
        // A link opened with both O_DIRECTORY and O_NOFOLLOW may fail with ENOTDIR instead of
        // ELOOP, so errno can't tell the cases apart. This second look at the name affects just
        // the wording; the directory is refused either way.
        struct stat entry {};
        const bool link = ::lstat(directory.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
        refuse_directory(directory, link ? "it is a symbolic link." : "it is not a directory.");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw os_error("Could not inspect " + directory.string());
    }
    // Ownership is tested before the mode is touched, for a new directory as well as an existing
    // one.
    if (status.st_uid != ::geteuid()) {
        refuse_directory(directory, "it belongs to another user.");
    }
    if (created) {
        // The umask may have taken owner bits away; the mode must be exact.
        if (::fchmod(fd.get(), PRIVATE_DIRECTORY_MODE) != 0) {
            throw os_error("Could not restrict " + directory.string());
        }
    } else if ((status.st_mode & OTHERS_ACCESS_BITS) != 0) {
        // An existing directory is refused rather than repaired: mode 0755 leaves 0055 under the
        // mask and fails, while 0700 leaves zero.
        refuse_directory(directory, "it is accessible to other users.");
    }
}

// The whole content of `path`, or nothing when no regular file can be read
// there without following a link (such an entry is simply replaced).
std::optional<std::string> read_existing(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file test below
    // then turns such an entry away.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return std::nullopt;
        }
        throw os_error("Could not open " + path.string());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw os_error("Could not inspect " + path.string());
    }
    if (S_ISDIR(status.st_mode)) {
        // Thrown instead of returning nothing, since a file can't be renamed over a directory. No
        // system call has failed here, so the code is given explicitly rather than taken from
        // errno.
        throw std::system_error(EISDIR, std::generic_category(), path.string());
    }
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string content;
    constexpr std::size_t READ_BLOCK = 16384;
    char buffer[READ_BLOCK];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, READ_BLOCK);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw os_error("Could not read " + path.string());
        }
        if (count == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

// The per-user runtime directory, when it is set and private; none (logged
// when it is set but unusable) otherwise.
std::optional<std::filesystem::path> private_runtime_directory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    const std::filesystem::path directory(value);
    try {
        if (!directory.is_absolute()) {
            refuse_directory(directory, "it is not an absolute path.");
        }
        check_private_directory(directory, false);
        return directory;
    } catch (const std::exception& error) {
        // Refusals and system errors from the try block end here, so a bad runtime directory costs
        // a warning and the caller moves on to the temporary directory.
        LOGGER->warn("Not using XDG_RUNTIME_DIR for the click sound: {}", error.what());
        return std::nullopt;
    }
}

}  // namespace

std::vector<std::int16_t> _click(double frequency, double duration, double amplitude) {
    const auto count = static_cast<std::size_t>(round_half_even_int(SAMPLE_RATE * duration));
    std::vector<std::int16_t> points;
    points.reserve(count);
    constexpr double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t index = 0; index < count; ++index) {
        const double seconds = static_cast<double>(index) / SAMPLE_RATE;
        const double attack = std::min(1.0, seconds / ATTACK_SECONDS);
        const double envelope = attack * std::exp(-seconds * DECAY_PER_SECOND);
        // A sine at the base frequency plus a weaker one at 1.73 times it; the ratio is not a
        // whole number, so the partial is inharmonic.
        const double value = (std::sin(two_pi * frequency * seconds) +
                              PARTIAL_WEIGHT * std::sin(two_pi * frequency * PARTIAL_RATIO * seconds)) /
                             PARTIAL_NORMALISATION;
        points.push_back(static_cast<std::int16_t>(round_half_even_int(FULL_SCALE * amplitude * envelope * value)));
    }
    return points;
}

// Layout in points: regular 0 to 1984, guard to 2030, accent to 4896, guard to 4942. regular_start
// keeps its default of 0 because that click is inserted first.
ClickSampleBlock _click_sample_block() {
    const auto regular = _click(REGULAR_CLICK.frequency, REGULAR_CLICK.duration, REGULAR_CLICK.amplitude);
    const auto accent = _click(ACCENT_CLICK.frequency, ACCENT_CLICK.duration, ACCENT_CLICK.amplitude);
    ClickSampleBlock block;
    auto& data = block.sample_data;
    data.insert(data.end(), regular.begin(), regular.end());
    block.regular_end = data.size();
    data.insert(data.end(), GUARD_POINTS, 0);
    block.accent_start = data.size();
    data.insert(data.end(), accent.begin(), accent.end());
    block.accent_end = data.size();
    data.insert(data.end(), GUARD_POINTS, 0);
    return block;
}

// The name must be exactly four bytes, as it is copied unchecked. The size field leaves out the
// padding byte: three data bytes record size 3 but occupy 12 bytes with header and padding.
std::string _chunk(std::string_view name, std::string_view data) {
    std::string out(name);
    append_u32(out, u32(data.size()));
    out.append(data);
    if (data.size() % 2 != 0) {
        out.push_back('\0');
    }
    return out;
}

// The four-byte kind counts towards the list's size, and so does any padding already inside the
// given chunks.
std::string _list(std::string_view kind, const std::vector<std::string>& chunks) {
    std::string data(kind);
    for (const auto& chunk : chunks) {
        data += chunk;
    }
    return _chunk("LIST", data);
}

// Records have fixed widths, so a name is cut or zero-filled to 20 bytes; "Generated Click" has 15
// and gets five zeros.
std::string _name(std::string_view value) {
    std::string out(value.substr(0, NAME_BYTES));
    out.resize(NAME_BYTES, '\0');
    return out;
}

std::string _generator(std::uint16_t generator_operator, int amount) {
    std::string out;
    append_u16(out, generator_operator);
    // Negative amounts are stored as 16-bit two's complement: -12000 becomes 53536.
    append_u16(out, static_cast<std::uint16_t>(static_cast<unsigned>(amount) & WORD_MASK));
    return out;
}

std::string _build_soundfont() {
    const ClickSampleBlock block = _click_sample_block();
    const std::string body = "sfbk" + info_list() + sample_list(block) + preset_data_list(block);
    std::string file = "RIFF";
    // The RIFF size covers "sfbk" and the three lists but not these first eight bytes. The format
    // fixes the list order as INFO, sdta, pdta.
    append_u32(file, u32(body.size()));
    return file + body;
}

std::filesystem::path click_sound_directory() {
    if (auto runtime = private_runtime_directory()) {
        return *runtime;
    }
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() /
        (std::string(PRIVATE_DIRECTORY_PREFIX) + std::to_string(::geteuid()));
    bool created = true;
    // Trying to create first, without an existence test, lets the one call tell whether the
    // directory is new. That decides if its mode is set or merely checked.
    if (::mkdir(directory.c_str(), PRIVATE_DIRECTORY_MODE) != 0) {
        if (errno != EEXIST) {
            throw os_error("Could not create " + directory.string());
        }
        created = false;
    }
    check_private_directory(directory, created);
    return directory;
}

std::filesystem::path generated_soundfont_path() {
    const std::filesystem::path path = click_sound_directory() / GENERATED_SOUNDFONT_NAME;
    const std::string bytes = _build_soundfont();
    // An empty optional compares unequal to any string, so a missing file takes the same path as
    // one with different content.
    if (read_existing(path) != bytes) {
        // Never through a link: the file is ours, in our private directory.
        write_file_atomically(path, bytes, SymbolicLinks::Replace);
    }
    return path;
}

}  // namespace cantaro::audio

// libFuzzer target: the cursor's pairing of the lesson's notes with their
// engraved notes. The input's first NUL-separated frame is the lesson's
// notes, a JSON array of [start, end, written note] (lesson milliseconds and
// the number of the written note each is played from); the frames after it
// are the engraving host's replies, which answer in turn the toolkit calls
// of an engraving session (engraving_session.hpp) that maps the lesson with
// those notes. The cursor, the marks of the sounding notes and a tap then
// look for each note's own engraved element among whatever the replies
// engrave. A first frame that is no such list plays the session's own notes.
// Every step either succeeds or fails with an error the service documents.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <memory>
#include <string_view>
#include <vector>

#include "engraving_session.hpp"
#include "fuzz_support.hpp"
#include "replayed_host.hpp"

namespace {

using namespace cantaro;

// More notes than this cost time without reaching other code.
constexpr std::size_t MAX_NOTES = 64;

// A whole number a lesson time or a written note's number can be: lessons
// are far shorter than the milliseconds of 32 bits.
bool lesson_number(const score::Json& value) {
    return value.is_number_integer() && value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// The notes a frame lists; none for a frame that lists none well.
std::optional<std::vector<score::MappedNote>> listed_notes(std::string_view frame) {
    const score::Json list = score::Json::parse(frame, nullptr, false);
    if (!list.is_array() || list.size() > MAX_NOTES) {
        return std::nullopt;
    }
    std::vector<score::MappedNote> notes;
    for (const score::Json& entry : list) {
        if (!entry.is_array() || entry.size() != 3 ||
            !std::ranges::all_of(entry, lesson_number)) {
            return std::nullopt;
        }
        notes.push_back({.start = entry[0].get<std::int32_t>(),
                         .end = entry[1].get<std::int32_t>(),
                         .written = entry[2].get<std::int32_t>()});
    }
    return notes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path score = fuzz::scratch().write("score.musicxml", fuzz::session_score());
    std::vector<std::string_view> frames =
        fuzz::nul_separated_frames(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto notes = listed_notes(frames.front());
    frames.erase(frames.begin());
    score::VerovioScoreService service(std::make_shared<fuzz::ReplayedHost>(std::move(frames)));
    fuzz::run_engraving_session(service, score, fuzz::session_mapping(notes.value_or(fuzz::SESSION_NOTES)));
    return 0;
}

// libFuzzer target: the engraving host's replies. The input is the text of
// reply frames separated by NUL bytes; they are read as the host toolkit
// reads its frames and answer, in turn, the toolkit calls of an engraving
// session (engraving_session.hpp) that maps the lesson by its onsets and
// spans; a call past the last frame meets a host that died. Every step
// either succeeds or fails with an error the service documents.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engraving_session.hpp"
#include "fuzz_support.hpp"
#include "replayed_host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace cantaro;
    static const std::filesystem::path score = fuzz::scratch().write("score.musicxml", fuzz::session_score());
    score::VerovioScoreService service(std::make_shared<fuzz::ReplayedHost>(
        fuzz::nul_separated_frames(std::string_view(reinterpret_cast<const char*>(data), size))));
    fuzz::run_engraving_session(service, score);
    return 0;
}

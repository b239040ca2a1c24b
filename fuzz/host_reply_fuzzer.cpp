// libFuzzer target: the engraving host's replies. The input is the text of
// reply frames separated by NUL bytes; they are read as the host toolkit
// reads its frames and answer, in turn, the toolkit calls of an engraving
// session (engraving_session.hpp); a call past the last frame meets a host
// that died. Every step either succeeds or fails with an error the service
// documents.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engraving_session.hpp"
#include "fuzz_support.hpp"
#include "score/host/child_process.hpp"
#include "score/host/host_reply.hpp"

namespace {

using namespace cantaro;
using score::Json;

// Answers each call with the next frame of the input (which outlives it),
// read as the host toolkit reads it.
class ReplayedHost final : public score::EngravingToolkit {
public:
    explicit ReplayedHost(std::string_view input) {
        for (std::size_t end = input.find('\0'); end != std::string_view::npos; end = input.find('\0')) {
            frames_.push_back(input.substr(0, end));
            input.remove_prefix(end + 1);
        }
        frames_.push_back(input);
    }

    void setOptions(const Json& /*options*/) override { ask<Json>("setOptions"); }
    bool loadData(const std::string& /*data*/) override { return ask<bool>("loadData"); }
    bool loadFile(const std::filesystem::path& /*path*/) override { return ask<bool>("loadFile"); }
    int getPageCount() override { return ask<int>("getPageCount"); }
    void redoLayout() override { ask<Json>("redoLayout"); }
    std::string renderToSVG(int /*page*/) override { return ask<std::string>("renderToSVG"); }
    Json renderToTimemap(const Json& /*options*/) override { return ask<Json>("renderToTimemap"); }
    std::string getMEI() override { return ask<std::string>("getMEI"); }
    int getPageWithElement(const std::string& /*element_id*/) override {
        return ask<int>("getPageWithElement");
    }
    Json getElementsAtTime(int /*milliseconds*/) override { return ask<Json>("getElementsAtTime"); }
    std::string version() override { return "replayed"; }

private:
    // A frame that is no reply, or none left, fails the call as the host
    // toolkit fails it once its host has broken off twice.
    template <typename T>
    T ask(const std::string& method) {
        const std::string failure = "The score engraving service failed while answering " + method + ".";
        if (next_ == frames_.size()) {
            throw score::EngravingServiceError(failure);
        }
        Json reply;
        try {
            reply = score::read_host_reply(frames_[next_++]);
        } catch (const score::ChannelError&) {
            std::throw_with_nested(score::EngravingServiceError(failure));
        }
        return score::reply_result<T>(reply, method);
    }

    std::vector<std::string_view> frames_;
    std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path score = fuzz::scratch().write("score.musicxml", fuzz::session_score());
    score::VerovioScoreService service(
        std::make_shared<ReplayedHost>(std::string_view(reinterpret_cast<const char*>(data), size)));
    fuzz::run_engraving_session(service, score);
    return 0;
}

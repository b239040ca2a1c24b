#pragma once

// An engraving toolkit that answers each call with the next of a list of
// reply frames, read as the host toolkit reads its host's frames: the host
// reply targets play their input into an engraving session through it.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "score/host/child_process.hpp"
#include "score/host/engraving_toolkit.hpp"
#include "score/host/host_reply.hpp"

namespace cantaro::fuzz {

// The NUL-separated frames of a text (which outlives them).
inline std::vector<std::string_view> nul_separated_frames(std::string_view input) {
    std::vector<std::string_view> frames;
    for (std::size_t end = input.find('\0'); end != std::string_view::npos; end = input.find('\0')) {
        frames.push_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    frames.push_back(input);
    return frames;
}

// Answers each call with the next frame (whose text outlives it), read as
// the host toolkit reads it.
class ReplayedHost final : public score::EngravingToolkit {
public:
    using Json = score::Json;

    explicit ReplayedHost(std::vector<std::string_view> frames) : frames_(std::move(frames)) {}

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

}  // namespace cantaro::fuzz

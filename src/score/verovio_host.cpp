/*
 * Runs the Verovio engraver in a child process and answers toolkit calls by exchanging
 * length-prefixed JSON frames with it. Public methods take lock_, and those that need the engraver
 * go through call, which starts a host if none is running, sends the request and checks the reply.
 * When the channel fails, the host is dropped and the call throws. The next call starts a new host
 * and replays the last accepted options and score, so the caller need not load again.
 */
#include "score/verovio_host.hpp"

#include <array>
#include <cstdint>
#include <exception>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::score {
namespace {

constexpr std::size_t FRAME_HEADER_BYTES = 4;

std::string encode_frame(const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(FRAME_HEADER_BYTES + body.size());
    // Most significant byte first, as decode_length expects: a body of 300 bytes is 0x0000012C, so
    // the header is 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((length >> shift) & 0xFFU));
    }
    frame += body;
    return frame;
}

std::size_t decode_length(const std::string& header) {
    std::size_t length = 0;
    for (const char byte : header) {
        // The cast keeps a byte of 0x80 or more from being sign-extended over the higher bits. For
        // 0, 0, 1, 44 the last step gives 1 * 256 + 44 = 300.
        length = (length << 8U) | static_cast<unsigned char>(byte);
    }
    return length;
}

Json request(const std::string& method, Json args) {
    return Json{{"method", method}, {"args", std::move(args)}};
}

// A request as the text of one frame. JSON carries only UTF-8, so a request
// holding other bytes (a file name, say) is refused before the host sees it.
std::string encode_request(const Json& message) {
    try {
        return message.dump();
    } catch (const Json::type_error&) {
        std::throw_with_nested(ResourceError("The engraving host accepts only UTF-8 text; the " +
                                             message.value("method", std::string{}) +
                                             " request holds other bytes."));
    }
}

}  // namespace

VerovioHostToolkit::VerovioHostToolkit(HostLaunch launch, std::chrono::milliseconds reply_timeout)
    : launch_(std::move(launch)), reply_timeout_(reply_timeout) {
    const std::lock_guard guard(lock_);
    start_host();
}

std::optional<pid_t> VerovioHostToolkit::host_pid() const {
    const std::lock_guard guard(lock_);
    return host_ ? std::optional<pid_t>(host_->pid()) : std::nullopt;
}

// Must be called from a catch block: it logs the exception in flight and nests it in the
// ResourceError it throws, so it does not return. The empty host_ is what makes ensure_host start
// a new host.
void VerovioHostToolkit::fail_host(const std::string& action) {
    host_.reset();
    LOGGER->warn("Verovio engraving host failed while {}: {}", action,
                    describe_exception(std::current_exception()));
    std::throw_with_nested(ResourceError("The Verovio engraving host failed while " + action +
                                         "; it will be restarted on the next call."));
}

Json VerovioHostToolkit::exchange(const std::string& message, std::chrono::milliseconds timeout) {
    // One deadline covers the write and both reads, so the timeout bounds the whole exchange and
    // not each step.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    host_->write_all(encode_frame(message), deadline);
    const std::size_t length = decode_length(host_->read_exact(FRAME_HEADER_BYTES, deadline));
    // Checked before the body is read. That body stays unread in the channel, so the host cannot
    // serve another request; the callers' handlers drop it through fail_host.
    if (length > MAXIMUM_REPLY_BYTES) {
        throw ChannelError("The engraving host sent an oversized reply.");
    }
    Json reply = Json::parse(host_->read_exact(length, deadline));
    if (!reply.is_object() || !reply.contains("ok")) {
        throw ChannelError("The engraving host sent a malformed reply.");
    }
    return reply;
}

void VerovioHostToolkit::start_host() {
    try {
        host_ = std::make_unique<ChildProcess>(launch_.argv());
        const auto deadline = std::chrono::steady_clock::now() + HOST_START_TIMEOUT;
        // The host speaks first. Its greeting has to be taken off the channel here, or the first
        // exchange would read it as its own reply.
        const Json hello =
            Json::parse(host_->read_exact(decode_length(host_->read_exact(FRAME_HEADER_BYTES, deadline)), deadline));
        version_ = hello.at("result").at("version").get<std::string>();
    } catch (const std::exception&) {
        fail_host("starting " + launch_.script.string());
    }
}

void VerovioHostToolkit::replay_document() {
    // Options go before the load request, so that the score is engraved under them. What has not
    // yet been accepted is skipped.
    for (const std::optional<Json>* remembered : {&last_options_, &last_load_request_}) {
        if (*remembered && !exchange(encode_request(**remembered), reply_timeout_).at("ok").get<bool>()) {
            throw ChannelError("The restarted engraving host refused the current score.");
        }
    }
}

void VerovioHostToolkit::ensure_host() {
    if (host_) {
        return;
    }
    // Outside the try, because start_host already reports its own failure through fail_host and
    // would otherwise be wrapped twice.
    start_host();
    try {
        replay_document();
    } catch (const std::exception&) {
        fail_host("restoring the current score");
    }
}

Json VerovioHostToolkit::call(const std::string& method, Json args) {
    // Encoded before ensure_host, so a request that is not UTF-8 is refused without starting a
    // host or dropping the running one.
    const std::string message = encode_request(request(method, std::move(args)));
    ensure_host();
    Json reply;
    try {
        reply = exchange(message, reply_timeout_);
    } catch (const std::exception&) {
        fail_host("answering " + method);
    }
    // A refusal arrives over a working channel, so the host is kept and no restart follows.
    if (!reply.at("ok").get<bool>()) {
        throw ToolkitError("Verovio " + method + " failed: " + reply.value("error", std::string{}));
    }
    return reply.value("result", Json{});
}

bool VerovioHostToolkit::load(const std::string& method, Json args) {
    const std::lock_guard guard(lock_);
    // Copied before args is moved away, and stored only once the host answers true, so a refused
    // score does not replace the one to replay.
    Json remembered = request(method, args);
    const bool loaded = call(method, std::move(args)).get<bool>();
    if (loaded) {
        last_load_request_ = std::move(remembered);
    }
    return loaded;
}

void VerovioHostToolkit::setOptions(const Json& options) {
    const std::lock_guard guard(lock_);
    call("setOptions", Json::array({options}));
    // Reached only if the call did not throw, so refused options are not replayed.
    last_options_ = request("setOptions", Json::array({options}));
}

bool VerovioHostToolkit::loadData(const std::string& data) {
    return load("loadData", Json::array({data}));
}

bool VerovioHostToolkit::loadFile(const std::filesystem::path& path) {
    return load("loadFile", Json::array({path.string()}));
}

int VerovioHostToolkit::getPageCount() {
    const std::lock_guard guard(lock_);
    return call("getPageCount", Json::array()).get<int>();
}

void VerovioHostToolkit::redoLayout() {
    const std::lock_guard guard(lock_);
    call("redoLayout", Json::array());
}

std::string VerovioHostToolkit::renderToSVG(int page) {
    const std::lock_guard guard(lock_);
    return call("renderToSVG", Json::array({page})).get<std::string>();
}

Json VerovioHostToolkit::renderToTimemap(const Json& options) {
    const std::lock_guard guard(lock_);
    return call("renderToTimemap", Json::array({options}));
}

std::string VerovioHostToolkit::getMEI() {
    const std::lock_guard guard(lock_);
    return call("getMEI", Json::array()).get<std::string>();
}

int VerovioHostToolkit::getPageWithElement(const std::string& element_id) {
    const std::lock_guard guard(lock_);
    return call("getPageWithElement", Json::array({element_id})).get<int>();
}

Json VerovioHostToolkit::getElementsAtTime(int milliseconds) {
    const std::lock_guard guard(lock_);
    return call("getElementsAtTime", Json::array({milliseconds}));
}

std::string VerovioHostToolkit::version() {
    const std::lock_guard guard(lock_);
    // Taken from the latest greeting, without an exchange, so it answers even while host_ is
    // empty.
    return version_;
}

}  // namespace cantaro::score

#include "score/host/verovio_host.hpp"

#include <array>
#include <cstdint>
#include <exception>

#include <signal.h>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "score/host/host_reply.hpp"
#include "score/host/process_times.hpp"

namespace cantaro::score {
namespace {

constexpr std::size_t FRAME_HEADER_BYTES = 4;
// A request whose host died is sent once more, to a new host.
constexpr int MAXIMUM_ATTEMPTS = 2;
const std::string CANCELLED_MESSAGE = "The engraving work was cancelled for newer work.";
const std::string STARTER_THREAD_NAME = "host-starter";

std::string encode_frame(const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(FRAME_HEADER_BYTES + body.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((length >> shift) & 0xFFU));
    }
    frame += body;
    return frame;
}

std::size_t decode_length(const std::string& header) {
    std::size_t length = 0;
    for (const char byte : header) {
        length = (length << 8U) | static_cast<unsigned char>(byte);
    }
    return length;
}

Json request(const std::string& method, Json args) {
    return Json{{"method", method}, {"args", std::move(args)}};
}

// Calls that work on the loaded score; the others set the toolkit up or replace the score.
bool needs_document(const std::string& method) {
    return method != "setOptions" && method != "loadData" && method != "loadFile";
}

// Questions about a finished engraving, asked again and again while a score
// is shown; every other call is part of an engraving.
bool is_question(const std::string& method) { return method == "getPageWithElement" || method == "getElementsAtTime"; }

// A request as the text of one frame. JSON carries only UTF-8, so a request
// holding other bytes (a file name, say) is refused before the host sees it.
std::string encode_request(const Json& message) {
    try {
        return message.dump();
    } catch (const Json::type_error&) {
        LOGGER->warn("The engraving host accepts only UTF-8 text; the {} request holds other bytes",
                     message.value("method", std::string{}));
        std::throw_with_nested(ResourceError("Cantaro could not draw the score: it holds text that is not "
                                             "written in Unicode (UTF-8)."));
    }
}

}  // namespace

VerovioHostToolkit::VerovioHostToolkit(HostLaunch launch, std::chrono::milliseconds reply_timeout,
                                       FirstHost first_host, std::chrono::milliseconds stall_timeout,
                                       std::size_t memory_ceiling_bytes)
    : launch_(std::move(launch)),
      reply_timeout_(reply_timeout),
      stall_timeout_(stall_timeout),
      memory_ceiling_bytes_(memory_ceiling_bytes),
      engraving_(new_allowance()) {
    if (first_host == FirstHost::at_construction) {
        const std::lock_guard guard(lock_);
        start_host();
    } else if (first_host == FirstHost::ahead) {
        start_ahead();
    }
}

VerovioHostToolkit::~VerovioHostToolkit() {
    cancel_work();
    {
        const std::lock_guard guard(starter_lock_);
        if (starter_.joinable()) {
            starter_.join();
        }
    }
    // The host holds nothing to keep, and the program's end waits for it:
    // it is stopped at once rather than given time to end on its own.
    const std::lock_guard guard(lock_);
    drop_host(HostEnd::at_once);
}

std::size_t VerovioHostToolkit::library_memory_bytes(std::size_t memory_ceiling_bytes) {
    return memory_ceiling_bytes > HOST_OWN_MEMORY_BYTES ? memory_ceiling_bytes - HOST_OWN_MEMORY_BYTES : 0;
}

void VerovioHostToolkit::start_ahead() {
    if (starting_ahead_.exchange(true)) {
        return;
    }
    const std::lock_guard guard(starter_lock_);
    // The thread this replaces has ended, or is ending: it clears the flag last.
    starter_ = std::jthread([this] {
        set_current_thread_name(STARTER_THREAD_NAME);
        {
            const std::lock_guard call_guard(lock_);
            try {
                if (!host_) {
                    start_host();
                }
            } catch (const std::exception&) {
                // Logged as it failed; the next call starts a host again.
            }
        }
        starting_ahead_ = false;
    });
}

std::optional<pid_t> VerovioHostToolkit::host_pid() const {
    const pid_t pid = host_pid_.load();
    return pid != NO_HOST ? std::optional<pid_t>(pid) : std::nullopt;
}

void VerovioHostToolkit::drop_host(HostEnd end) {
    // A launcher's child is no child of this process, which the launcher's
    // end would not stop: it is stopped first, while it is still the
    // launcher's (not yet some other process of its number).
    const pid_t host = host_pid_.exchange(NO_HOST);
    if (host_ && host != NO_HOST && host != host_->pid() && descends_from(host, host_->pid())) {
        ::kill(host, SIGKILL);
    }
    if (host_ && end == HostEnd::at_once) {
        host_->kill_now();
    }
    host_.reset();
}

void VerovioHostToolkit::drop_host_holding_much() {
    const pid_t host = host_pid_.load();
    if (!host_ || host == NO_HOST) {
        return;
    }
    const std::optional<std::size_t> resident = resident_bytes(host);
    if (resident && *resident > HOST_REPLACED_RESIDENT_BYTES) {
        LOGGER->info("Verovio engraving host holds {} MB as a new score replaces its own; a new host takes it",
                     *resident / BYTES_PER_MEGABYTE);
        drop_host();
    }
}

void VerovioHostToolkit::cancel_work() {
    const std::lock_guard guard(flight_lock_);
    cancelled_ = true;
    // The host is busy with the request and would not read another: only
    // stopping it ends the work. It is not reaped while in flight.
    if (in_flight_) {
        ::kill(*in_flight_, SIGKILL);
        stopped_by_cancel_ = true;
    }
}

void VerovioHostToolkit::resume_work(StoppedEngine stopped) {
    bool replace = false;
    {
        const std::lock_guard guard(flight_lock_);
        cancelled_ = false;
        replace = std::exchange(stopped_by_cancel_, false);
    }
    if (replace && stopped == StoppedEngine::start_ahead) {
        start_ahead();
    }
}

void VerovioHostToolkit::throw_if_cancelled() {
    const std::lock_guard guard(flight_lock_);
    if (cancelled_) {
        throw EngravingCancelled(CANCELLED_MESSAGE);
    }
}

void VerovioHostToolkit::fail_host(const std::string& action, const std::string& request) {
    drop_host();
    // The learner cannot act on the program's own paths or the toolkit's
    // calls: they go to the log only.
    LOGGER->warn("Verovio engraving host {} failed while {} ({}): {}", launch_.script.string(), action, request,
                 describe_exception(std::current_exception()));
    std::throw_with_nested(EngravingServiceError(ENGRAVING_FAILED));
}

template <typename TooLarge>
void VerovioHostToolkit::fail_too_large(const std::string& method, const std::string& what) {
    LOGGER->warn("Verovio engraving host {} while answering {}; a new one answers the next request", what, method);
    std::throw_with_nested(TooLarge(TOO_LARGE_TO_ENGRAVE));
}

void VerovioHostToolkit::take_off() {
    const std::lock_guard guard(flight_lock_);
    if (cancelled_) {
        throw EngravingCancelled(CANCELLED_MESSAGE);
    }
    in_flight_ = host_pid_.load();
}

Json VerovioHostToolkit::exchange(const std::string& message, EngravingBudget& budget) {
    take_off();
    try {
        Json reply = exchange_frames(message, budget);
        land();
        return reply;
    } catch (...) {
        // A host that broke off an exchange is of no further use. It is no
        // longer in flight before it is reaped, so cancelling never stops
        // another process of its number.
        land();
        drop_host();
        throw;
    }
}

void VerovioHostToolkit::land() {
    const std::lock_guard guard(flight_lock_);
    in_flight_.reset();
}

Json VerovioHostToolkit::exchange_frames(const std::string& message, EngravingBudget& budget) {
    ChildDeadline deadline = ChildDeadline::after_work(
        host_pid_.load(), {.allowance = &budget, .resident_bytes = memory_ceiling_bytes_, .stall = stall_timeout_});
    try {
        host_->write_all(encode_frame(message), deadline);
        const std::size_t length = decode_length(host_->read_exact(FRAME_HEADER_BYTES, deadline));
        if (length > MAXIMUM_REPLY_BYTES) {
            throw ChannelError("The engraving host sent an oversized reply.");
        }
        std::string body = host_->read_exact(length, deadline);
        deadline.draw_work();
        return read_host_reply(body);
    } catch (...) {
        deadline.draw_work();
        throw;
    }
}

void VerovioHostToolkit::start_host() {
    try {
        host_ = std::make_unique<ChildProcess>(launch_.argv(library_memory_bytes(memory_ceiling_bytes_)));
        host_pid_ = host_->pid();
        // A host slow to start is stopped by cancelling, as a busy one is.
        take_off();
        ChildDeadline deadline = ChildDeadline::at(std::chrono::steady_clock::now() + HOST_START_TIMEOUT);
        const HostHello hello = read_host_hello(
            host_->read_exact(decode_length(host_->read_exact(FRAME_HEADER_BYTES, deadline)), deadline));
        if (hello.pid && !descends_from(*hello.pid, host_->pid())) {
            throw ChannelError("The engraving host named a process that is not its own.");
        }
        version_ = hello.version;
        land();
        host_pid_ = hello.pid.value_or(host_->pid());
        options_replayed_ = !last_options_;
        document_replayed_ = !last_load_request_;
    } catch (const std::exception&) {
        land();
        drop_host();
        throw_if_cancelled();
        fail_host("starting", "before its first request");
    }
}

void VerovioHostToolkit::replay(const Json& remembered, EngravingBudget& budget) {
    if (!exchange(encode_request(remembered), budget).at("ok").get<bool>()) {
        throw ChannelError("The restarted engraving host refused the " + remembered.value("method", std::string{}) +
                           " request it was given before.");
    }
}

void VerovioHostToolkit::ensure_host(bool needs_document, EngravingBudget& budget) {
    try {
        if (!host_) {
            start_host();
        }
        if (!options_replayed_) {
            replay(*last_options_, budget);
            options_replayed_ = true;
        }
        if (needs_document && !document_replayed_) {
            replay(*last_load_request_, budget);
            document_replayed_ = true;
            remade_engravings_.fetch_add(1);
        }
    } catch (const EngravingServiceError&) {
        throw;
    } catch (const ChannelTimeout&) {
        throw;  // the work's allowance is used up: the score is too large
    } catch (const ChannelOutgrown&) {
        throw;
    } catch (const std::exception&) {
        throw_if_cancelled();
        fail_host("restoring the current score", "replaying its options and score");
    }
}

void VerovioHostToolkit::begin_engraving(std::shared_ptr<EngravingBudget> allowance) {
    if (!allowance) {
        allowance = new_allowance();
    }
    const std::lock_guard guard(engraving_lock_);
    engraving_ = std::move(allowance);
}

std::shared_ptr<EngravingBudget> VerovioHostToolkit::new_allowance() const {
    return std::make_shared<EngravingBudget>(reply_timeout_);
}

template <typename T>
T VerovioHostToolkit::call(const std::string& method, Json args) {
    const std::string message = encode_request(request(method, std::move(args)));
    throw_if_cancelled();
    EngravingBudget question(reply_timeout_);
    const std::shared_ptr<EngravingBudget> engraving = [&] {
        const std::lock_guard guard(engraving_lock_);
        return engraving_;
    }();
    EngravingBudget& budget = is_question(method) ? question : *engraving;
    if (budget.left().count() == 0) {
        throw EngravingTimeout(TOO_LARGE_TO_ENGRAVE);  // the rest of an engraving that was stopped
    }
    Json reply;
    for (int attempt = 1; reply.is_null(); ++attempt) {
        try {
            ensure_host(needs_document(method), budget);
            reply = exchange(message, budget);
        } catch (const EngravingCancelled&) {
            throw;
        } catch (const EngravingServiceError&) {
            throw;
        } catch (const ChannelTimeout&) {
            throw_if_cancelled();
            fail_too_large<EngravingTimeout>(method, "used up the " + std::to_string(budget.allowance().count()) +
                                                         " ms of processor time its work may take");
        } catch (const ChannelOutgrown&) {
            throw_if_cancelled();
            fail_too_large<EngravingOutgrown>(method, "went past its memory ceiling of " +
                                                          std::to_string(memory_ceiling_bytes_ / BYTES_PER_MEGABYTE) +
                                                          " MB");
        } catch (const std::exception&) {
            throw_if_cancelled();
            if (attempt == MAXIMUM_ATTEMPTS) {
                fail_host("working on the score", "answering " + method);
            }
            LOGGER->warn("Verovio engraving host stopped while answering {}; starting it again", method);
        }
    }
    return reply_result<T>(reply, method);
}

bool VerovioHostToolkit::load(const std::string& method, Json args) {
    const std::lock_guard guard(lock_);
    drop_host_holding_much();
    Json remembered = request(method, args);
    const bool loaded = call<bool>(method, std::move(args));
    if (loaded) {
        last_load_request_ = std::move(remembered);
        document_replayed_ = true;
    }
    return loaded;
}

void VerovioHostToolkit::setOptions(const Json& options) {
    const std::lock_guard guard(lock_);
    call<Json>("setOptions", Json::array({options}));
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
    return call<int>("getPageCount", Json::array());
}

void VerovioHostToolkit::redoLayout() {
    const std::lock_guard guard(lock_);
    call<Json>("redoLayout", Json::array());
}

std::string VerovioHostToolkit::renderToSVG(int page) {
    const std::lock_guard guard(lock_);
    return call<std::string>("renderToSVG", Json::array({page}));
}

Json VerovioHostToolkit::renderToTimemap(const Json& options) {
    const std::lock_guard guard(lock_);
    return call<Json>("renderToTimemap", Json::array({options}));
}

std::string VerovioHostToolkit::getMEI() {
    const std::lock_guard guard(lock_);
    return call<std::string>("getMEI", Json::array());
}

int VerovioHostToolkit::getPageWithElement(const std::string& element_id) {
    const std::lock_guard guard(lock_);
    return call<int>("getPageWithElement", Json::array({element_id}));
}

Json VerovioHostToolkit::getElementsAtTime(int milliseconds) {
    const std::lock_guard guard(lock_);
    return call<Json>("getElementsAtTime", Json::array({milliseconds}));
}

std::string VerovioHostToolkit::version() {
    const std::lock_guard guard(lock_);
    return version_;
}

}  // namespace cantaro::score

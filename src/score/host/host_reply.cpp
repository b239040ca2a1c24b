/*
 * Turns the host's JSON text into checked replies and typed results. read_host_reply comes first:
 * it guarantees an object with a boolean "ok", which the later steps read without checking. The
 * exception tells what failed: a ChannelError for an unusable reply, a ToolkitError for a call the
 * toolkit refused, an EngravingServiceError for a result of the wrong type.
 */
#include "score/host/host_reply.hpp"

#include <exception>

#include "foundation/app_logging.hpp"
#include "foundation/json_text.hpp"
#include "score/host/child_process.hpp"

namespace cantaro::score {
namespace {

// The toolkit's reason for a failed call; a reason that is no text is shown as JSON.
std::string error_text(const Json& reply) {
    // A missing or null reason gives empty text.
    const auto error = reply.find("error");
    if (error == reply.end() || error->is_null()) {
        return {};
    }
    // The replace handler keeps dump from throwing on invalid UTF-8, which would hide the
    // toolkit's failure behind another.
    return error->is_string() ? error->get<std::string>()
                              : error->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The result of a call the toolkit answered; `kind` names what the caller
// needs when `fits` refuses it.
template <typename Fits>
const Json& checked_result(const Json& reply, const std::string& method, const char* kind, Fits fits) {
    if (!reply.at("ok").get<bool>()) {
        throw ToolkitError("Verovio " + method + " failed: " + error_text(reply));
    }
    // Stands in for a missing result as JSON null. It is static because the function returns a
    // reference that must outlive the call.
    static const Json NO_RESULT;
    const auto result = reply.find("result");
    const Json& value = result != reply.end() ? *result : NO_RESULT;
    if (!fits(value)) {
        // The call's name means nothing to the learner: it goes to the log.
        LOGGER->warn("Verovio engraving host answered {} with a result that is not {}", method, kind);
        throw EngravingServiceError(ENGRAVING_FAILED);
    }
    // Refers into reply unless the result was missing, so the callers below copy the value out.
    return value;
}

}  // namespace

Json read_host_reply(std::string_view text) {
    Json reply;
    try {
        reply = parse_bounded_json(text);
    } catch (const InvalidJsonText&) {
        // Nesting keeps the parser's own error attached to the ChannelError.
        std::throw_with_nested(ChannelError("The engraving host sent a reply that is not readable JSON."));
    }
    // The type is tested before "ok" is looked up, so an array or a bare number is refused as
    // malformed.
    const auto ok = reply.is_object() ? reply.find("ok") : reply.end();
    if (!reply.is_object() || ok == reply.end() || !ok->is_boolean()) {
        throw ChannelError("The engraving host sent a malformed reply.");
    }
    // Checked before anyone reads "ok", so that a host reporting its own memory limit ends in the
    // same exception as the parent's memory check. Only a JSON true counts; a text such as "yes"
    // does not.
    if (const auto outgrown = reply.find("outgrown"); outgrown != reply.end() && *outgrown == true) {
        throw ChannelOutgrown("The engraving host's library needed more memory than it may have.");
    }
    return reply;
}

HostHello read_host_hello(std::string_view text) {
    const Json hello = read_host_reply(text);
    const auto result = hello.find("result");
    // A hello needs a successful reply whose result is an object holding the version as text.
    if (!hello.at("ok").get<bool>() || result == hello.end() || !result->is_object() ||
        !result->contains("version") || !result->at("version").is_string()) {
        throw ChannelError("The engraving host did not announce its version.");
    }
    HostHello announced{.version = result->at("version").get<std::string>(), .pid = std::nullopt};
    // The process number is optional and stays empty when absent. One that is given must be
    // positive, since zero and negative numbers name process groups in calls such as kill.
    if (const auto pid = result->find("pid"); pid != result->end()) {
        const std::optional<int> number = json_int(*pid);
        if (!number || *number <= 0) {
            throw ChannelError("The engraving host announced a process that is none.");
        }
        announced.pid = static_cast<pid_t>(*number);
    }
    return announced;
}

template <>
bool reply_result<bool>(const Json& reply, const std::string& method) {
    return checked_result(reply, method, "true or false",
                          [](const Json& value) { return value.is_boolean(); })
        .get<bool>();
}

// json_int decides what passes as a whole number before get converts it.
template <>
int reply_result<int>(const Json& reply, const std::string& method) {
    return checked_result(reply, method, "a whole number",
                          [](const Json& value) { return json_int(value).has_value(); })
        .get<int>();
}

template <>
std::string reply_result<std::string>(const Json& reply, const std::string& method) {
    return checked_result(reply, method, "text", [](const Json& value) { return value.is_string(); })
        .get<std::string>();
}

// Accepts every result, and a missing one comes back as JSON null instead of failing.
template <>
Json reply_result<Json>(const Json& reply, const std::string& method) {
    return checked_result(reply, method, "anything", [](const Json&) { return true; });
}

}  // namespace cantaro::score

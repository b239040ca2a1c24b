#pragma once

// Reading the engraving host's reply frames. A reply is the JSON text
// {"ok": true, "result": ...} or {"ok": false, "error": "..."}, the latter
// with "outgrown": true when the host's library needed more memory than it
// may have; the frame a host writes first, unasked, is
// {"ok": true, "result": {"version": "...", "pid": ...}}, "pid" optional.

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "score/host/engraving_toolkit.hpp"

namespace cantaro::score {

// A frame's text read as a reply. Text that is none (not JSON, nested deeper
// than every JSON reader allows, not an object with a true or false "ok") is
// a ChannelError, as a host that broke off would be; a reply that the host
// outgrew its memory is a ChannelOutgrown.
Json read_host_reply(std::string_view text);

// What a host's first frame announces: the library's version, and the
// host's own process when a launcher started it as a child of its own.
struct HostHello {
    std::string version;
    std::optional<pid_t> pid;
};

// A ChannelError when the frame announces no version, or a process that
// is no positive whole number.
HostHello read_host_hello(std::string_view text);

// The result of a call from its reply, as a T (bool, int, std::string or
// Json, which takes any result): a ToolkitError naming the call when the
// toolkit refused or failed it, an EngravingServiceError when the result is
// no T (a host that answers so is broken, whatever the score).
template <typename T>
T reply_result(const Json& reply, const std::string& method);
template <>
bool reply_result<bool>(const Json& reply, const std::string& method);
template <>
int reply_result<int>(const Json& reply, const std::string& method);
template <>
std::string reply_result<std::string>(const Json& reply, const std::string& method);
template <>
Json reply_result<Json>(const Json& reply, const std::string& method);

}  // namespace cantaro::score

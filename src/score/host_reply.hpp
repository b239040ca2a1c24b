#pragma once

// Reading the engraving host's reply frames. A reply is the JSON text
// {"ok": true, "result": ...} or {"ok": false, "error": "..."}; the frame a
// host writes first, unasked, is {"ok": true, "result": {"version": "..."}}.

#include <string>
#include <string_view>

#include "score/engraving_toolkit.hpp"

namespace cantaro::score {

// A frame's text read as a reply. Text that is none (not JSON, nested deeper
// than every JSON reader allows, not an object with a true or false "ok") is
// a ChannelError, as a host that broke off would be.
Json read_host_reply(std::string_view text);

// The version a host's first frame announces; a ChannelError when the frame
// announces none.
std::string read_host_hello(std::string_view text);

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

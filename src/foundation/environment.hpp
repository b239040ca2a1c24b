#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace cantaro {

// The variable's value when it is present, even when empty.
inline std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The variable's value when it is present and not empty.
inline std::optional<std::string> non_empty_environment(const char* name) {
    auto value = environment_variable(name);
    return value && !value->empty() ? value : std::nullopt;
}

}  // namespace cantaro

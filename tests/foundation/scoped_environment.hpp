/*
 * Changes environment variables of the process and puts the earlier values back on destruction.
 * Both set() and the destructor go through apply(), where a missing value means unset.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/temporary_directory.hpp"

namespace cantaro::test_support {

// Sets and unsets environment variables for one test; restores them afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }

    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a name records its value, so repeated changes still restore the
        // starting one.
        if (!saved_.contains(name)) {
            const char* current = std::getenv(name.c_str());
            // Copied at once, because a later setenv may invalidate the pointer. Null becomes
            // nullopt, so the destructor unsets the variable again.
            saved_[name] = current == nullptr ? std::nullopt : std::optional<std::string>(current);
        }
        apply(name, value);
    }
    void unset(const std::string& name) { set(name, std::nullopt); }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace cantaro::test_support

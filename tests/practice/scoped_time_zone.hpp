#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace cantaro::practice {

// Sets TZ for one test and makes the C library read it; restores both afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) {
        if (const char* current = std::getenv("TZ")) {
            saved_ = current;
        }
        use(zone);
    }
    ~ScopedTimeZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    void use(const std::string& zone) const {
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace cantaro::practice

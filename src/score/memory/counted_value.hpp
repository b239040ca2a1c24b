#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "score/memory/kept_bytes.hpp"

namespace cantaro::score {

// An optional value that adds what it takes (see kept_bytes) to a count it
// shares with counted maps (see CountedMap), and takes it off when it goes.
// The value is never changed once set, so it takes off what it added.
template <typename Value>
class CountedValue {
public:
    explicit CountedValue(std::size_t& count) : count_(&count) {}
    CountedValue(const CountedValue&) = delete;
    CountedValue& operator=(const CountedValue&) = delete;
    ~CountedValue() { reset(); }

    explicit operator bool() const { return value_.has_value(); }
    const Value& operator*() const { return *value_; }
    const Value* operator->() const { return &*value_; }

    template <typename... Arguments>
    const Value& emplace(Arguments&&... arguments) {
        reset();
        const Value& value = value_.emplace(std::forward<Arguments>(arguments)...);
        *count_ += kept_bytes(value);
        return value;
    }
    void reset() {
        if (value_) {
            *count_ -= kept_bytes(*value_);
            value_.reset();
        }
    }

private:
    std::optional<Value> value_;
    std::size_t* count_;
};

}  // namespace cantaro::score

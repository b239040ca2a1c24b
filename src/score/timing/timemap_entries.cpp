/*
 * Reads single values out of the toolkit's timing answers. Ids are lenient, with missing or
 * mistyped ones giving nothing, while a timestamp that cannot be used throws, as no time could
 * stand in for it.
 */
#include "score/timing/timemap_entries.hpp"

#include <cmath>

namespace cantaro::score {
namespace {

constexpr std::string_view REPEAT_PASS_MARK = "-rend";
// 2^63: every truncated timestamp below it in magnitude fits an int64.
constexpr double TIMESTAMP_LIMIT = 9223372036854775808.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Steps back over the trailing digits and cuts the mark just before them: "n12-rend2" gives "n12".
// Without digits after the mark, or without the mark, the id is returned whole, so "n12" keeps its
// number.
std::string engraved_id(std::string_view element_id) {
    std::size_t digits_start = element_id.size();
    while (digits_start > 0 && is_digit(element_id[digits_start - 1])) {
        --digits_start;
    }
    const bool has_digits = digits_start < element_id.size();
    const std::string_view head = element_id.substr(0, digits_start);
    if (has_digits && head.ends_with(REPEAT_PASS_MARK)) {
        return std::string(head.substr(0, head.size() - REPEAT_PASS_MARK.size()));
    }
    return std::string(element_id);
}

std::optional<std::string> measure_on_id(const Json& entry) {
    const auto found = entry.find("measureOn");
    if (found == entry.end()) {
        return std::nullopt;
    }
    const Json* value = &*found;
    if (value->is_array()) {
        if (value->empty()) {
            return std::nullopt;
        }
        value = &value->front();
    }
    return value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

std::vector<std::string> listed_ids(const Json& object, const char* key) {
    std::vector<std::string> ids;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        return ids;
    }
    // Items that are not text are skipped, so a position in the result may differ from the one in
    // the list.
    for (const Json& item : *found) {
        if (item.is_string()) {
            ids.push_back(item.get<std::string>());
        }
    }
    return ids;
}

std::int64_t truncated_timestamp(const Json& entry) {
    const auto found = entry.find("tstamp");
    if (found == entry.end() || !found->is_number()) {
        throw ToolkitError("The timemap holds an entry without a timestamp in milliseconds.");
    }
    const double tstamp = std::trunc(found->get<double>());
    // The negated comparison also catches NaN, which compares false with everything. The check
    // must come before the cast, which is undefined for values outside the integer's range.
    if (!(std::fabs(tstamp) < TIMESTAMP_LIMIT)) {
        throw ToolkitError("The timemap holds a timestamp that is not a finite number of milliseconds.");
    }
    return static_cast<std::int64_t>(tstamp);
}

}  // namespace cantaro::score

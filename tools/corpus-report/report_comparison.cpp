#include "report_comparison.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>

namespace cantaro::corpus {
namespace {

// A member of an object, null when it has none (or is no object).
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) {
        return none;
    }
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

bool same_value(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        return std::abs(a.get<double>() - b.get<double>()) <= SAME_TIME_MILLISECONDS;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_value(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

std::string outcome(const Json& side) {
    if (side.is_null()) {
        return "not reported";
    }
    return side.contains("error") ? "refused: " + member(side, "error").get<std::string>() : "opened";
}

// Rows grouped by the value in one column, in order.
std::map<int, Json> rows_by(const Json& rows, std::size_t column) {
    std::map<int, Json> grouped;
    for (const Json& row : rows) {
        Json& group = grouped[row[column].get<int>()];
        if (group.is_null()) {
            group = Json::array();
        }
        group.push_back(row);
    }
    return grouped;
}

// The keys whose groups differ, either side missing counting as a difference.
std::set<int> differing_groups(const std::map<int, Json>& base, const std::map<int, Json>& changed) {
    std::set<int> keys;
    for (const auto& [key, rows] : base) {
        const auto other = changed.find(key);
        if (other == changed.end() || !same_value(rows, other->second)) {
            keys.insert(key);
        }
    }
    for (const auto& [key, rows] : changed) {
        if (!base.contains(key)) {
            keys.insert(key);
        }
    }
    return keys;
}

// "12 (m. 11)" for performed measure 12 printed as 11.
std::string performed_label(int index, const Json& lesson) {
    for (const Json& measure : member(lesson, "measures")) {
        if (measure[0].get<int>() == index) {
            return std::to_string(index) + " (m. " + std::to_string(measure[2].get<int>()) + ")";
        }
    }
    return std::to_string(index);
}

std::string written_label(int index, const Json& engraving) {
    const Json& numbers = member(engraving, "measure_numbers");
    const std::size_t at = static_cast<std::size_t>(index);
    return at < numbers.size() ? "m. " + numbers[at].get<std::string>() : "written " + std::to_string(index);
}

template <typename Label>
std::string listed(const std::set<int>& keys, Label label) {
    std::string text;
    for (const int key : keys) {
        text += (text.empty() ? "" : ", ") + label(key);
    }
    return text;
}

// The written measures that rows of measure first name.
std::set<int> listed_measures_of(const Json& rows) {
    std::set<int> measures;
    for (const Json& row : rows) {
        measures.insert(row[0].get<int>());
    }
    return measures;
}

// The written measures a list of the engraving's names.
std::set<int> listed_measures(const Json& engraving, const char* list) {
    return listed_measures_of(engraving.value(list, Json::array()));
}

std::set<int> difference(const std::set<int>& from, const std::set<int>& without) {
    std::set<int> kept;
    for (const int key : from) {
        if (!without.contains(key)) {
            kept.insert(key);
        }
    }
    return kept;
}

// "what: 3 -> 1 (now also: m. 5; no longer: m. 7, m. 9)": how a count
// changed, with the measures it is found in only after and only before.
template <typename Label>
std::string moved_measures(const std::string& what, std::size_t before_count, std::size_t after_count,
                           const std::set<int>& before, const std::set<int>& after, Label label) {
    return what + ": " + std::to_string(before_count) + " -> " + std::to_string(after_count) +
           " (now also: " + listed(difference(after, before), label) +
           "; no longer: " + listed(difference(before, after), label) + ")";
}

// The lists of the written section that compare_reports follows, as it names them.
constexpr std::array<std::pair<const char*, const char*>, 4> WRITTEN_LISTS = {{
    {"unexplained", "written notes unplayed without a reason"},
    {"graces_out_of_order", "grace notes out of order"},
    {"split_grace_chords", "split grace chords"},
    {"parts_apart", "measure starts with parts apart"},
}};

// The sum of the counts of a list's rows of measure, printed number and count.
std::size_t counted(const Json& rows) {
    std::size_t total = 0;
    for (const Json& row : rows) {
        total += row[2].get<std::size_t>();
    }
    return total;
}

// "tie 2 -> 3, unexplained 1 -> 0": the counts of unplayed notes by reason
// that differ.
std::string reason_changes(const Json& before, const Json& after) {
    std::string text;
    for (const auto& [reason, count] : after.items()) {
        const Json& was = member(before, reason.c_str());
        if (was != count) {
            text += (text.empty() ? "" : ", ") + reason + " " + (was.is_null() ? "-" : was.dump()) + " -> " + count.dump();
        }
    }
    return text;
}

// The printed number of each written measure rows of measure and number name.
std::map<int, std::string> printed_numbers(const Json& before, const Json& after) {
    std::map<int, std::string> printed;
    for (const Json* rows : {&before, &after}) {
        for (const Json& row : *rows) {
            printed[row[0].get<int>()] = row[1].get<std::string>();
        }
    }
    return printed;
}

// The unplayed notes by reason where they differ, and each list of the
// written section whose measures or counts differ.
void add_written_differences(const Json& base, const Json& changed, std::vector<std::string>& lines) {
    if (base.is_null() || changed.is_null()) {
        return;
    }
    if (member(base, "unplayed") != member(changed, "unplayed")) {
        lines.push_back("unplayed written notes by reason: " +
                        reason_changes(member(base, "unplayed"), member(changed, "unplayed")));
    }
    for (const auto& [list, text] : WRITTEN_LISTS) {
        const Json& before = member(base, list);
        const Json& after = member(changed, list);
        if (!same_value(before, after)) {
            const std::map<int, std::string> printed = printed_numbers(before, after);
            lines.push_back(moved_measures(text, counted(before), counted(after), listed_measures_of(before),
                                           listed_measures_of(after),
                                           [&](int key) { return "m. " + printed.at(key); }));
        }
    }
}

// The written measure of every engraved note, grouped by that measure.
std::map<int, Json> engraved_by_measure(const Json& engraving) {
    return rows_by(member(engraving, "notes"), 1);
}

std::string share_text(const Json& cursor) {
    if (cursor.is_null()) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", member(cursor, "share").get<double>() * 100.0);
    return text;
}

// The lines of one piece's differences; none when nothing differs.
// The pages whose notes, rests or staves differ, as "page: before -> after"
// in that order; the page counts where they differ.
std::string page_differences(const Json& base, const Json& changed) {
    if (base.is_null() || changed.is_null()) {
        return "";
    }
    std::string text;
    if (base.size() != changed.size()) {
        text = std::to_string(base.size()) + " -> " + std::to_string(changed.size()) + " pages";
    }
    for (std::size_t page = 0; page < std::min(base.size(), changed.size()); ++page) {
        if (base[page] != changed[page]) {
            text += (text.empty() ? "" : "; ") + std::string("page ") + std::to_string(page + 1) + " " +
                    base[page].dump() + " -> " + changed[page].dump();
        }
    }
    return text;
}

// "elements refused by the Qt SVG renderer: 0 -> 3" where the counts differ;
// a report made before they were counted counts none.
std::string refusal_difference(const Json& base, const Json& changed) {
    const long before = base.value("qt_svg_refusals", 0L);
    const long after = changed.value("qt_svg_refusals", 0L);
    if (before == after) {
        return "";
    }
    return "elements refused by the Qt SVG renderer: " + std::to_string(before) + " -> " + std::to_string(after);
}

// A window size's notes under two seconds of look-ahead, as the share of
// those counted gives them.
std::size_t late_notes(const Json& figures) {
    return static_cast<std::size_t>(
        std::lround(figures.value("under_two_seconds", 0.0) * figures.value("counted", 0.0)));
}

std::set<int> measures_of(const Json& figures, const char* key) {
    std::set<int> measures;
    for (const Json& measure : figures.value(key, Json::array())) {
        measures.insert(measure.get<int>());
    }
    return measures;
}


// "what: 3 -> 2 (now also: m. 9; no longer: m. 7)" where a count of notes or
// the measures listed under `measures` moved; a base made before those were
// listed differs by its count alone.
void add_moved_notes(const std::string& what, std::size_t before_count, std::size_t after_count,
                     const Json& before, const Json& after, const char* measures,
                     std::vector<std::string>& lines) {
    if (!before.contains(measures)) {
        if (before_count != after_count) {
            lines.push_back(what + ": " + std::to_string(before_count) + " -> " + std::to_string(after_count));
        }
        return;
    }
    const std::set<int> was = measures_of(before, measures);
    const std::set<int> now = measures_of(after, measures);
    if (before_count != after_count || was != now) {
        lines.push_back(moved_measures(what, before_count, after_count, was, now,
                                       [](int measure) { return "m. " + std::to_string(measure); }));
    }
}

// Per window size, how the notes seen late and those never in view moved,
// with their measures, and the cursor's steps back.
void add_view_differences(const Json& base, const Json& changed, std::vector<std::string>& lines) {
    if (!base.is_object() || !changed.is_object()) {
        return;
    }
    for (const auto& [size, after] : changed.items()) {
        const Json& before = member(base, size.c_str());
        if (!before.is_object()) {
            continue;
        }
        add_moved_notes(size + " notes under two seconds of look-ahead", late_notes(before), late_notes(after),
                        before, after, "under_two_seconds_measures", lines);
        add_moved_notes(size + " notes not in view as they sound", before.value("not_in_view", 0UL),
                        after.value("not_in_view", 0UL), before, after, "not_in_view_measures", lines);
        if (before.value("steps_back", 0L) != after.value("steps_back", 0L)) {
            lines.push_back(size + " steps_back: " + std::to_string(before.value("steps_back", 0L)) + " -> " +
                            std::to_string(after.value("steps_back", 0L)));
        }
    }
}

std::vector<std::string> piece_differences(const Json& base, const Json& changed) {
    std::vector<std::string> lines;
    for (const char* side : {"lesson", "engraving"}) {
        if (outcome(member(base, side)) != outcome(member(changed, side))) {
            lines.push_back(std::string(side) + ": " + outcome(member(base, side)) + " -> " +
                            outcome(member(changed, side)));
        }
    }
    const Json& lesson = member(changed, "lesson");
    if (outcome(member(base, "lesson")) == "opened" && outcome(lesson) == "opened") {
        if (!same_value(member(member(base, "lesson"), "measures"), member(lesson, "measures"))) {
            lines.push_back("lesson measure spans differ");
        }
        const auto moved = differing_groups(rows_by(member(member(base, "lesson"), "notes"), 0),
                                            rows_by(member(lesson, "notes"), 0));
        if (!moved.empty()) {
            lines.push_back("lesson notes differ in performed measures " +
                            listed(moved, [&](int key) { return performed_label(key, lesson); }));
        }
    }
    const Json& engraving = member(changed, "engraving");
    if (outcome(member(base, "engraving")) == "opened" && outcome(engraving) == "opened") {
        const auto moved =
            differing_groups(engraved_by_measure(member(base, "engraving")), engraved_by_measure(engraving));
        if (!moved.empty()) {
            lines.push_back("engraved onsets differ in " +
                            listed(moved, [&](int key) { return written_label(key, engraving); }));
        }
        if (!same_value(member(member(base, "engraving"), "measures"), member(engraving, "measures"))) {
            lines.push_back("the timemap's measure order differs");
        }
        if (const std::string pages = page_differences(member(member(base, "engraving"), "pages"),
                                                       member(engraving, "pages"));
            !pages.empty()) {
            lines.push_back("pages differ: " + pages);
        }
        if (const std::string refused = refusal_difference(member(base, "engraving"), engraving); !refused.empty()) {
            lines.push_back(refused);
        }
        const auto label = [&](int key) { return written_label(key, engraving); };
        for (const auto& [list, text] : {std::pair{"rewritten", "measures rewritten for the library"},
                                         {"misplaced", "measures engraved elsewhere than written"}}) {
            const auto before = listed_measures(member(base, "engraving"), list);
            const auto after = listed_measures(engraving, list);
            if (before != after) {
                lines.push_back(moved_measures(text, before.size(), after.size(), before, after, label));
            }
        }
    }
    add_written_differences(member(base, "written"), member(changed, "written"), lines);
    add_view_differences(member(base, "view"), member(changed, "view"), lines);
    if (!lines.empty() || share_text(member(base, "cursor")) != share_text(member(changed, "cursor"))) {
        lines.push_back("cursor off: " + share_text(member(base, "cursor")) + " -> " +
                        share_text(member(changed, "cursor")));
    }
    return lines;
}

}  // namespace

int compare_reports(const std::vector<Json>& base, const std::vector<Json>& changed, std::ostream& out) {
    std::map<std::string, const Json*> base_pieces;
    for (const Json& piece : base) {
        base_pieces[member(piece, "piece").get<std::string>()] = &piece;
    }
    int differing = 0;
    for (const Json& piece : changed) {
        const std::string name = member(piece, "piece").get<std::string>();
        const auto found = base_pieces.find(name);
        const std::vector<std::string> lines = found == base_pieces.end()
                                                   ? std::vector<std::string>{"only in the changed report"}
                                                   : piece_differences(*found->second, piece);
        if (lines.empty()) {
            continue;
        }
        ++differing;
        out << name << '\n';
        for (const std::string& line : lines) {
            out << "  " << line << '\n';
        }
    }
    out << differing << " of " << changed.size() << " pieces differ\n";
    return differing;
}

}  // namespace cantaro::corpus

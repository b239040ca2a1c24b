/*
 * Adds up the JSON reports of single scores and writes the totals as text. One loop over the
 * reports fills plain counters from the lesson, engraving and cursor sections, and hands each
 * written section to a WrittenTotals, which keeps its own sums. Output starts only after the loop:
 * the line of scores, the line of written notes, then the lines of summarise_views. An absent
 * section adds nothing, nor does a lesson or engraving that holds an error.
 */
#include "report_summary.hpp"

#include <array>
#include <string>

#include "view_report.hpp"

namespace cantaro::corpus {
namespace {

// Sums a count over the rows of measure, number and count of a list.
long row_counts(const Json& rows) {
    long total = 0;
    for (const Json& row : rows) {
        total += row[2].get<long>();
    }
    return total;
}

// What the written sections of the reports sum to: notes, those unplayed by
// reason, and each count of a list with the pieces it is found in.
class WrittenTotals {
public:
    void add(const Json& written) {
        notes_ += written.value("notes", 0L);
        const Json unplayed = written.value("unplayed", Json::object());
        for (const auto& [reason, count] : unplayed.items()) {
            // A reason met for the first time starts from 0. The ordered JSON object keeps
            // insertion order, so reasons print in the order they were first met.
            unplayed_[reason] = unplayed_.value(reason, 0L) + count.get<long>();
        }
        for (auto& [list, label, count, pieces] : lists_) {
            const long found = row_counts(written.value(list, Json::array()));
            count += found;
            // Adds one at most, however many were found: sums of 3, 0 and 2 over three reports
            // give 5 in 2 pieces.
            pieces += found > 0;
        }
    }

    void write(std::ostream& out) const {
        // Summed from the reasons themselves, so the total agrees with the list in brackets after
        // it.
        long unplayed = 0;
        std::string reasons;
        for (const auto& [reason, count] : unplayed_.items()) {
            unplayed += count.get<long>();
            reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string(count.get<long>());
        }
        out << "written notes " << notes_ << ", unplayed " << unplayed << " (" << reasons << ")";
        for (const auto& [list, label, count, pieces] : lists_) {
            out << "; " << label << " " << count << " in " << pieces << " pieces";
        }
        out << '\n';
    }

private:
    struct Listed {
        const char* list;
        const char* label;
        long count = 0;
        int pieces = 0;
    };

    long notes_ = 0;
    Json unplayed_ = Json::object();
    // The first text is the key looked up in the written section, the second is what is printed.
    // The array size must match the rows, since a spare entry would have a null key.
    std::array<Listed, 4> lists_{{{"unexplained", "unplayed without a reason"},
                                  {"graces_out_of_order", "grace notes out of order"},
                                  {"split_grace_chords", "split grace chords"},
                                  {"parts_apart", "measure starts with parts apart"}}};
};

}  // namespace

void summarise(const std::vector<Json>& reports, std::ostream& out) {
    int lessons = 0;
    int engravings = 0;
    int unengraved = 0;
    long unengraved_notes = 0;
    long checked = 0;
    long off = 0;
    long off_with_others = 0;
    int notable = 0;
    int large = 0;
    std::size_t misplaced = 0;
    std::size_t rewritten = 0;
    long refusals = 0;
    int refusing = 0;
    WrittenTotals written;
    for (const Json& report : reports) {
        lessons += report.contains("lesson") && !report["lesson"].contains("error");
        if (report.contains("engraving") && !report["engraving"].contains("error")) {
            ++engravings;
            misplaced += report["engraving"]["misplaced"].size();
            rewritten += report["engraving"].value("rewritten", Json::array()).size();
            const long refused = report["engraving"].value("qt_svg_refusals", 0L);
            refusals += refused;
            refusing += refused > 0;
        }
        // Outside the engraving check because report_score also gives a cursor section to a lesson
        // whose engraving failed.
        if (const auto cursor = report.find("cursor"); cursor != report.end()) {
            checked += (*cursor)["checked"].get<long>();
            off += (*cursor)["off"].get<long>();
            off_with_others += cursor->value("off_with_others", 0L);
            // A share of 0.30 counts as both notable and large; exactly 0.05 counts as neither.
            notable += (*cursor)["share"].get<double>() > NOTABLE_SHARE;
            large += (*cursor)["share"].get<double>() > LARGE_SHARE;
            if (!cursor->value("engraved", true)) {
                ++unengraved;
                // These notes are already in off, so this is a part of that sum and not an
                // addition to it.
                unengraved_notes += (*cursor)["off"].get<long>();
            }
        }
        if (const auto section = report.find("written"); section != report.end()) {
            written.add(*section);
        }
    }
    // With no notes checked the percentage is 0 instead of a division by zero; 30 off of 1200
    // gives 2.5.
    out << reports.size() << " scores: " << lessons << " lessons, " << engravings
        << " engravings; cursor off " << off << " of " << checked << " notes ("
        << (checked > 0 ? 100.0 * static_cast<double>(off) / static_cast<double>(checked) : 0.0) << " %; "
        << off_with_others << " of them starting with a note the cursor stands on";
    if (unengraved > 0) {
        out << "; " << unengraved_notes << " of " << unengraved << " lessons without an engraving";
    }
    // The 5 % and 25 % are fixed text and must change together with NOTABLE_SHARE and LARGE_SHARE.
    out << "), " << notable << " pieces above 5 %, " << large << " above 25 %; " << misplaced
        << " measures engraved elsewhere than written, " << rewritten << " rewritten for the library; "
        << refusals << " elements refused by the Qt SVG renderer in " << refusing << " pieces\n";
    written.write(out);
    summarise_views(reports, out);
}

}  // namespace cantaro::corpus

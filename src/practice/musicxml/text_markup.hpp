#pragma once

// Some exporters write a text's style and symbols into the text itself, as
// markup of their own (escaped in the MusicXML file), where the element's
// attributes would say it: "<i>languendo</i>" means "languendo" in italic,
// "<sym>dynamicPiano</sym> leggiero" means "p leggiero". The tags are
// "<i>", "<b>", "<u>", "<s>", "<sub>", "<sup>" and "<sym>", each with its
// closing tag, and "<font …>" with its attributes (closed or not). One
// reading of it serves the lesson and the page: the lesson reads the text
// as it reads, the page draws it so, in its styles.

#include <string>
#include <string_view>
#include <vector>

namespace cantaro::practice::musicxml {

// A stretch of a text in one style.
struct StyledRun {
    std::string text;
    bool italic = false;
    bool bold = false;

    bool operator==(const StyledRun&) const = default;
};

// Whether the text holds a tag of the markup.
bool holds_markup(std::string_view text);

// The text as it reads, split where its style changes. Every tag is taken
// out wherever it stands: nested, overlapping, never closed or never
// opened. Italic and bold hold from each tag that opens them to the tag
// that closes it, or to the text's end; a symbol reads as its letters (a
// dynamic: "dynamicSforzato" is "sfz") or its name ("To <sym>coda</sym>" is
// "To coda"), and a symbol never closed as what follows its tag. Empty
// stretches are left out. Text that only looks like a tag ("a < b",
// "<I>") stays as written. Linear in the text's length.
std::vector<StyledRun> styled_runs(std::string_view text);

// The text as it reads, without its markup.
std::string markup_reading(std::string_view text);

}  // namespace cantaro::practice::musicxml

#pragma once

// Some exporters write a text's style into the text itself as markup of
// their own, "<i>…</i>" and "<b>…</b>" (escaped in the MusicXML file), where
// the element's font-style and font-weight would say it: "<i>languendo</i>"
// means "languendo" in italic.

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

// Whether the text holds style markup: an opening tag with its closing tag after it.
bool holds_style_markup(std::string_view text);

// The text split where its style changes, the tags of the markup taken out
// and empty stretches left out. A tag that no tag of its kind closes (or
// opens) stays as written, as text.
std::vector<StyledRun> styled_runs(std::string_view text);

// The text as it reads, without its style markup.
std::string without_style_markup(std::string_view text);

}  // namespace cantaro::practice::musicxml

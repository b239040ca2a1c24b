/*
 * Splits a text with inline italic and bold tags into runs of a single style. Tags are found and
 * matched first, and only matched pairs affect the style; the rest stay in the text as ordinary
 * characters. The other two functions rest on the same matching, so all three agree on what counts
 * as markup.
 */
#include "practice/musicxml/style_markup.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace cantaro::practice::musicxml {
namespace {

// The values serve as indices into the per-style array in paired_tags, so they must run from 0 and
// stay below the size of STYLE_TAGS.
enum class Style { italic, bold };

struct StyleTags {
    Style style;
    std::string_view open;
    std::string_view close;
};

constexpr std::array<StyleTags, 2> STYLE_TAGS{{{Style::italic, "<i>", "</i>"}, {Style::bold, "<b>", "</b>"}}};

// A tag of the markup where it stands in the text.
struct Tag {
    std::size_t at = 0;
    std::size_t length = 0;
    Style style = Style::italic;
    bool opens = false;
};

// `at` must not lie past the end of the text, or substr throws. Near the end substr returns a
// shorter piece, which matches no tag. Case counts, so "<I>" is plain text.
std::optional<Tag> tag_at(std::string_view text, std::size_t at) {
    for (const StyleTags& tags : STYLE_TAGS) {
        for (const bool opens : {true, false}) {
            const std::string_view tag = opens ? tags.open : tags.close;
            if (text.substr(at, tag.size()) == tag) {
                return Tag{at, tag.size(), tags.style, opens};
            }
        }
    }
    return std::nullopt;
}

// The tags that pair up, in text order: each closing tag with the latest
// opening tag of its kind not yet closed.
std::vector<Tag> paired_tags(std::string_view text) {
    std::vector<Tag> tags;
    std::vector<bool> paired;
    // Per style, the indices into `tags` of its opening tags not yet closed.
    std::array<std::vector<std::size_t>, STYLE_TAGS.size()> open;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::optional<Tag> tag = tag_at(text, at);
        if (!tag) {
            continue;
        }
        tags.push_back(*tag);
        paired.push_back(false);
        // Each style has its own stack, so pairs of different styles may overlap: in
        // "<i>a<b>b</i>c</b>" all four tags pair up.
        std::vector<std::size_t>& unclosed = open[static_cast<std::size_t>(tag->style)];
        if (tag->opens) {
            unclosed.push_back(tags.size() - 1);
        } else if (!unclosed.empty()) {
            // Closing the latest opening tag means that in "<i><i>x</i>" the second tag pairs and
            // the first stays as text.
            paired[unclosed.back()] = true;
            paired.back() = true;
            unclosed.pop_back();
        }
    }
    std::vector<Tag> kept;
    for (std::size_t index = 0; index < tags.size(); ++index) {
        if (paired[index]) {
            kept.push_back(tags[index]);
        }
    }
    return kept;
}

}  // namespace

bool holds_style_markup(std::string_view text) { return !paired_tags(text).empty(); }

std::vector<StyledRun> styled_runs(std::string_view text) {
    std::vector<StyledRun> runs;
    // Depths rather than flags, because tags of one style can nest: in "<i>a<i>b</i>c</i>" the "c"
    // is still italic. Only paired tags are counted, so neither depth falls below zero.
    int italic = 0;
    int bold = 0;
    std::size_t from = 0;
    const auto add_run = [&](std::size_t to) {
        if (to <= from) {
            return;
        }
        const std::string_view stretch = text.substr(from, to - from);
        // A tag pair that changes nothing, such as a nested one of the same style, must not split
        // the text, so neighbours of equal style are joined.
        if (!runs.empty() && runs.back().italic == (italic > 0) && runs.back().bold == (bold > 0)) {
            runs.back().text += stretch;
        } else {
            runs.push_back({std::string(stretch), italic > 0, bold > 0});
        }
    };
    for (const Tag& tag : paired_tags(text)) {
        // The text before the tag belongs to the old style, so it is added before the depth
        // changes. In "a<i>b</i>", "a" is added as plain at position 1, then "b" as italic at
        // position 5.
        add_run(tag.at);
        int& depth = tag.style == Style::italic ? italic : bold;
        depth += tag.opens ? 1 : -1;
        from = tag.at + tag.length;
    }
    // Adds what follows the last tag, or the whole text when no tags pair up.
    add_run(text.size());
    return runs;
}

std::string without_style_markup(std::string_view text) {
    std::string result;
    for (const StyledRun& run : styled_runs(text)) {
        result += run.text;
    }
    return result;
}

}  // namespace cantaro::practice::musicxml

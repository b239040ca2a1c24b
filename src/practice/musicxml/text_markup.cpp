/*
 * Turns a text with inline tags into runs of italic, bold or plain text. The walk goes from one
 * '<' to the next; a reader decides whether a tag begins there, and a writer gets first the
 * stretch before the tag and then the tag. That order matters, because a stretch takes the style
 * in force when it is added. A '<' that begins no tag is passed over and stays in the next stretch
 * written. The reader must be asked about ascending places only, as its searches never go back.
 */
#include "practice/musicxml/text_markup.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace cantaro::practice::musicxml {
namespace {

enum class TagKind { italic, bold, symbol, unstyled };

// The whole run of lower-case letters after the '<' is compared, so "sub" is not taken for "s"
// whatever the order of the entries.
constexpr std::array<std::pair<std::string_view, TagKind>, 8> TAG_NAMES{{
    {"i", TagKind::italic},
    {"b", TagKind::bold},
    {"sym", TagKind::symbol},
    {"u", TagKind::unstyled},
    {"s", TagKind::unstyled},
    {"sub", TagKind::unstyled},
    {"sup", TagKind::unstyled},
    {"font", TagKind::unstyled},
}};

// The SMuFL dynamics, by their glyph names, and the letters they show.
constexpr std::array<std::pair<std::string_view, std::string_view>, 37> DYNAMIC_LETTERS{{
    {"dynamicPiano", "p"},
    {"dynamicMezzo", "m"},
    {"dynamicForte", "f"},
    {"dynamicRinforzando", "r"},
    {"dynamicSforzando", "s"},
    {"dynamicZ", "z"},
    {"dynamicNiente", "n"},
    {"dynamicPPPPPP", "pppppp"},
    {"dynamicPPPPP", "ppppp"},
    {"dynamicPPPP", "pppp"},
    {"dynamicPPP", "ppp"},
    {"dynamicPP", "pp"},
    {"dynamicMP", "mp"},
    {"dynamicMF", "mf"},
    {"dynamicPF", "pf"},
    {"dynamicFF", "ff"},
    {"dynamicFFF", "fff"},
    {"dynamicFFFF", "ffff"},
    {"dynamicFFFFF", "fffff"},
    {"dynamicFFFFFF", "ffffff"},
    {"dynamicFortePiano", "fp"},
    {"dynamicForzando", "fz"},
    {"dynamicSforzando1", "sf"},
    {"dynamicSforzandoPiano", "sfp"},
    {"dynamicSforzandoPianissimo", "sfpp"},
    {"dynamicSforzato", "sfz"},
    {"dynamicSforzatoPiano", "sfzp"},
    {"dynamicSforzatoFF", "sffz"},
    {"dynamicRinforzando1", "rf"},
    {"dynamicRinforzando2", "rfz"},
    {"dynamicPianoSmall", "p"},
    {"dynamicMezzoSmall", "m"},
    {"dynamicForteSmall", "f"},
    {"dynamicRinforzandoSmall", "r"},
    {"dynamicSforzandoSmall", "s"},
    {"dynamicZSmall", "z"},
    {"dynamicNienteSmall", "n"},
}};

std::string_view symbol_reading(std::string_view name) {
    const auto found = std::find_if(DYNAMIC_LETTERS.begin(), DYNAMIC_LETTERS.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    return found == DYNAMIC_LETTERS.end() ? name : found->second;
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// A tag of the markup where it stands in the text.
struct Tag {
    TagKind kind = TagKind::unstyled;
    bool closes = false;
    // A tag closed in itself ("<font size="12"/>") opens nothing.
    bool empty = false;
    std::size_t length = 0;
};

// Where a character next stands at or after a place; the places asked
// about only grow, so the text is searched once for all of them.
class NextOf {
public:
    explicit NextOf(char character) : character_(character) {}

    // Searches again only once `from` has passed the place last found: with a '>' at 9, asking
    // from 3 and then from 7 costs one search. When none is left, the stored npos is below no
    // place, so the text is not searched again.
    std::size_t find(std::string_view text, std::size_t from) {
        if (!known_ || at_ < from) {
            at_ = text.find(character_, from);
            known_ = true;
        }
        return at_;
    }

private:
    char character_;
    std::size_t at_ = 0;
    bool known_ = false;
};

// The tags of a text, found in one pass.
class TagReader {
public:
    explicit TagReader(std::string_view text) : text_(text) {}

    // The tag that begins at `at` (a '<'), if one does.
    std::optional<Tag> tag_at(std::size_t at) {
        Tag tag;
        std::size_t end = at + 1;
        tag.closes = end < text_.size() && text_[end] == '/';
        end += tag.closes ? 1 : 0;
        const std::size_t name_start = end;
        while (end < text_.size() && is_lower_letter(text_[end])) {
            ++end;
        }
        const std::string_view name = text_.substr(name_start, end - name_start);
        const auto known = std::find_if(TAG_NAMES.begin(), TAG_NAMES.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        // A name that runs to the text's end is no tag, and this also keeps the reads of
        // text_[end] below in bounds.
        if (known == TAG_NAMES.end() || end >= text_.size()) {
            return std::nullopt;
        }
        tag.kind = known->second;
        // Only an opening tag may hold attributes; a closing tag with a space after its name fails
        // the check for '>' below.
        if (text_[end] != '>' && !tag.closes && (text_[end] == ' ' || text_[end] == '/')) {
            // Attributes, up to a '>' with no '<' before it.
            const std::size_t close = greater_.find(text_, end);
            if (close == std::string_view::npos || less_.find(text_, end) < close) {
                return std::nullopt;
            }
            tag.empty = text_[close - 1] == '/';
            end = close;
        }
        if (text_[end] != '>') {
            return std::nullopt;
        }
        tag.length = end + 1 - at;
        return tag;
    }

private:
    std::string_view text_;
    NextOf greater_{'>'};
    NextOf less_{'<'};
};

// The runs of a text as its tags style it.
class RunWriter {
public:
    void write(std::string_view stretch) {
        // A tag inside a symbol cuts its name into several stretches, joined here so that the name
        // is looked up whole.
        if (in_symbol_) {
            symbol_ += stretch;
        } else {
            append(stretch);
        }
    }

    void apply(const Tag& tag) {
        if (tag.empty) {
            return;
        }
        if (tag.kind == TagKind::symbol) {
            tag.closes ? close_symbol() : open_symbol();
            return;
        }
        // Depths are counted so that nested tags of one kind work: after two italic openings, one
        // closing leaves the depth at 1 and the text still italic. A stray closing tag stops at 0
        // and cannot cancel a later opening.
        int* depth = tag.kind == TagKind::italic ? &italic_ : tag.kind == TagKind::bold ? &bold_ : nullptr;
        if (depth != nullptr) {
            *depth = tag.closes ? std::max(0, *depth - 1) : *depth + 1;
        }
    }

    // An unclosed symbol is added without a lookup, so "dynamicPiano" does not become "p". The
    // runs are moved out, which makes this the last call on a writer.
    std::vector<StyledRun> finish() {
        if (in_symbol_) {
            append(symbol_);
        }
        return std::move(runs_);
    }

private:
    void append(std::string_view stretch) {
        if (stretch.empty()) {
            return;
        }
        const bool italic = italic_ > 0;
        const bool bold = bold_ > 0;
        // Tags that change neither style do not split the text: "a" and "b" on either side of an
        // underline tag end up as one run, "ab".
        if (!runs_.empty() && runs_.back().italic == italic && runs_.back().bold == bold) {
            runs_.back().text += stretch;
        } else {
            runs_.push_back({std::string(stretch), italic, bold});
        }
    }

    // A symbol opened inside another leaves the other's name as it stands.
    void open_symbol() {
        if (in_symbol_) {
            append(symbol_);
        }
        symbol_.clear();
        in_symbol_ = true;
    }

    // The symbol takes the style in force at its closing tag, since its name is held back until
    // then. Without an open symbol the tag adds nothing.
    void close_symbol() {
        if (in_symbol_) {
            in_symbol_ = false;
            append(symbol_reading(symbol_));
        }
    }

    std::vector<StyledRun> runs_;
    int italic_ = 0;
    int bold_ = 0;
    bool in_symbol_ = false;
    std::string symbol_;
};

}  // namespace

// Stops at the first tag found; one without effect on the style, such as an underline, counts too.
bool holds_markup(std::string_view text) {
    TagReader tags(text);
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (tags.tag_at(at)) {
            return true;
        }
    }
    return false;
}

std::vector<StyledRun> styled_runs(std::string_view text) {
    TagReader tags(text);
    RunWriter runs;
    std::size_t from = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (const std::optional<Tag> tag = tags.tag_at(at)) {
            runs.write(text.substr(from, at - from));
            runs.apply(*tag);
            from = at + tag->length;
            // The loop searches on from at + 1, which is now the place right behind the tag: a
            // three-character tag at 0 gives from = 3 and at = 2.
            at = from - 1;
        }
    }
    runs.write(text.substr(from));
    return runs.finish();
}

std::string markup_reading(std::string_view text) {
    std::string reading;
    for (const StyledRun& run : styled_runs(text)) {
        reading += run.text;
    }
    return reading;
}

}  // namespace cantaro::practice::musicxml

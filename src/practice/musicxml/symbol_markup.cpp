/*
 * Replaces symbol tags in a text by the letters of the dynamic they name, so that
 * "<sym>dynamicForte</sym>" reads "f". The text is consumed from the left, one closing tag at a
 * time, and each is matched with the nearest opening tag before it. Text outside matched tags
 * passes through unchanged.
 */
#include "practice/musicxml/symbol_markup.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace cantaro::practice::musicxml {
namespace {

constexpr std::string_view SYMBOL_OPEN = "<sym>";
constexpr std::string_view SYMBOL_CLOSE = "</sym>";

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

// The name must match an entry exactly. One that isn't in the table comes back as it is, so an
// unknown symbol loses its tags but keeps its name in the text.
std::string_view spelled(std::string_view name) {
    const auto found = std::find_if(DYNAMIC_LETTERS.begin(), DYNAMIC_LETTERS.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    return found == DYNAMIC_LETTERS.end() ? name : found->second;
}

}  // namespace

// Looks for the opening tag alone; it doesn't ask whether a closing one follows.
bool holds_symbol_markup(std::string_view text) {
    return text.find(SYMBOL_OPEN) != std::string_view::npos;
}

std::string with_symbols_spelled(std::string_view text) {
    std::string result;
    // Enough for the whole result, as no replacement is longer than the tagged name it stands for.
    result.reserve(text.size());
    for (std::size_t close = text.find(SYMBOL_CLOSE); close != std::string_view::npos;
         close = text.find(SYMBOL_CLOSE)) {
        // Searching backwards finds the innermost opening tag: "<sym>a<sym>dynamicPiano</sym>"
        // gives "<sym>ap", with the earlier tag left as text.
        const std::size_t open = text.rfind(SYMBOL_OPEN, close);
        const std::size_t end = close + SYMBOL_CLOSE.size();
        if (open == std::string_view::npos) {
            result += text.substr(0, end);  // a closing tag alone
        } else {
            result += text.substr(0, open);
            result += spelled(text.substr(open + SYMBOL_OPEN.size(), close - open - SYMBOL_OPEN.size()));
        }
        // Dropping the part already handled moves the search on to the next closing tag and keeps
        // that tag from pairing with an opening one used before.
        text.remove_prefix(end);
    }
    // The rest holds no closing tag, so an opening tag in it stays as written.
    result += text;
    return result;
}

}  // namespace cantaro::practice::musicxml

#pragma once

// Some exporters write a SMuFL symbol into a score's text as markup of their
// own, "<sym>name</sym>" (escaped in the MusicXML file), meaning the glyph
// where it stands: "<sym>dynamicPiano</sym> leggiero" means "p leggiero".

#include <string>
#include <string_view>

namespace cantaro::practice::musicxml {

// Whether the text holds the start of a symbol's markup.
bool holds_symbol_markup(std::string_view text);

// The text as it reads: the markup of a dynamic becomes its letters
// ("dynamicSforzato" is "sfz"), that of any other symbol its name ("To
// <sym>coda</sym>" reads "To coda"). An opening tag without its closing tag
// stays as written, as does what stands before the last of several openings.
std::string with_symbols_spelled(std::string_view text);

}  // namespace cantaro::practice::musicxml

#pragma once

#include <QRawFont>
#include <QString>

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

class QGuiApplication;

namespace cantaro::shell {

// The interface's own fonts: "Inter" for text and the application default,
// "Noto Music" for symbols. No system font ever stands in for either.
inline constexpr std::string_view FONT_FAMILY = "Inter";
inline constexpr std::string_view SYMBOL_FONT_FAMILY = "Noto Music";
inline constexpr int FONT_PIXEL_SIZE = 12;
inline constexpr std::array<std::string_view, 2> FONT_FILES = {"inter/Inter-Variable.ttf",
                                                               "noto-music/NotoMusic-Regular.ttf"};
// BLACK CIRCLE, MULTIPLICATION SIGN, EIGHTH NOTE, EM DASH, E WITH ACUTE.
inline constexpr std::u32string_view REQUIRED_UI_GLYPHS = U"\u25CF\u00D7\u266A\u2014\u00E9";

// assets/fonts below the application root; nothing on disk is checked.
std::filesystem::path font_directory();

// The FONT_FILES below `directory`, "Inter" first.
std::vector<std::filesystem::path> bundled_font_paths(const std::filesystem::path& directory = font_directory());

// Registers both font files of `directory`, checks their families and that
// together they cover REQUIRED_UI_GLYPHS, then makes a 12-pixel "Inter" the
// application font. Returns FONT_FAMILY; throws ResourceError on any shortfall,
// leaving the application font as it was.
QString install_bundled_ui_font(QGuiApplication& app, const std::filesystem::path& directory = font_directory());

// Throws ResourceError naming, as "U+XXXX" in `glyphs` order, every
// character that none of the valid `fonts` supports.
void require_glyphs(const std::vector<QRawFont>& fonts, std::u32string_view glyphs);

}  // namespace cantaro::shell

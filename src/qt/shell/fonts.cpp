#include "qt/shell/fonts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "foundation/exceptions.hpp"
#include "foundation/paths.hpp"
#include "qt/bridge/catalog_text.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;

// The program does not start without its fonts; the learner reads why on the
// terminal, and what mends it: "Cantaro cannot start: a part of its
// installation is missing (the font <path>). Run its set-up again."
ResourceError installation_fault(std::string_view fault, const std::string& detail) {
    return ResourceError(fmt::format(
        "Cantaro cannot start: a part of its installation is {} ({}). Run its set-up again.", fault, detail));
}

bool is_existing_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Registers one file and adds the families it provides.
void register_font(const fs::path& path, std::set<std::string>& loaded_families) {
    if (!is_existing_file(path)) {
        throw installation_fault("missing", "the font " + path.string());
    }
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
    if (id < 0) {
        throw installation_fault("damaged", "the font " + path.string() + " cannot be loaded");
    }
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
        loaded_families.insert(family.toStdString());
    }
}

// std::set orders UTF-8 names byte by byte, which is code-point order.
void require_families(const std::set<std::string>& loaded_families) {
    for (const std::string_view family : {FONT_FAMILY, SYMBOL_FONT_FAMILY}) {
        if (!loaded_families.contains(std::string(family))) {
            const std::string available = loaded_families.empty() ? "none" : fmt::format("{}", fmt::join(loaded_families, ", "));
            throw installation_fault("damaged", "its fonts hold " + available + " instead of " +
                                                    std::string(FONT_FAMILY) + " and " +
                                                    std::string(SYMBOL_FONT_FAMILY));
        }
    }
}

QFont application_font() {
    QFont font(qt::text_of(FONT_FAMILY));
    font.setPixelSize(FONT_PIXEL_SIZE);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The files themselves, not whatever face the font database picks for their
// family names: a system copy or an earlier registration must not stand in.
std::vector<QRawFont> raw_fonts(const std::vector<fs::path>& paths) {
    std::vector<QRawFont> fonts;
    for (const fs::path& path : paths) {
        fonts.emplace_back(QString::fromStdString(path.string()), FONT_PIXEL_SIZE);
    }
    return fonts;
}

bool covered(const std::vector<QRawFont>& fonts, char32_t character) {
    return std::any_of(fonts.begin(), fonts.end(), [&](const QRawFont& font) {
        return font.isValid() && font.supportsCharacter(static_cast<uint>(character));
    });
}

}  // namespace

fs::path font_directory() {
    return application_root() / "assets" / "fonts";
}

std::vector<fs::path> bundled_font_paths(const fs::path& directory) {
    std::vector<fs::path> paths;
    for (const std::string_view file : FONT_FILES) {
        paths.push_back(directory / file);
    }
    return paths;
}

void require_glyphs(const std::vector<QRawFont>& fonts, std::u32string_view glyphs) {
    std::vector<std::string> missing;
    for (const char32_t character : glyphs) {
        if (!covered(fonts, character)) {
            missing.push_back(fmt::format("U+{:04X}", static_cast<std::uint32_t>(character)));
        }
    }
    if (!missing.empty()) {
        throw installation_fault("damaged",
                                 fmt::format("its fonts lack the characters {}", fmt::join(missing, " ")));
    }
}

QString install_bundled_ui_font(QGuiApplication& app, const fs::path& directory) {
    std::set<std::string> loaded_families;
    for (const fs::path& path : bundled_font_paths(directory)) {
        register_font(path, loaded_families);
    }
    require_families(loaded_families);
    require_glyphs(raw_fonts(bundled_font_paths(directory)), REQUIRED_UI_GLYPHS);
    app.setFont(application_font());
    return qt::text_of(FONT_FAMILY);
}

}  // namespace cantaro::shell

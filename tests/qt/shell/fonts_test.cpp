/*
 * Exercises the installation of the bundled interface fonts and the check that the fonts cover the
 * required characters. An installation case that should fail builds a temporary directory of
 * symlinks in the layout of FONT_FILES, runs install_bundled_ui_font through install_error, and
 * compares the text it gets back with one assembled by missing or damaged. The glyph cases leave
 * the font database aside and hand QRawFont objects straight to require_glyphs. Registered fonts
 * and the application font belong to the whole process, so the fixture restores them after each
 * test.
 */
#include "qt/shell/fonts.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <filesystem>
#include <string>

#include "foundation/exceptions.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryDirectory;

// The Debian files that set-up links into the application tree, and a font of another family.
const fs::path INTER = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
const fs::path NOTO_MUSIC = "/usr/share/fonts/truetype/noto/NotoMusic-Regular.ttf";
const fs::path OTHER_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A QGuiApplication must already exist when this is called, since instance() gives null until one
// is constructed.
QGuiApplication& application() { return *static_cast<QGuiApplication*>(QGuiApplication::instance()); }

QRawFont raw_font(const fs::path& file) {
    return QRawFont(QString::fromStdString(file.string()), FONT_PIXEL_SIZE);
}

// A font directory laid out as FONT_FILES, each entry linked to `inter` and `noto` when given.
class FontDirectory {
public:
    // An empty path leaves that entry out, so a test can make exactly one font missing or put
    // something else in its place.
    FontDirectory(const fs::path& inter, const fs::path& noto) {
        place(FONT_FILES[0], inter);
        place(FONT_FILES[1], noto);
    }
    const fs::path& path() const { return directory_.path(); }
    fs::path file(std::size_t index) const { return directory_.path() / FONT_FILES[index]; }

private:
    void place(std::string_view relative, const fs::path& source) {
        const fs::path target = directory_.path() / relative;
        // Runs even for an empty source: create_symlink makes no parent directories, and a test
        // that later puts a directory at the entry creates just that one level.
        fs::create_directories(target.parent_path());
        if (!source.empty()) {
            fs::create_symlink(source, target);
        }
    }

    TemporaryDirectory directory_;
};

// What the learner reads on the terminal when the program cannot start for its fonts.
std::string damaged(const std::string& detail) {
    return "Cantaro cannot start: a part of its installation is damaged (" + detail +
           "). Run its set-up again.";
}
std::string missing(const fs::path& font) {
    return "Cantaro cannot start: a part of its installation is missing (the font " + font.string() +
           "). Run its set-up again.";
}

// Reduces the outcome to one string to compare. "(no error)" matches none of the expected
// messages, so an installation that wrongly succeeds shows up as a plain mismatch.
std::string install_error(const FontDirectory& fonts) {
    try {
        install_bundled_ui_font(application(), fonts.path());
    } catch (const ResourceError& error) {
        return error.message();
    }
    return "(no error)";
}

TEST(BundledFontPathsTest, InterFirstBelowTheFontDirectory) {
    // FontDirectory relies on the same order: index 0 is Inter and index 1 is Noto Music.
    EXPECT_EQ(bundled_font_paths("/app/assets/fonts"),
              (std::vector<fs::path>{"/app/assets/fonts/inter/Inter-Variable.ttf",
                                     "/app/assets/fonts/noto-music/NotoMusic-Regular.ttf"}));
    EXPECT_EQ(font_directory().filename(), "fonts");
    EXPECT_EQ(font_directory().parent_path().filename(), "assets");
}

// Each test leaves the process-wide font state as it found it: the files it
// registers vanish with its directory, and a later lookup by family name must
// not land on one of them.
class InstallBundledUiFontTest : public ::testing::Test {
protected:
    // gtest destroys the fixture after a failed assertion too, so the state is restored however
    // the test body ends.
    ~InstallBundledUiFontTest() override {
        QFontDatabase::removeAllApplicationFonts();
        QGuiApplication::setFont(before_);
    }

    // Initialised while the fixture is constructed, before the test body can change the
    // application font.
    const QFont before_ = QGuiApplication::font();
};

TEST_F(InstallBundledUiFontTest, AShortfallLeavesTheApplicationFontAsItWas) {
    {
        const FontDirectory fonts({}, NOTO_MUSIC);
        EXPECT_EQ(install_error(fonts), missing(fonts.file(0)));
    }
    {
        const FontDirectory fonts(INTER, {});
        EXPECT_EQ(install_error(fonts), missing(fonts.file(1)));
    }
    {
        const FontDirectory fonts(INTER, {});
        // A directory under the font's name is reported as missing, not as damaged.
        fs::create_directory(fonts.file(1));
        EXPECT_EQ(install_error(fonts), missing(fonts.file(1)));
    }
    {
        const FontDirectory fonts(INTER, {});
        TemporaryDirectory scratch;
        // The link leads to a readable file whose content is no font, so the failure comes from
        // loading and takes the damaged wording. `scratch` must outlive the call, or the link
        // would dangle.
        fs::create_symlink(scratch.write("broken.ttf", "not a font"), fonts.file(1));
        EXPECT_EQ(install_error(fonts), damaged("the font " + fonts.file(1).string() + " cannot be loaded"));
    }
    // Compared once after all four shortfalls, so a font changed by one of them and left in place
    // is caught here.
    EXPECT_EQ(QGuiApplication::font(), before_);
}

TEST_F(InstallBundledUiFontTest, BothFamiliesMustBeRegisteredUnderTheirExactNames) {
    {
        const FontDirectory fonts(OTHER_FONT, NOTO_MUSIC);
        EXPECT_EQ(install_error(fonts),
                  damaged("its fonts hold DejaVu Sans, Noto Music instead of Inter and Noto Music"));
    }
    {
        // The message lists the families found by name, not by position: DejaVu Sans sits in the
        // second slot here and still comes before Inter.
        const FontDirectory fonts(INTER, OTHER_FONT);
        EXPECT_EQ(install_error(fonts),
                  damaged("its fonts hold DejaVu Sans, Inter instead of Inter and Noto Music"));
    }
}

TEST_F(InstallBundledUiFontTest, TheRealFilesMakeAPixelSizedInterTheApplicationFont) {
    const FontDirectory fonts(INTER, NOTO_MUSIC);
    EXPECT_EQ(install_bundled_ui_font(application(), fonts.path()), "Inter");
    const QFont font = QGuiApplication::font();
    EXPECT_EQ(font.family(), "Inter");
    // QFont gives -1 here when its size was set in points, so this also proves that the size was
    // set in pixels.
    EXPECT_EQ(font.pixelSize(), FONT_PIXEL_SIZE);
    EXPECT_EQ(font.hintingPreference(), QFont::PreferVerticalHinting);
    EXPECT_EQ(font.styleStrategy(), QFont::PreferAntialias);
}

TEST(RequireGlyphsTest, EachCharacterNeedsOnlyOneFontThatCoversIt) {
    const QRawFont inter = raw_font(INTER);
    const QRawFont noto = raw_font(NOTO_MUSIC);
    EXPECT_NO_THROW(require_glyphs({inter, noto}, REQUIRED_UI_GLYPHS));
    // A default QRawFont is invalid and covers nothing. It stands first here and last in the next
    // line, so the other font must supply the character from either position.
    EXPECT_NO_THROW(require_glyphs({QRawFont(), noto}, U"\u266A"));
    EXPECT_NO_THROW(require_glyphs({inter, QRawFont()}, U"\u00E9"));
}

TEST(RequireGlyphsTest, NamesTheUncoveredCharactersInOrder) {
    struct Case {
        std::u32string glyphs;
        std::string listed;
    };
    // Characters keep the order of the input, as U+266A before U+2014 shows, and are written in
    // upper-case hex with at least four digits: 0xD7 becomes U+00D7, while 0x1D11E keeps its five.
    const Case cases[] = {
        {std::u32string(REQUIRED_UI_GLYPHS), "U+25CF U+00D7 U+266A U+2014 U+00E9"},
        {U"\u266A\u00E9", "U+266A U+00E9"},
        {U"\U0001D11E", "U+1D11E"},
    };
    for (const Case& entry : cases) {
        try {
            // The single invalid font covers nothing, so the complete input has to come back in
            // the message.
            require_glyphs({QRawFont()}, entry.glyphs);
            ADD_FAILURE() << entry.listed;
        } catch (const ResourceError& error) {
            EXPECT_EQ(error.message(), damaged("its fonts lack the characters " + entry.listed));
        }
    }
}

}  // namespace
}  // namespace cantaro::shell

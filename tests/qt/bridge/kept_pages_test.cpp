// The pages of tiles the score view keeps besides the one shown, within
// their bound in bytes: the page after the shown one stays, the others go
// furthest first and the whole score's page last.
#include <gtest/gtest.h>

#include <memory>

#include "score_view_fixture.hpp"

namespace cantaro::qt::test_support {
namespace {

constexpr auto BOUND = ScoreBridge::KEPT_PAGES_BYTES;
// Each page's tiles as one source of this many characters, two bytes each.
constexpr qsizetype QUARTER_OF_THE_BOUND = static_cast<qsizetype>(BOUND / 4);
// Far more than a page's own record, far less than its tiles.
constexpr qsizetype MARGIN = 1024;

class KeptPagesTest : public ScoreViewTest {
protected:
    void SetUp() override {
        ScoreViewTest::SetUp();
        open("twinkle-twinkle-dynamics.musicxml");
    }

    // A page of the shown layout whose one tile's source has `characters` characters.
    RenderedPage page(int number, qsizetype characters) const {
        return RenderedPage{.page = number,
                            .tiles = {QVariantMap{{QStringLiteral("y"), 0.0},
                                                  {QStringLiteral("height"), 1.0},
                                                  {QStringLiteral("source"), QString(characters, QLatin1Char('x'))}}},
                            .page_count = 3,
                            .revision = bridge->_score_shown_revision};
    }

    // Page 2 shown, page 1 left behind it and page 3 rendered ahead.
    void show_second_page(qsizetype behind, qsizetype ahead) {
        bridge->_apply_score_page(page(1, behind));
        bridge->_prepared_pages[3] = std::make_shared<const RenderedPage>(page(3, ahead));
        bridge->_apply_score_page(page(2, 1));
    }
};

TEST_F(KeptPagesTest, ThePagesBesideTheShownOneStayWithinTheBound) {
    show_second_page(QUARTER_OF_THE_BOUND - MARGIN, QUARTER_OF_THE_BOUND - MARGIN);
    EXPECT_TRUE(bridge->_prepared_pages.contains(1));
    EXPECT_TRUE(bridge->_prepared_pages.contains(3));
}

TEST_F(KeptPagesTest, PastTheBoundThePageBehindGoesAndThePageAheadStays) {
    show_second_page(QUARTER_OF_THE_BOUND + MARGIN, QUARTER_OF_THE_BOUND + MARGIN);
    EXPECT_FALSE(bridge->_prepared_pages.contains(1));
    EXPECT_TRUE(bridge->_prepared_pages.contains(3));

    // However large, the page the cursor reaches next stays.
    show_second_page(1, 2 * QUARTER_OF_THE_BOUND + MARGIN);
    EXPECT_FALSE(bridge->_prepared_pages.contains(1));
    EXPECT_TRUE(bridge->_prepared_pages.contains(3));
}

TEST_F(KeptPagesTest, TheWholeScoresPageGoesLast) {
    bridge->_kept_whole_page = std::make_shared<const RenderedPage>(page(1, QUARTER_OF_THE_BOUND - MARGIN));
    show_second_page(QUARTER_OF_THE_BOUND, QUARTER_OF_THE_BOUND - MARGIN);
    EXPECT_FALSE(bridge->_prepared_pages.contains(1));
    EXPECT_TRUE(bridge->_prepared_pages.contains(3));
    EXPECT_NE(bridge->_kept_whole_page, nullptr);

    bridge->_kept_whole_page = std::make_shared<const RenderedPage>(page(1, 2 * QUARTER_OF_THE_BOUND + MARGIN));
    bridge->_apply_score_page(page(2, 1));
    EXPECT_EQ(bridge->_kept_whole_page, nullptr);
    EXPECT_TRUE(bridge->_prepared_pages.contains(3));
}

}  // namespace
}  // namespace cantaro::qt::test_support

// The well map: one well, a row, a column, the whole plate.
#include "core/Common.h"
#include "protocols/ControlTag.h"
#include "protocols/WellMap.h"

#include <gtest/gtest.h>

namespace {

// Works a map of 96 wells through its buttons and click handlers and counts what is selected
// afterwards. Row, column and plate buttons share one rule: a group that is not completely
// selected is completed, and a complete one is cleared. The selection shows in both the Tag and
// the colour of a label, so most tests end by checking that the two agree. Each test starts with
// all wells explicitly cleared.
class WellMapTest : public ::testing::Test {
protected:
    WellMap map;
    // A new map has empty Tags, which read as not selected but are not the text "False" that
    // expectConsistent wants. Writing every well once gives them a definite state.
    void SetUp() override {
        for (int k = 0; k < WellMap::Wells; ++k)
            map.SetSelected(k, false);
    }
    int selectedCount() const {
        int count = 0;
        for (int k = 0; k < WellMap::Wells; ++k)
            count += map.IsSelected(k);
        return count;
    }
    // Tag and colour agree for every well.
    void expectConsistent() const {
        for (int k = 0; k < WellMap::Wells; ++k) {
            const bool selected = map.IsSelected(k);
            EXPECT_EQ(TagOf(map.lblWell[k]),
                      selected ? QStringLiteral("True") : QStringLiteral("False"))
                << k;
            EXPECT_EQ(map.WellColour(k),
                      selected ? WellMap::SelectedColour : WellMap::UnselectedColour)
                << k;
        }
    }
};

TEST_F(WellMapTest, ARowButtonCompletesARowThenClearsIt) {
    // Fills 11 of the 12 wells, so the first click has one well to add: 12 in this row and 1 in
    // the next make 13.
    for (int column = 0; column < 11; ++column)
        map.SetSelected(Common::WellIndex(2, static_cast<std::int16_t>(column)), true);
    map.SetSelected(Common::WellIndex(3, 0), true); // another row is left alone
    map.cmdRow[2]->click();
    EXPECT_EQ(selectedCount(), 13);
    for (int column = 0; column < 12; ++column)
        EXPECT_TRUE(map.IsSelected(Common::WellIndex(2, static_cast<std::int16_t>(column))));
    // The row is complete now, so the same button clears its 12 wells and leaves the one in the
    // other row.
    map.cmdRow[2]->click();
    EXPECT_EQ(selectedCount(), 1);
    EXPECT_TRUE(map.IsSelected(Common::WellIndex(3, 0)));
    expectConsistent();
}

TEST_F(WellMapTest, AFullColumnIsClearedByItsButtonWhateverTheOthers) {
    map.cmdAllCells->click();
    ASSERT_EQ(selectedCount(), 96);
    // Only the button's own column is looked at: it is full, so its 8 wells are cleared and 96 - 8
    // = 88 remain.
    map.cmdColumn[4]->click();
    EXPECT_EQ(selectedCount(), 88);
    for (int row = 0; row < 8; ++row)
        EXPECT_FALSE(map.IsSelected(Common::WellIndex(static_cast<std::int16_t>(row), 4)));
    expectConsistent();
}

TEST_F(WellMapTest, ThePlateButtonSelectsUnlessAllAreSelected) {
    struct Case {
        int selectedBefore;
        int selectedAfter;
    };
    // 95 is the edge case: a single unselected well is enough to make the button select instead of
    // clear.
    for (const Case c : {Case{96, 0}, Case{95, 96}, Case{0, 96}}) {
        for (int k = 0; k < WellMap::Wells; ++k)
            map.SetSelected(k, k < c.selectedBefore);
        map.cmdAllCells_Click();
        EXPECT_EQ(selectedCount(), c.selectedAfter) << c.selectedBefore;
        expectConsistent();
    }
}

TEST_F(WellMapTest, ClickingOneWellTwiceRestoresIt) {
    // Starts from both states, so a handler that only ever selects or only ever clears would fail.
    for (bool first : {false, true}) {
        map.SetSelected(40, first);
        map.lblWell_Click(40);
        EXPECT_EQ(map.IsSelected(40), !first);
        expectConsistent();
        map.lblWell_Click(40);
        EXPECT_EQ(map.IsSelected(40), first);
        expectConsistent();
    }
    // A label with the empty Tag of a fresh map reads as not selected.
    WellMap fresh;
    EXPECT_TRUE(TagOf(fresh.lblWell[0]).isEmpty());
    fresh.lblWell_Click(0);
    EXPECT_TRUE(fresh.IsSelected(0));
}

TEST_F(WellMapTest, WellsAreNumberedRowByRow) {
    EXPECT_EQ(map.lblWell[11]->objectName(), QStringLiteral("lblWell11"));
    map.cmdRow[0]->click(); // row A: wells 0 to 11
    EXPECT_TRUE(map.IsSelected(11));
    EXPECT_FALSE(map.IsSelected(12));
    // Clears row A again; otherwise its wells would spoil the count of 8 and the check on well 11.
    map.cmdRow[0]->click();
    map.cmdColumn[0]->click(); // column 1: A1, B1, ... H1
    // The index is row * 12 + column: well 12 is B1, and well 84 is 7 * 12, which is H1.
    EXPECT_TRUE(map.IsSelected(12));
    EXPECT_FALSE(map.IsSelected(11));
    EXPECT_TRUE(map.IsSelected(84));
    EXPECT_EQ(selectedCount(), 8);
    EXPECT_EQ(map.cmdRow[7]->text(), QStringLiteral("H"));
    EXPECT_EQ(map.cmdColumn[11]->text(), QStringLiteral("12"));
}

TEST_F(WellMapTest, TheFrameAndLegendExplainTheMap) {
    const QString tip =
        QStringLiteral("To minimize measurement time, select only the wells you need to measure.");
    EXPECT_EQ(map.objectName(), QStringLiteral("fraSelectWells"));
    EXPECT_EQ(map.toolTip(), tip);
    EXPECT_EQ(map.lblSample->toolTip(), tip);
    EXPECT_EQ(map.lblSample->text(), QStringLiteral("= selected"));
}

} // namespace

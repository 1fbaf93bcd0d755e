#include <gtest/gtest.h>

#include "ui/shell/flow_layout.h"

namespace trelvane {
namespace {

TEST(FlowLayoutTest, ALabelWrapsAtTheWidthItsTextHasAtMostAtItsDesignLength) {
    struct Case {
        int label_width;
        int insets;
        int design;
        std::optional<int> wrap;
    };
    const Case cases[] = {
        {1000, 20, 920, 920},  // room beyond the design's length: the design's
        {700, 20, 920, 680},   // less room: the text's width wins over the design's length
        {300, 20, 0, 280},     // no design length: always the text's width
        {30, 40, 850, 1},      // narrower than its padding: at least one pixel
        {1, 0, 920, {}},       // not laid out yet
        {0, 0, 920, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitted_wraplength(c.label_width, c.insets, c.design), c.wrap) << c.label_width;
}

// The bottom row's buttons: Convert at the left, About, Close and Open Output Folder at the right.
std::vector<FlowBox> bottom_row() {
    return {{.width = 120, .height = 30, .pad_after = 8},
            {.width = 60, .height = 30, .at_end = true, .pad_before = 8},
            {.width = 60, .height = 30, .at_end = true, .pad_before = 8},
            {.width = 150, .height = 30, .at_end = true, .pad_before = 8}};
}

TEST(FlowLayoutTest, ARowThatFitsStandsOnOneLineItsEndItemsFlushRight) {
    const FlowArrangement row = arrange_flow(bottom_row(), 600, 6);
    EXPECT_EQ(row.places, (std::vector<FlowPlace>{{0, 0, 120}, {314, 0, 60}, {382, 0, 60}, {450, 0, 150}}));
    EXPECT_EQ(row.height, 30);
    EXPECT_EQ(row.least_width, 150);
}

TEST(FlowLayoutTest, ARowTooNarrowGoesOnAtTheNextLineInReadingOrder) {
    // 120 + 16 + 60 + 8 + 60 = 264 fit in 300; the last button does not.
    const FlowArrangement row = arrange_flow(bottom_row(), 300, 6);
    EXPECT_EQ(row.places, (std::vector<FlowPlace>{{0, 0, 120}, {172, 0, 60}, {240, 0, 60}, {150, 36, 150}}));
    EXPECT_EQ(row.height, 66);
    // Narrower still: more lines, none past the edge.
    const FlowArrangement column = arrange_flow(bottom_row(), 150, 6);
    EXPECT_EQ(column.places, (std::vector<FlowPlace>{{0, 0, 120}, {22, 36, 60}, {90, 36, 60}, {0, 72, 150}}));
    EXPECT_EQ(column.height, 102);
}

TEST(FlowLayoutTest, ExpandingItemsTakeTheLinesRestAndOwnLinesStandAlone) {
    const std::vector<FlowBox> boxes{{.width = 100, .height = 20, .pad_after = 20},
                                     {.width = 150, .height = 30, .expand = true},
                                     {.width = 50, .height = 16, .own_line = true, .expand = true},
                                     {.width = 40, .height = 20}};
    const FlowArrangement row = arrange_flow(boxes, 400, 4);
    // The shorter item stands in the middle of its line's height.
    EXPECT_EQ(row.places, (std::vector<FlowPlace>{{0, 5, 100}, {120, 0, 280}, {0, 34, 400}, {0, 54, 40}}));
    EXPECT_EQ(row.height, 74);
}

TEST(FlowLayoutTest, AnItemWiderThanTheRowGetsALineAndTheRowsWidth) {
    const std::vector<FlowBox> boxes{{.width = 80, .height = 20}, {.width = 500, .height = 20}};
    const FlowArrangement row = arrange_flow(boxes, 300, 0);
    EXPECT_EQ(row.places, (std::vector<FlowPlace>{{0, 0, 80}, {0, 20, 300}}));
    EXPECT_EQ(row.least_width, 500);
    EXPECT_EQ(arrange_flow({}, 300, 6).height, 0);
}

}  // namespace
}  // namespace trelvane

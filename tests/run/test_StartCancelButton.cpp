// The measurement window's Start/Cancel button as its mode sets it.
#include "run/frmLumiTerm.h"

#include <gtest/gtest.h>

namespace {

// The case of the first letter counts: E offers a green Start, e a red Cancel. The order of the
// rows matters, because an empty or unknown mode disables the button and is expected to show the
// caption of the row before: the empty mode still shows Cancel after "enable", and "x" still shows
// Start after "S".
TEST(StartCancelButton, TheModesFirstLetterSetsCaptionColourAndState) {
    frmLumiTerm::Unload();
    frmLumiTerm& w = frmLumiTerm::Instance();
    struct Case {
        const char* mode;
        const char* caption; // after the call
        QColor colour;       // invalid: the button face
        bool enabled;
    };
    const QColor green(0, 255, 0);
    const QColor red(255, 0, 0);
    const Case cases[] = {
        {"Start", "Start", green, true},       {"Enable", "Start", green, true},
        {"Disable", "Start", QColor(), false}, {"cancel", "Cancel", red, true},
        {"enable", "Cancel", red, true},       {"", "Cancel", QColor(), false},
        {"S", "Start", green, true},           {"x", "Start", QColor(), false},
    };
    for (const Case& c : cases) {
        w.cmdStartCancelConfigure(QLatin1String(c.mode));
        EXPECT_EQ(w.cmdStartCancel->text(), QLatin1String(c.caption)) << c.mode;
        EXPECT_EQ(w.StartCancelColor(), c.colour) << c.mode;
        EXPECT_EQ(w.cmdStartCancel->isEnabled(), c.enabled) << c.mode;
    }
    frmLumiTerm::Unload();
}

} // namespace

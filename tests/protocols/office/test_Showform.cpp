// The options editor's entry: the caller's reason decides whether the
// window is shown after the load; without a usable workbook the start
// dialog is offered; the measurement window's Options button.
#include "LoadFixture.h"

#include <QApplication>
#include <QTimer>

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;

// The timer can fire only while Showform runs an event loop, because nothing else between start
// and stop handles events. A count above zero therefore means the window was visible inside the
// call, and the tests read the outcome once Showform has returned.
class ShowformTest : public LoadTest {
protected:
    // Runs Showform and tells whether the window came up; a window that
    // comes up is looked at and cancelled at once.
    bool showform(const QString& tag, std::function<void()> whileShown = {}) {
        int shows = 0;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            frmNewOptions& e = editor();
            if (!e.isVisible())
                return;
            ++shows;
            if (whileShown)
                whileShown();
            // Ends the showing so that Showform can return. It comes after whileShown, which needs
            // the window still up and the Tag not yet changed by the cancel.
            e.cmdCancel_Click();
        });
        watcher.start();
        // The Tag is the caller's reason and has to be in place before Showform reads it.
        editor().SetTag(tag);
        editor().Showform();
        watcher.stop();
        EXPECT_FALSE(editor().isVisible());
        EXPECT_LE(shows, 1);
        return shows == 1;
    }
};

TEST_F(ShowformTest, TheReasonDecidesWhetherTheWindowIsShown) {
    struct Case {
        const char* tag;
        bool shownWhenLegal;
        bool shownWhenNotLegal;
    };
    // The same reason is tried on both workbooks: "Start" keeps the window away for
    // LegalNoInjection but brings it up for MissingIncubationDelay, where the alert label must
    // show and the start button must end up disabled.
    const Case cases[] = {
        {"Options button clicked", true, true},
        {"Start button was clicked", false, true},
        {"Start", false, true},
        {"New template", false, true},
        {"New workbook", false, true},
        {"Exit", false, false},
        {"Exit via CANCEL", false, false},
        {"", false, false},
    };
    for (const char* file : {"LegalNoInjection", "MissingIncubationDelay"}) {
        const bool legal = QLatin1String(file) == QLatin1String("LegalNoInjection");
        openFixture(QLatin1String(file));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(file) + " / " + c.tag);
            ScriptedDialogs dialogs;
            // Disabled beforehand, so that finding it enabled after the call proves Showform did
            // it, even for reasons that show no window.
            lumiTerm().cmdOptions->setEnabled(false);
            bool alertShown = false;
            const bool shown = showform(QLatin1String(c.tag), [&] {
                // isHidden tells the label's own state, whatever its parents' visibility; it is
                // read here because the cancel follows directly.
                alertShown = !editor().lblDefaultsWereUsed->isHidden();
                EXPECT_EQ(editor().SSTabAllOptions->currentIndex(), 0);
            });
            EXPECT_EQ(shown, legal ? c.shownWhenLegal : c.shownWhenNotLegal);
            if (shown) {
                EXPECT_EQ(alertShown, !legal);
                EXPECT_EQ(editor().Tag(), frmNewOptions::ExitViaCancel);
            }
            EXPECT_TRUE(lumiTerm().cmdOptions->isEnabled());
            // Matches "Exit" and "Exit via CANCEL", for which the start button is not checked. The
            // empty reason is checked: it shows no window, yet the button must still follow the
            // load's verdict.
            const bool exitReason = QLatin1String(c.tag).startsWith(u'E');
            if (!exitReason) {
                EXPECT_EQ(startEnabled(), legal);
            }
        }
        app().ActiveWorkbook().Close(false);
    }
}

TEST_F(ShowformTest, WithoutAWorkbookStartIsDisabledAndNothingIsShown) {
    ScriptedDialogs dialogs;
    // The start dialog offered, and cancelled.
    int offered = 0;
    // Counts the offer without opening anything, so Showform is still without a workbook when the
    // start dialog returns.
    editor().ShowStartDialog = [&] { ++offered; };
    lumiTerm().cmdStartCancelConfigure(QStringLiteral("Start"));
    lumiTerm().cmdOptions->setEnabled(false);
    EXPECT_FALSE(showform(QStringLiteral("Options button clicked")));
    EXPECT_FALSE(startEnabled());
    EXPECT_FALSE(modExcel::WorkbookFormatOK);
    EXPECT_FALSE(lumiTerm().cmdOptions->isEnabled());
    EXPECT_EQ(offered, 1);
}

// The outer Showform finds no workbook and calls ShowStartDialog, which opens one and calls
// Showform again from inside. The nested call shows the window; if the outer one showed it too,
// the count would be 2 and the helper would fail.
TEST_F(ShowformTest, TheStartDialogsChoiceIsLoadedByTheNestedCallAndShownOnce) {
    ScriptedDialogs dialogs;
    int offered = 0;
    editor().ShowStartDialog = [&] {
        ++offered;
        openFixture(QStringLiteral("MissingIncubationDelay"));
        editor().SetTag(QStringLiteral("New template"));
        editor().Showform(); // shown: a value was defaulted
    };
    EXPECT_TRUE(showform(QStringLiteral("Options button clicked")));
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(modExcel::WorkbookFormatOK);
}

TEST_F(ShowformTest, ARefusedOldRevisionNeverShowsTheEarlierProtocol) {
    ScriptedDialogs dialogs;
    // An earlier protocol in the controls.
    ASSERT_TRUE(load(QStringLiteral("MissingIncubationDelay")));
    // The controls keep the earlier protocol while its workbook is gone, so a window coming up
    // after the refusal would show values belonging to no open workbook.
    app().ActiveWorkbook().Close(false);
    editor().ShowStartDialog = [&] {
        openFixture(QStringLiteral("OldRevision"));
        editor().SetTag(QStringLiteral("New workbook"));
        editor().Showform();
    };
    dialogs.answer(ui::vbOK, text("sLuminometryWorkbookSelected"));
    EXPECT_FALSE(showform(QStringLiteral("Options button clicked")));
    EXPECT_TRUE(modExcel::WorkbookFormatOK); // as the start dialog expects
    EXPECT_TRUE(editor().LoadedWorkbook.IsNothing());
    EXPECT_FALSE(startEnabled());
}

TEST_F(ShowformTest, TheOptionsButtonShowsTheEditorAndComesBackEnabled) {
    ScriptedDialogs dialogs;
    openFixture(QStringLiteral("LegalNoInjection"));
    bool shown = false;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!editor().isVisible())
            return;
        shown = true;
        // Read before the cancel, which replaces the Tag with ExitViaCancel.
        EXPECT_EQ(editor().Tag(), QStringLiteral("Options button clicked"));
        editor().cmdCancel_Click();
    });
    watcher.start();
    lumiTerm().cmdOptions->click();
    watcher.stop();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(lumiTerm().cmdOptions->isEnabled());
    EXPECT_TRUE(startEnabled()); // the load found the protocol legal
    // A null pointer means no override cursor is left on the application's stack after the click.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace

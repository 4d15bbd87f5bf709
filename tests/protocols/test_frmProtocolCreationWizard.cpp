// The protocol creation wizard offscreen: the page flow for every answer,
// the blocked steps and their messages, the parameter rows, the wells, the
// template choice, the transfer into the options editor, Quit and the close
// box, and the window's texts.
#include "WizardDriver.h"
#include "core/modExcel.h"
#include "core/modXlate.h"
#include "protocols/ControlTag.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "runtime/ProgramFolder.h"
#include "support/ScriptedDialogs.h"
#include "support/xlate/XlateFromSource.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

using testsupport::ScriptedDialogs;
using Wizard = frmProtocolCreationWizard;

// Each test drives the one shared wizard through its public controls without showing it, except
// where Showform is called. The wizard, the options editor, the translations and the workbook
// names are static state that outlives a test, so both ends of the fixture reset them.
class WizardTest : public ::testing::Test {
protected:
    // The order matters: old windows go first so that Instance() builds a wizard with no answers,
    // and translation starts before that so the new wizard picks up its texts. Form_Activate is
    // called by hand because no window is shown that would trigger it.
    void SetUp() override {
        Wizard::Unload();
        frmNewOptions::Unload();
        modXlate::Initialize();
        modExcel::WorkbookPath.clear();
        modExcel::WorkbookName.clear();
        // The callback captures this fixture, which dies after the test, so TearDown must take it
        // out again before the next fixture exists.
        Wizard::SetOptionsButtonSwitch(
            [this](bool enabled) { optionsSwitched.push_back(enabled); });
        Wizard::Instance().Form_Activate();
    }
    void TearDown() override {
        Wizard::Unload();
        frmNewOptions::Unload();
        // Deletions posted with deleteLater wait for an event loop, and none runs here. Delivering
        // them now keeps a closed window from living on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Wizard::SetOptionsButtonSwitch(nullptr);
        modExcel::WorkbookPath.clear();
        modExcel::WorkbookName.clear();
        xlatesource::ClearOmissions();
        modXlate::Close();
    }
    // Asks for the instance on every call. After Unload the next w() therefore creates a new
    // wizard, and a reference kept from before would dangle.
    static Wizard& w() { return Wizard::Instance(); }

    static void acceptAll(int page) { wizardtest::AcceptAll(w(), page); }
    static void complete(int page) { wizardtest::Complete(w(), page); }
    static void walkToWells(int injectors, bool measureBefore, int choice = 1) {
        wizardtest::WalkToWells(w(), injectors, measureBefore, choice);
    }
    // The pages visible within the page area.
    static std::vector<int> visiblePages() {
        std::vector<int> pages;
        for (int page = 1; page <= Wizard::PageCount; ++page)
            if (w().fraWizards(page)->isVisibleTo(w().fraWizardsArea))
                pages.push_back(page);
        return pages;
    }
    // Everything a page shows about where the operator stands.
    static void expectOnPage(int page) {
        EXPECT_EQ(w().CurrentPage(), page);
        EXPECT_EQ(visiblePages(), std::vector<int>{page});
        EXPECT_EQ(w().cmdBack->isEnabled(), page != Wizard::NumberOfInjectorsPage) << page;
        EXPECT_EQ(w().cmdNext->text(),
                  page == Wizard::WellSelectionPage ? w().texts().scmdFinish : w().texts().scmdNext)
            << page;
    }
    static bool rowActive(int page, int row) { return w().RowActive(page, row); }
    // The text the operator reads, which can differ from the counter's number: a counter at 2000
    // may show "2.0". Rows count from 0 while pages count from 1.
    static QString shown(int page, int row) { return w().Parameters(page).rows[row].value->text(); }
    static UpDownCounter* counter(int page, int row) { return w().Parameters(page).rows[row].upd; }

    // One entry for each call of the switch, so a test can tell "never called" from "called once
    // with false".
    std::vector<bool> optionsSwitched;
};

// ---------------------------------------------------------------- page flow

struct Path {
    // The two answers that choose the branch. The rest of the record is what the wizard must do
    // with them.
    int injectors;
    bool measureBefore;
    // The full route in order, from the first question to the well page, both included.
    std::vector<int> pages;
    // Both the expected ProtocolKind() and, with ".xlt" added, the file name of the template.
    const char* kind;
};
// With no injector the second question is skipped, so both of its answers give the route 1, 3, 9
// and the same kind. With injectors the answer adds or drops a page: one injector goes 1, 2, 4, 5,
// 9 with a measurement before and 1, 2, 5, 9 without.
const Path kPaths[] = {
    {0, false, {1, 3, 9}, "NoInjection"},
    {0, true, {1, 3, 9}, "NoInjection"},
    {1, true, {1, 2, 4, 5, 9}, "BeforeAndAfterInjection"},
    {1, false, {1, 2, 5, 9}, "AfterInjection"},
    {2, true, {1, 2, 6, 7, 8, 9}, "BeforeAndAfterTwoInjections"},
    {2, false, {1, 2, 7, 8, 9}, "AfterBothInjections"},
};

// Every step is taken, undone and taken again, so Back is tested from each page of each route and
// not just from the end.
TEST_F(WizardTest, NextAndBackFollowTheAnswersAndBackUndoesEveryNext) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(::testing::Message()
                     << path.injectors << " injectors, measure before " << path.measureBefore);
        // A fresh wizard for each route, since answers would otherwise carry over from the
        // previous one.
        Wizard::Unload();
        w().Form_Activate();
        if (path.injectors == 0) {
            // The measurement question answered on the way, then left behind.
            w().optNumberOfInjectors(1)->click();
            w().cmdNext->click();
            w().optMeasurementBeforeInjection(path.measureBefore ? 1 : 0)->click();
            w().cmdBack->click();
        }
        expectOnPage(1);
        w().optNumberOfInjectors(path.injectors)->click();
        std::vector<int> forward{w().CurrentPage()};
        // Starts at 1 because pages[0] is the page the walk already stands on; each round moves
        // from pages[i - 1] to pages[i].
        for (std::size_t i = 1; i < path.pages.size(); ++i) {
            if (w().CurrentPage() == Wizard::MeasurementBeforeInjectionPage)
                w().optMeasurementBeforeInjection(path.measureBefore ? 1 : 0)->click();
            complete(w().CurrentPage());
            w().cmdNext->click();
            forward.push_back(w().CurrentPage());
            expectOnPage(path.pages[i]);
            // Back leads to the page Next came from, and Next returns.
            w().cmdBack->click();
            expectOnPage(path.pages[i - 1]);
            // Going back withdraws the acceptance of a parameter page, so it has to be completed
            // again or Next would stop with a message.
            complete(w().CurrentPage());
            w().cmdNext->click();
            expectOnPage(path.pages[i]);
        }
        EXPECT_EQ(forward, path.pages);
        EXPECT_EQ(w().ProtocolKind(), QLatin1String(path.kind));
        std::vector<int> backward{w().CurrentPage()};
        // Walks back without completing anything, as Back asks for no answers. For the route 1, 2,
        // 5, 9 the list collected is 9, 5, 2, 1.
        while (w().CurrentPage() != Wizard::NumberOfInjectorsPage) {
            w().cmdBack->click();
            backward.push_back(w().CurrentPage());
            expectOnPage(w().CurrentPage());
        }
        EXPECT_EQ(backward, std::vector<int>(path.pages.rbegin(), path.pages.rend()));
    }
}

// The starting state matters because an answer or a well set in advance would let the operator
// pass a step without deciding.
TEST_F(WizardTest, FirstActivationStartsOnPageOneWithNoAnswerAndNoWell) {
    expectOnPage(1);
    EXPECT_EQ(w().Tag(), QStringLiteral("Active"));
    for (int i = 0; i <= 2; ++i) {
        EXPECT_FALSE(w().optNumberOfInjectors(i)->isChecked()) << i;
        EXPECT_FALSE(w().optNumberOfInjectors(i)->isHidden()) << i;
    }
    // A fourth button exists in the group but stays hidden, so the operator can answer 0, 1 or 2.
    EXPECT_TRUE(w().optNumberOfInjectors(3)->isHidden());
    for (int i : {0, 1})
        EXPECT_FALSE(w().optMeasurementBeforeInjection(i)->isChecked()) << i;
    // This group is indexed by injector number, so it starts at 1.
    for (int i : {1, 2})
        EXPECT_FALSE(w().optChoiceOfInjector(i)->isChecked()) << i;
    // Selection is held twice, as the label's tag and as its colour, and the two must agree. Grey
    // 224, 224, 224 is the unselected colour.
    for (int k = 0; k < WellMap::Wells; ++k) {
        EXPECT_EQ(TagOf(w().lblWell(k)), QStringLiteral("False")) << k;
        EXPECT_EQ(w().fraSelectWells->WellColour(k), QColor(224, 224, 224)) << k;
    }
    // A later activation changes nothing.
    w().optNumberOfInjectors(2)->click();
    // Moves off page 1 first; otherwise an activation that started the wizard over would go
    // unnoticed.
    w().cmdNext->click();
    w().Form_Activate();
    EXPECT_EQ(w().CurrentPage(), Wizard::MeasurementBeforeInjectionPage);
}

// The buttons of a question act as an exclusive group: clicking the checked one leaves it checked,
// and clicking another moves the check.
TEST_F(WizardTest, AnAnsweredQuestionCannotReturnToUnanswered) {
    w().optNumberOfInjectors(1)->click();
    w().optNumberOfInjectors(1)->click(); // a second click keeps the answer
    EXPECT_EQ(w().NumberOfInjectors(), 1);
    w().optNumberOfInjectors(0)->click();
    EXPECT_EQ(w().NumberOfInjectors(), 0);
    EXPECT_FALSE(w().optNumberOfInjectors(1)->isChecked());
}

TEST_F(WizardTest, EachBlockedStepShowsItsMessageAndStays) {
    const Wizard::Texts& t = w().texts();
    // Each answer is queued just before the click that raises its box, so the sequence of answer
    // calls is also the expected sequence of messages.
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, t.sNumberOfInjectorsUnspecified, t.sMakeSelection);
    w().cmdNext->click();
    expectOnPage(1);

    w().optNumberOfInjectors(1)->click();
    w().cmdNext->click();
    dialogs.answer(ui::vbOK, t.sPreInjectionMeasurementUnspecified, t.sMakeSelection);
    w().cmdNext->click();
    expectOnPage(2);

    // Page 5: the injector is asked for before the rows.
    w().optMeasurementBeforeInjection(0)->click();
    w().cmdNext->click();
    expectOnPage(5);
    // With the rows accepted and the injector still open, the message must be about the injector,
    // which shows that an accepted page alone does not open the way.
    acceptAll(5);
    dialogs.answer(ui::vbOK, t.sInjectorChoiceUnspecified, t.sMakeSelection);
    w().cmdNext->click();
    expectOnPage(5);
    w().optChoiceOfInjector(2)->click();
    // Restoring the defaults withdraws the acceptance given above. Accepting just the first row
    // then leaves the page half done, which brings up the other message.
    w().cmdRestoreDefaultValues_Click(5);
    w().Parameters(5).rows[0].accept->click();
    dialogs.answer(ui::vbOK, t.sParameterValueSelectionIncomplete, t.sFinishSettingParameters);
    w().cmdNext->click();
    expectOnPage(5);

    // A page left by Back must be accepted again.
    acceptAll(5);
    w().cmdNext->click();
    expectOnPage(9);
    w().cmdBack->click();
    expectOnPage(5);
    // Page 5 was fully accepted when Next left it, so this can be false only because returning to
    // it started the acceptance over.
    EXPECT_FALSE(w().PageAccepted(5));
    dialogs.answer(ui::vbOK, t.sParameterValueSelectionIncomplete, t.sFinishSettingParameters);
    w().cmdNext->click();
    expectOnPage(5);
    // One box for page 1, one for page 2, one for the injector and two for incomplete rows. The
    // steps that went through raised none.
    EXPECT_EQ(dialogs.boxes().size(), 5u);
    for (const ui::MessageBoxRequest& box : dialogs.boxes()) {
        EXPECT_EQ(box.buttons(), ui::vbOKOnly);
        EXPECT_FALSE(box.prompt.isEmpty());
        EXPECT_FALSE(box.title.isEmpty());
    }
}

// ---------------------------------------------------------------- parameter rows

TEST_F(WizardTest, RowsAreAcceptedStrictlyTopDown) {
    // Covers pages 3 to 8, the ones with parameter rows; the two questions and the well page have
    // none.
    for (int page = Wizard::NoInjectionPage; page <= Wizard::SecondInjectionPage; ++page) {
        SCOPED_TRACE(page);
        const auto& rows = w().Parameters(page).rows;
        // Brings the page to its starting state, in which the first row is active and the others
        // wait.
        w().InitializePage(page);
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(rowActive(page, static_cast<int>(r)), r == 0) << r;
        // An inactive row's Accept does nothing.
        rows.back().accept->click();
        EXPECT_FALSE(w().PageAccepted(page));
        // Accepting a row closes it and opens the one below. The page counts as accepted after the
        // last row and not a click sooner.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_FALSE(w().PageAccepted(page));
            rows[r].accept->click();
            EXPECT_FALSE(rowActive(page, static_cast<int>(r)));
            if (r + 1 < rows.size()) {
                EXPECT_TRUE(rowActive(page, static_cast<int>(r + 1)));
            }
        }
        EXPECT_TRUE(w().PageAccepted(page));
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_FALSE(rowActive(page, static_cast<int>(r))) << r;
        // Reset starts the acceptance over.
        w().Parameters(page).reset->click();
        EXPECT_FALSE(w().PageAccepted(page));
        for (std::size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(rowActive(page, static_cast<int>(r)), r == 0) << r;
    }
}

// Each row has two sets of values, those it starts with and those Reset gives, and they are not
// always equal.
TEST_F(WizardTest, RowsStartAtTheirDesignValuesAndResetToTheirResetValues) {
    for (const Wizard::RowDesign& d : Wizard::RowDesigns()) {
        SCOPED_TRACE(::testing::Message() << d.page << "/" << d.row);
        const Wizard::ParameterRow& row = w().Parameters(d.page).rows[d.row];
        // The counter and its label are checked separately because the first text comes from the
        // design and not from the counter's value.
        EXPECT_EQ(row.upd->Value(), d.initial);
        EXPECT_EQ(row.upd->Min(), d.min);
        EXPECT_EQ(row.upd->Max(), d.max);
        EXPECT_EQ(row.upd->Increment(), d.step);
        EXPECT_EQ(row.value->text(), QLatin1String(d.initialText));
        EXPECT_EQ(row.value->objectName(), QLatin1String(d.valueLabel));
        // The tag tells how to scale the number for display. A row without one must have an empty
        // tag.
        EXPECT_EQ(TagOf(row.value), d.displayTag ? QLatin1String(d.displayTag) : QString());
    }
    // Pages 3 to 8 have 4, 2, 3, 2, 3 and 3 rows, which makes 17.
    EXPECT_EQ(Wizard::RowDesigns().size(), 17u);
    // The delay after an injection first shows 0.4 s; Reset gives 2.0 s.
    for (int page : {5, 7, 8}) {
        EXPECT_EQ(shown(page, 1), QStringLiteral("0.4")) << page;
        // Moves the volume away from 100 first, so the 100 expected below proves that Reset
        // touched this row as well.
        counter(page, 0)->SetValue(200);
        w().Parameters(page).reset->click();
        EXPECT_EQ(counter(page, 1)->Value(), 2000) << page;
        EXPECT_EQ(shown(page, 1), QStringLiteral("2.0")) << page;
        EXPECT_EQ(shown(page, 0), QStringLiteral("100")) << page;
    }
}

TEST_F(WizardTest, ValueLabelsShowScaledOrPlainValues) {
    // The delay before measurement shows "0" until its counter first moves.
    EXPECT_EQ(shown(4, 0), QStringLiteral("0"));
    // One step raises the counter by 100, and divided by 1000 that shows as 0.1. The first change
    // also replaces the plain "0" with the one-decimal form.
    counter(4, 0)->StepUp();
    EXPECT_EQ(shown(4, 0), QStringLiteral("0.1"));
    counter(4, 0)->SetValue(999000);
    EXPECT_EQ(shown(4, 0), QStringLiteral("999.0"));
    // A step at the upper limit leaves the value where it is; it neither passes the limit nor
    // wraps round to the lower end.
    counter(4, 0)->StepUp();
    EXPECT_EQ(counter(4, 0)->Value(), 999000);
    counter(3, 1)->SetValue(500);
    EXPECT_EQ(shown(3, 1), QStringLiteral("0.5"));
    // The same at the lower end: this dwell time stops at 500, shown as 0.5, and does not reach 0.
    counter(3, 1)->StepDown();
    EXPECT_EQ(counter(3, 1)->Value(), 500);
    // Volumes move by 1 uL and show the plain number.
    counter(5, 0)->StepUp();
    EXPECT_EQ(counter(5, 0)->Value(), 101);
    EXPECT_EQ(shown(5, 0), QStringLiteral("101"));
    counter(3, 2)->SetValue(999);
    EXPECT_EQ(shown(3, 2), QStringLiteral("999"));

    QLabel label;
    // The tag holds a divisor and a number format. With "1000,0.0" a value of 99900 becomes 99.9,
    // and 2000 keeps its decimal as "2.0".
    SetTag(&label, QStringLiteral("1000,0.0"));
    UpDownCounter upd;
    // The limit is raised before the loop because the largest value tried is 999000.
    upd.SetMax(999000);
    for (const auto& [value, text] : std::vector<std::pair<int, const char*>>{
             {0, "0.0"}, {400, "0.4"}, {2000, "2.0"}, {99900, "99.9"}, {999000, "999.0"}}) {
        upd.SetValue(value);
        Wizard::ShowAdjustedValue(upd, label);
        EXPECT_EQ(label.text(), QLatin1String(text)) << value;
    }
}

// Going back costs the operator the acceptance but not the numbers entered, so the rows need a
// second look and no retyping.
TEST_F(WizardTest, ValuesSurviveGoingBackAndForthWhileAcceptanceIsLost) {
    w().optNumberOfInjectors(2)->click();
    w().cmdNext->click();
    w().optMeasurementBeforeInjection(0)->click();
    w().cmdNext->click();
    expectOnPage(7);
    // Set before the rows are accepted, because accepting a row disables its counter for the
    // operator.
    counter(7, 0)->SetValue(137);
    acceptAll(7);
    counter(7, 1)->SetValue(5300); // the counter is disabled, the value is the operator's
    w().cmdNext->click();
    expectOnPage(8);
    counter(8, 2)->SetValue(7000);
    acceptAll(8);
    w().cmdNext->click();
    // Two steps back, from the wells to page 8 and then to page 7, so both parameter pages have
    // been returned to.
    w().cmdBack->click();
    w().cmdBack->click();
    expectOnPage(7);
    EXPECT_FALSE(w().PageAccepted(7));
    EXPECT_TRUE(rowActive(7, 0));
    EXPECT_EQ(counter(7, 0)->Value(), 137);
    EXPECT_EQ(shown(7, 0), QStringLiteral("137"));
    EXPECT_EQ(counter(7, 1)->Value(), 5300);
    EXPECT_EQ(counter(8, 2)->Value(), 7000);
    EXPECT_EQ(shown(8, 2), QStringLiteral("7.0"));
    // Back to page 1 and another answer keeps the values too.
    w().cmdBack->click();
    w().cmdBack->click();
    w().optNumberOfInjectors(0)->click();
    w().cmdNext->click();
    expectOnPage(3);
    // Page 7 is no longer on the route, yet its values stay for an operator who changes the answer
    // again.
    EXPECT_EQ(counter(7, 0)->Value(), 137);
}

TEST_F(WizardTest, AcceptRefusesADelayBeforeMeasurementTheEditorCannotTake) {
    const Wizard::Texts& t = w().texts();
    // The message has to name the limit the operator must stay within.
    EXPECT_NE(t.sDelayBeyondOptionsLimit.indexOf(QStringLiteral("99.9")), -1);
    // The first row of pages 4 and 6 is the delay before the measurement, for one and for two
    // injectors.
    for (int page : {4, 6}) {
        SCOPED_TRACE(page);
        w().InitializePage(page);
        // 99900 is 99.9 s, the last value accepted. One step of 100 gives 100000, or 100.0 s, the
        // smallest value that must be refused.
        counter(page, 0)->SetValue(99900);
        counter(page, 0)->StepUp();
        EXPECT_EQ(counter(page, 0)->Value(), 100000); // the range stays as designed
        EXPECT_EQ(w().Parameters(page).rows[0].limits->text(), QStringLiteral("(0-999 sec)"));
        {
            // The scripted answers end with this block, so none is in place for the second Accept,
            // which must pass without a box.
            ScriptedDialogs dialogs;
            dialogs.answer(ui::vbOK, t.sDelayTooLong, t.sDelayBeyondOptionsLimit);
            w().Parameters(page).rows[0].accept->click();
            ASSERT_EQ(dialogs.boxes().size(), 1u);
            EXPECT_EQ(dialogs.boxes()[0].buttons(), ui::vbOKOnly);
        }
        // A refusal changes nothing: the row stays active, the next one stays closed and the value
        // is left for the operator to correct.
        EXPECT_TRUE(rowActive(page, 0));
        EXPECT_FALSE(rowActive(page, 1));
        EXPECT_EQ(counter(page, 0)->Value(), 100000);
        counter(page, 0)->StepDown();
        w().Parameters(page).rows[0].accept->click(); // 99.9 s passes without a word
        EXPECT_FALSE(rowActive(page, 0));
        EXPECT_TRUE(rowActive(page, 1));
    }
    // The other rows that reach 999 s feed counters that take them.
    w().InitializePage(3);
    // These two rows hold plain numbers without the factor of 1000, and their upper value of 999
    // must be accepted without a message.
    counter(3, 0)->SetValue(999);
    counter(3, 3)->SetValue(999);
    acceptAll(3);
    EXPECT_TRUE(w().PageAccepted(3));
}

// ---------------------------------------------------------------- wells and template

TEST_F(WizardTest, WellButtonsSelectAllOfTheirSetOrClearIt) {
    walkToWells(0, false);
    // Counts by tag, the same mark the transfer tests look at. Each comparison adds 1 or 0.
    auto count = [] {
        int n = 0;
        for (int k = 0; k < WellMap::Wells; ++k)
            n += TagOf(w().lblWell(k)) == QLatin1String("True");
        return n;
    };
    // Wells are numbered from 0 along the rows, 12 to a row: 14 = 1 * 12 + 2 is the second row and
    // third column.
    w().fraSelectWells->lblWell_Click(14); // B3
    EXPECT_EQ(count(), 1);
    // A set that is partly selected is filled, not inverted: 1 well becomes 12. Only a fully
    // selected set is cleared, as the next click shows.
    w().cmdRow(1)->click(); // some of B selected: all of B
    EXPECT_EQ(count(), 12);
    w().cmdRow(1)->click();
    EXPECT_EQ(count(), 0);
    // The last column, one well in each of the 8 rows. Its lowest well is 7 * 12 + 11 = 95.
    w().cmdColumn(11)->click();
    EXPECT_EQ(count(), 8);
    EXPECT_EQ(TagOf(w().lblWell(95)), QStringLiteral("True"));
    EXPECT_EQ(w().fraSelectWells->WellColour(95), QColor(112, 208, 255));
    // 8 of the 96 wells are selected here, so the first click fills the plate and the second one
    // empties it.
    w().cmdAllCells->click();
    EXPECT_EQ(count(), 96);
    w().cmdAllCells->click();
    EXPECT_EQ(count(), 0);
}

// Both ways of finishing, Next and Save As, make the same check. It must come before any effect:
// no workbook is named, the options button is not switched and the wizard stays active.
TEST_F(WizardTest, NoSelectedWellNamesNoTemplate) {
    walkToWells(1, true);
    modExcel::WorkbookPath.clear();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, w().texts().sNoWellsAreSelected, w().texts().sSelectSomeWells);
    w().cmdNext->click();
    dialogs.answer(ui::vbOK, w().texts().sNoWellsAreSelected, w().texts().sSelectSomeWells);
    w().cmdSaveProtocolAs->click();
    EXPECT_TRUE(modExcel::WorkbookPath.isEmpty());
    EXPECT_TRUE(modExcel::WorkbookName.isEmpty());
    EXPECT_TRUE(optionsSwitched.empty());
    EXPECT_EQ(w().Tag(), QStringLiteral("Active"));
    expectOnPage(9);
}

TEST_F(WizardTest, EachKindNamesItsShippedTemplate) {
    // The templates are looked up below the program's folder, so this test needs them in place
    // there and fails if one is missing.
    const QDir templates(QDir(basic::AppPath()).filePath(QStringLiteral("Templates/New")));
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.kind);
        Wizard::Unload();
        // SetUp runs once for the whole loop, so the calls recorded for the previous kind must be
        // dropped here.
        optionsSwitched.clear();
        modExcel::WorkbookPath.clear();
        w().Form_Activate();
        walkToWells(path.injectors, path.measureBefore);
        // A single well is enough to finish.
        w().fraSelectWells->lblWell_Click(0);
        w().cmdNext->click();
        const QString name = QLatin1String(path.kind) + QStringLiteral(".xlt");
        EXPECT_EQ(modExcel::WorkbookName, name);
        EXPECT_EQ(modExcel::WorkbookPath, templates.filePath(name));
        EXPECT_TRUE(QFileInfo::exists(modExcel::WorkbookPath));
        // Finishing switches the options button off exactly once.
        EXPECT_EQ(optionsSwitched, std::vector<bool>{false});
        EXPECT_EQ(w().Tag(), QStringLiteral("Finish"));
        // Finishing hides the window without unloading it, because CopyWizardParametersIntoTabBox
        // still has to read its pages afterwards.
        EXPECT_TRUE(w().isHidden());
        EXPECT_TRUE(Wizard::IsLoaded());
    }
}

TEST_F(WizardTest, SaveProtocolAsEndsWithATagBeginningWithS) {
    walkToWells(1, false);
    w().cmdAllCells->click();
    w().cmdSaveProtocolAs->click();
    // Save As takes the same path as Finish and differs in the tag. Just the first letter is
    // checked, in either case, so the rest of the word is free to change.
    EXPECT_TRUE(w().Tag().toUpper().startsWith(u'S'));
    EXPECT_EQ(modExcel::WorkbookName, QStringLiteral("AfterInjection.xlt"));
    EXPECT_TRUE(Wizard::IsLoaded());
}

// ---------------------------------------------------------------- transfer

struct TransferCase {
    int injectors;
    bool measureBefore;
    // Compared for one injector only. In the other cases the editor must keep the injector it had.
    int injector;
};

TEST_F(WizardTest, TransferCopiesTheBranchOfTheAnswersAndTheWells) {
    const TransferCase cases[] = {
        {0, false, 1}, {1, true, 2}, {1, false, 1}, {2, true, 1}, {2, false, 1}};
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.injectors << " " << c.measureBefore);
        Wizard::Unload();
        // The editor is renewed too, so what one case copied cannot pass for the result of the
        // next.
        frmNewOptions::Unload();
        w().Form_Activate();
        // Values on every page, the ones off the path included.
        counter(3, 0)->SetValue(120);
        counter(3, 1)->SetValue(2500);
        counter(3, 2)->SetValue(7);
        counter(3, 3)->SetValue(30);
        counter(4, 0)->SetValue(99900);
        counter(4, 1)->SetValue(3300);
        counter(5, 0)->SetValue(101);
        counter(5, 1)->SetValue(4500);
        counter(5, 2)->SetValue(6600);
        counter(6, 0)->SetValue(1200);
        counter(6, 1)->SetValue(3400);
        counter(7, 0)->SetValue(77);
        counter(7, 1)->SetValue(800);
        counter(7, 2)->SetValue(9900);
        counter(8, 0)->SetValue(222);
        counter(8, 1)->SetValue(98000);
        counter(8, 2)->SetValue(600);
        // Comes after the values are set, so it also relies on walking and accepting to leave them
        // alone. The 99900 on page 4 is just within what Accept allows.
        walkToWells(c.injectors, c.measureBefore, c.injector);
        // Row 2 is wells 24 to 35; with well 95 added, the selection has a block and a lone well
        // at the far end of the plate.
        w().cmdRow(2)->click();
        w().fraSelectWells->lblWell_Click(95);
        w().cmdNext->click();

        frmNewOptions& e = frmNewOptions::Instance();
        // The template's values, as a load would have left them.
        const std::int32_t preDelay = e.updPreInjectionMeasurement1Delay->Value();
        const std::int32_t preDwell = e.updPreInjectionMeasurement1DwellTime->Value();
        const std::int32_t runs = e.updNumberOfRuns->Value();
        const std::int32_t volume2 = e.updVolumeOfReagent2Injection->Value();
        const std::int32_t injector = e.updChoiceOfSingleInjector->Value();
        w().CopyWizardParametersIntoTabBox();
        switch (c.injectors) {
        // Without an injection the page 3 dwell time goes into the editor's pre-injection
        // measurement, and its display follows: 2500 shows as "2.5". The injector and the second
        // volume stay as they were.
        case 0:
            EXPECT_EQ(e.updIncubationDelay->Value(), 120);
            EXPECT_EQ(e.updPreInjectionMeasurement1DwellTime->Value(), 2500);
            EXPECT_EQ(e.updNumberOfRuns->Value(), 7);
            EXPECT_EQ(e.updDelayBetweenRuns->Value(), 30);
            EXPECT_EQ(e.txtShowPreInjectionMeasurement1DwellTime->text(), QStringLiteral("2.5"));
            EXPECT_EQ(e.updChoiceOfSingleInjector->Value(), injector);
            EXPECT_EQ(e.updVolumeOfReagent2Injection->Value(), volume2);
            break;
        case 1:
            EXPECT_EQ(e.updChoiceOfSingleInjector->Value(), c.injector);
            EXPECT_TRUE(e.optChoiceOfSingleInjector(c.injector)->isChecked());
            // Page 4 was filled in every case, but its values count only if the measurement was
            // asked for. Otherwise the editor's own delay and dwell time remain.
            EXPECT_EQ(e.updPreInjectionMeasurement1Delay->Value(),
                      c.measureBefore ? 99900 : preDelay);
            EXPECT_EQ(e.updPreInjectionMeasurement1DwellTime->Value(),
                      c.measureBefore ? 3300 : preDwell);
            EXPECT_EQ(e.updVolumeOfReagent1Injection->Value(), 101);
            // The volume is also kept as text in a hidden label, which has to follow the counter.
            EXPECT_EQ(e.lblHiddenVolumeOfReagent1Injection->text(), QStringLiteral("101"));
            EXPECT_EQ(e.updPostInjection1Measurement1Delay->Value(), 4500);
            EXPECT_EQ(e.updPostInjection1Measurement1DwellTime->Value(), 6600);
            EXPECT_EQ(e.updNumberOfRuns->Value(), runs);
            EXPECT_EQ(e.updVolumeOfReagent2Injection->Value(), volume2);
            break;
        case 2:
            // With two injectors the same two fields are fed from page 6 and not from page 4: 1200
            // here, where one injector gives 99900.
            EXPECT_EQ(e.updPreInjectionMeasurement1Delay->Value(),
                      c.measureBefore ? 1200 : preDelay);
            EXPECT_EQ(e.updPreInjectionMeasurement1DwellTime->Value(),
                      c.measureBefore ? 3400 : preDwell);
            // Page 7 supplies the first injection and the measurement after it, page 8 the second.
            // With two injectors there is no single one to choose, so that setting stays
            // untouched.
            EXPECT_EQ(e.updVolumeOfReagent1Injection->Value(), 77);
            EXPECT_EQ(e.updPostInjection1Measurement1Delay->Value(), 800);
            EXPECT_EQ(e.updPostInjection1Measurement1DwellTime->Value(), 9900);
            EXPECT_EQ(e.updVolumeOfReagent2Injection->Value(), 222);
            EXPECT_EQ(e.lblHiddenVolumeOfReagent2Injection->text(), QStringLiteral("222"));
            EXPECT_EQ(e.updPostInjection2Measurement1Delay->Value(), 98000);
            EXPECT_EQ(e.updPostInjection2Measurement1DwellTime->Value(), 600);
            EXPECT_EQ(e.updChoiceOfSingleInjector->Value(), injector);
            EXPECT_EQ(e.updNumberOfRuns->Value(), runs);
            break;
        }
        for (int k = 0; k < WellMap::Wells; ++k) {
            // Wells that were not selected are checked as well, and tag and colour must both have
            // been carried over.
            const bool selected = (k >= 24 && k < 36) || k == 95;
            EXPECT_EQ(TagOf(e.lblWell(k)),
                      selected ? QStringLiteral("True") : QStringLiteral("False"))
                << k;
            EXPECT_EQ(e.fraSelectWells->WellColour(k),
                      selected ? QColor(112, 208, 255) : QColor(224, 224, 224))
                << k;
        }
    }
}

TEST_F(WizardTest, TransferClearsWellsTheEditorHadSelected) {
    // The editor exists before the wizard finishes and starts with the whole plate selected. The
    // copy must therefore write the unselected wells too, or 95 of them would stay on.
    frmNewOptions& e = frmNewOptions::Instance();
    for (int k = 0; k < WellMap::Wells; ++k)
        e.fraSelectWells->SetSelected(k, true);
    walkToWells(0, false);
    w().fraSelectWells->lblWell_Click(5);
    w().cmdNext->click();
    w().CopyWizardParametersIntoTabBox();
    for (int k = 0; k < WellMap::Wells; ++k)
        EXPECT_EQ(e.fraSelectWells->IsSelected(k), k == 5) << k;
}

// ---------------------------------------------------------------- quit, close, modality

TEST_F(WizardTest, QuitAsksAndOnlyYesUnloads) {
    walkToWells(1, false);
    const Wizard::Texts& t = w().texts();
    ScriptedDialogs dialogs;
    // Declining comes first: the wizard must still be loaded, on the same page, for the second
    // attempt.
    dialogs.answer(ui::vbNo, t.sVerifyQuit, t.sAreYouSureReQuitting);
    w().cmdQuit->click();
    ASSERT_TRUE(Wizard::IsLoaded());
    expectOnPage(9);
    EXPECT_EQ(dialogs.boxes().back().buttons(), ui::vbYesNo);

    // Becomes null when the window is destroyed. It is also used for the click, since calling w()
    // after the unload would create a new wizard.
    QPointer<Wizard> window(&w());
    dialogs.answer(ui::vbYes, t.sVerifyQuit, t.sAreYouSureReQuitting);
    window->cmdQuit->click();
    EXPECT_FALSE(Wizard::IsLoaded());
    // Unload leaves the destruction of the window to a posted event, which has to be delivered by
    // hand before the pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(modExcel::WorkbookPath.isEmpty());
    EXPECT_TRUE(optionsSwitched.empty());
}

TEST_F(WizardTest, ShowformReturnsWhenTheCloseBoxEndsTheWizardWithoutAQuestion) {
    // SetUp has already activated its wizard. This one must not have been activated, which the
    // empty tag confirms, so that showing it is seen to do so.
    Wizard::Unload();
    QPointer<Wizard> window(&w());
    EXPECT_TRUE(window->Tag().isEmpty());
    // Queued before Showform, which does not return until the wizard ends; the zero timer fires
    // inside its event loop. Without it the call below would wait for good.
    QTimer::singleShot(0, window.data(), [window] {
        // The first activation ran when the window was shown.
        EXPECT_EQ(window->Tag(), QStringLiteral("Active"));
        EXPECT_FALSE(window->cmdBack->isEnabled());
        window->close();
    });
    window->Showform(); // a box here would fail the test
    EXPECT_FALSE(Wizard::IsLoaded());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(modExcel::WorkbookPath.isEmpty());
}

TEST_F(WizardTest, ShowformReturnsWithTheTemplateAndTheWizardHiddenButLoaded) {
    Wizard::Unload();
    // Calling w() here creates the new wizard, and the steps run once Showform is waiting. Using
    // the window as context drops the timer if the window goes first.
    QTimer::singleShot(0, &w(), [] {
        walkToWells(2, true);
        w().fraSelectWells->lblWell_Click(40);
        w().cmdNext->click();
    });
    w().Showform();
    ASSERT_TRUE(Wizard::IsLoaded());
    // Hiding the window is enough to make Showform return, so its caller finds the tag and the
    // workbook name set and the pages still readable.
    EXPECT_TRUE(w().isHidden());
    EXPECT_EQ(w().Tag(), QStringLiteral("Finish"));
    EXPECT_EQ(modExcel::WorkbookName, QStringLiteral("BeforeAndAfterTwoInjections.xlt"));
}

// ---------------------------------------------------------------- texts

TEST_F(WizardTest, EveryKeyReachesItsControlsOrIsStored) {
    // Texts are looked up within the selected block, so this has to come before the first call of
    // Text.
    modXlate::SelectBlock(QStringLiteral("frmProtocolCreationWizard"));
    ASSERT_EQ(Wizard::CaptionKeys().size(), 50u);
    int stored = 0;
    for (const Wizard::CaptionKey& entry : Wizard::CaptionKeys()) {
        const QString text = modXlate::Text(QLatin1String(entry.key));
        EXPECT_FALSE(text.isEmpty()) << entry.key;
        // A pointer to a member of Texts, null for keys that go to controls and are not kept. The
        // same key may do both.
        if (entry.stored) {
            ++stored;
            EXPECT_EQ(w().texts().*entry.stored, text) << entry.key;
        }
        for (const char* target : entry.targets) {
            const QString name = QLatin1String(target);
            // "Me" stands for the window's title. Other targets are found by object name, among
            // the labels first and then among the buttons, and a name that matches neither fails
            // the test.
            QString caption;
            if (name == QLatin1String("Me"))
                caption = w().windowTitle();
            else if (auto* label = w().findChild<QLabel*>(name))
                caption = label->text();
            else if (auto* button = w().findChild<QAbstractButton*>(name))
                caption = button->text();
            else
                ADD_FAILURE() << "no control " << target;
            EXPECT_EQ(caption, text) << entry.key << " -> " << target;
        }
    }
    // Counted so that a key losing its place in Texts is noticed, as the loop would simply skip
    // it.
    EXPECT_EQ(stored, 14);
    EXPECT_EQ(w().cmdNext->text(), w().texts().scmdNext);
    // Every row's legend and limits come from the row's own keys.
    for (const Wizard::RowDesign& d : Wizard::RowDesigns()) {
        // Rows share some captions, so each is compared through its own legend and limits keys and
        // not by control name.
        const Wizard::ParameterRow& row = w().Parameters(d.page).rows[d.row];
        EXPECT_EQ(row.legend->text(), modXlate::Text(QLatin1String(d.legendKey)))
            << d.page << "/" << d.row;
        EXPECT_EQ(row.limits->text(), modXlate::Text(QLatin1String(d.limitsKey)))
            << d.page << "/" << d.row;
        EXPECT_EQ(row.accept->text(), modXlate::Text(QStringLiteral("cmdAccept")));
    }
    // Not translated: the answers to the first question and the plate's buttons.
    for (int i = 0; i <= 2; ++i)
        EXPECT_EQ(w().optNumberOfInjectors(i)->text(), QString::number(i));
    // Indexes start at 0 and captions do not: row 7 is "H" and column 11 is "12".
    EXPECT_EQ(w().cmdRow(7)->text(), QStringLiteral("H"));
    EXPECT_EQ(w().cmdColumn(11)->text(), QStringLiteral("12"));
}

TEST_F(WizardTest, DesignCaptionsMatchTheEnglishTexts) {
    // A wizard made before translation starts shows the same English.
    Wizard::Unload();
    // Translation must be closed while the wizard is built, so its captions are the built-in ones,
    // and opened again afterwards to have texts to compare with.
    modXlate::Close();
    Wizard& designed = w();
    modXlate::Initialize();
    modXlate::SelectBlock(QStringLiteral("frmProtocolCreationWizard"));
    for (const Wizard::CaptionKey& entry : Wizard::CaptionKeys())
        for (const char* target : entry.targets) {
            // A name that matches no control is passed over here; the test of the keys above
            // reports it.
            const QString name = QLatin1String(target);
            if (name == QLatin1String("Me"))
                EXPECT_EQ(designed.windowTitle(), modXlate::Text(QLatin1String(entry.key)));
            else if (auto* label = designed.findChild<QLabel*>(name))
                EXPECT_EQ(label->text(), modXlate::Text(QLatin1String(entry.key))) << target;
            else if (auto* button = designed.findChild<QAbstractButton*>(name))
                EXPECT_EQ(button->text(), modXlate::Text(QLatin1String(entry.key))) << target;
        }
}

TEST_F(WizardTest, TheWizardsPagesAreNamedAfterTheirFrames) {
    // Listed in page order, with page 1 at index 0.
    const char* names[] = {"Number of injectors",
                           "Measurement before injection",
                           "No injection",
                           "Before single injection",
                           "Single injection",
                           "Before two injections",
                           "First of two injections",
                           "Second injection",
                           "Well selection"};
    for (int page = 1; page <= Wizard::PageCount; ++page) {
        EXPECT_EQ(w().fraWizards(page)->objectName(), QLatin1String(names[page - 1]));
        EXPECT_EQ(w().fraWizards(page)->frameShape(), QFrame::NoFrame);
    }
    // Ties the control's name to its place: the adjuster ending in 2 is the third row of page 8,
    // as rows count from 0.
    EXPECT_EQ(w().findChild<UpDownCounter*>(QStringLiteral("updSecondInjectionValueAdjuster2")),
              counter(8, 2));
    EXPECT_NE(
        w().findChild<QPushButton*>(QStringLiteral("cmdBeforeTwoInjectionsRestoreDefaultValues")),
        nullptr);
}

} // namespace

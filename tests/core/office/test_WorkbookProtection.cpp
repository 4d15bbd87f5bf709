// Workbook protection with the shipped texts, in a real office.
#include "core/WorkbookProtection.h"
#include "core/modExcel.h"
#include "core/modMain.h"
#include "core/modXlate.h"
#include "excel/Constants.h"
#include "runtime/ProgramFolder.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::ScriptedDialogs;

// Titles of the refusal boxes, matched against what the program shows. The case tables further
// down repeat them as literals because their title field is a const char*, so a changed wording
// has to be changed in both places.
const QString DoNotCloseDirectly = "Please do not close the protocol workbook directly";
const QString DoNotCloseWorkbook = "Please do not close this workbook";
const QString DoNotRename = "Please do not save this workbook under another name";
const QString DoNotSaveAsDirectly = "Please do not use Save As on the protocol workbook directly";

// Attaches a WorkbookProtection to the running office for each test. The guarded workbook
// references and CloseSavePermission are globals in modExcel, so what one test leaves in them can
// reach the next.
class WorkbookProtectionTest : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
        modExcel::ExcelApp = &app();
        // Turns an attempt to end the program into a test failure, so the remaining tests still
        // run.
        modMain::SetEndAtOnceHandler([] { ADD_FAILURE() << "the program would have ended"; });
        // Must succeed before the protection is attached. If it fails, the test body is skipped
        // but TearDown still runs, with protection still null, which reset() accepts.
        ASSERT_TRUE(modXlate::Initialize());
        protection = std::make_unique<WorkbookProtection>();
        protection->SetApp(&app());
        // 0 permits nothing, 1 permits one guarded close and 2 permits one Save As of the
        // protocol.
        modExcel::CloseSavePermission = 0;
    }

    void TearDown() override {
        // The protection goes first, while the office is still there, so its handlers take no part
        // in the closing that follows. With no handler left to use up the 1 set next, the flag is
        // put back to 0 by hand.
        protection.reset();
        modExcel::CloseSavePermission = 1;
        modXlate::Close();
        modExcel::UtilitiesWorkbook = excel::Workbook();
        modExcel::CloseSavePermission = 0;
        modExcel::ExcelApp = nullptr;
        modMain::SetEndAtOnceHandler({});
        OfficeTest::TearDown();
    }

    // Lets the refusal's box come up (it follows the event).
    static void settle() {
        // The box is raised from the event loop after the event handler has returned. Several
        // passes let events posted during one pass be handled in the next.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::unique_ptr<WorkbookProtection> protection;
};

TEST_F(WorkbookProtectionTest, OperatorClosingTheProtocolIsRefusedWithExcelMinimisedDuringTheBox) {
    modExcel::ProtocolWorkbook = NewWorkbook();
    app().SetWindowState(excel::xlNormal);
    ScriptedDialogs dialogs;
    // Starts at 0, which differs from xlMinimized, so the later check also fails if the box never
    // appears and the callback never runs.
    int stateWhileShown = 0;
    dialogs.answer(ui::vbOK, DoNotCloseDirectly, "File > Close",
                   [&] { stateWhileShown = app().WindowState(); });
    // With no permission set, the handler cancels the close and Close returns false.
    EXPECT_FALSE(modExcel::ProtocolWorkbook.Close(false));
    settle();
    EXPECT_TRUE(modExcel::ProtocolWorkbook.IsOpen());
    EXPECT_EQ(stateWhileShown, excel::xlMinimized);
    EXPECT_EQ(app().WindowState(), excel::xlNormal);
    EXPECT_EQ(dialogs.boxes().size(), 1u);
}

TEST_F(WorkbookProtectionTest, PermissionLetsOneGuardedCloseThroughAndForgetsTheWorkbook) {
    // A separate handle to the same workbook, because the permitted close empties
    // modExcel::ProtocolWorkbook.
    excel::Workbook protocol = NewWorkbook();
    excel::Workbook operatorsOwn = NewWorkbook();
    modExcel::ProtocolWorkbook = protocol;

    // A flag set before closing an unguarded workbook stays for the next guarded close.
    modExcel::CloseSavePermission = 1;
    EXPECT_TRUE(operatorsOwn.Close(false));
    EXPECT_EQ(modExcel::CloseSavePermission, 1);

    EXPECT_TRUE(protocol.Close(false));
    EXPECT_EQ(modExcel::CloseSavePermission, 0);
    EXPECT_TRUE(modExcel::ProtocolWorkbook.IsNothing());
}

// Calls the handler directly, so no workbook really closes and three workbooks serve all the rows.
// A guarded close uses up flag 1 and empties its reference; flag 2 does not help it and stays 2.
TEST_F(WorkbookProtectionTest, CloseDecisionsByWorkbookAndFlag) {
    struct Case {
        const char* name;
        // Points at the global itself rather than a copy, so the row can see afterwards whether
        // the handler emptied it.
        excel::Workbook* reference; // which guarded reference holds the workbook (nullptr: none)
        int flag;
        bool cancelled;
        int flagAfter;
        bool referenceKept;
        const char* title; // the box's title, or nullptr
    };
    excel::Workbook utilities = NewWorkbook();
    excel::Workbook sub = NewWorkbook();
    excel::Workbook protocol = NewWorkbook();
    const Case cases[] = {
        {"utilities, no flag", &modExcel::UtilitiesWorkbook, 0, true, 0, true, "Please do not close this workbook"},
        {"utilities, save-as flag", &modExcel::UtilitiesWorkbook, 2, true, 2, true, "Please do not close this workbook"},
        {"utilities, close flag", &modExcel::UtilitiesWorkbook, 1, false, 0, false, nullptr},
        {"protocol, no flag", &modExcel::ProtocolWorkbook, 0, true, 0, true, "Please do not close the protocol workbook directly"},
        {"protocol, save-as flag", &modExcel::ProtocolWorkbook, 2, true, 2, true, "Please do not close the protocol workbook directly"},
        {"sub-protocol, close flag", &modExcel::SubProtocolWorkbook, 1, false, 0, false, nullptr},
        {"sub-protocol, no flag", &modExcel::SubProtocolWorkbook, 0, true, 0, true, "Please do not close the protocol workbook directly"},
        {"unguarded, close flag", nullptr, 1, false, 1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unguarded row also gets the protocol workbook, but with all three references below
        // left empty. The same workbook then closes freely and flag 1 stays 1: being guarded
        // depends on the reference, not on the workbook.
        excel::Workbook book = c.reference == &modExcel::UtilitiesWorkbook ? utilities
                               : c.reference == &modExcel::SubProtocolWorkbook ? sub : protocol;
        modExcel::UtilitiesWorkbook = c.reference == &modExcel::UtilitiesWorkbook ? book : excel::Workbook();
        modExcel::ProtocolWorkbook = c.reference == &modExcel::ProtocolWorkbook ? book : excel::Workbook();
        modExcel::SubProtocolWorkbook = c.reference == &modExcel::SubProtocolWorkbook ? book : excel::Workbook();
        modExcel::CloseSavePermission = static_cast<std::int16_t>(c.flag);
        // Created anew for each row, so an answer left over from one row cannot serve the next.
        ScriptedDialogs dialogs;
        if (c.title)
            dialogs.answer(ui::vbOK, c.title);
        bool cancel = false;
        protection->App_WorkbookBeforeClose(book, cancel);
        settle();
        EXPECT_EQ(cancel, c.cancelled);
        EXPECT_EQ(modExcel::CloseSavePermission, c.flagAfter);
        if (c.reference) {
            EXPECT_EQ(!c.reference->IsNothing(), c.referenceKept);
        }
    }
    // TearDown resets the utilities reference but not the other two, so they are emptied here.
    modExcel::UtilitiesWorkbook = excel::Workbook();
    modExcel::ProtocolWorkbook = excel::Workbook();
    modExcel::SubProtocolWorkbook = excel::Workbook();
}

TEST_F(WorkbookProtectionTest, InternalWorkbookCloseShowsBothLines) {
    ScriptedDialogs dialogs;
    // The expected text spans the line break, so a box showing just one of the two lines would not
    // match.
    dialogs.answer(ui::vbOK, DoNotCloseWorkbook, "requires this workbook while it is running.\r\nTo close it");
    bool cancel = false;
    protection->App_WorkbookBeforeClose(modExcel::TranslationsWorkbook, cancel);
    settle();
    EXPECT_TRUE(cancel);
    EXPECT_FALSE(modExcel::TranslationsWorkbook.IsNothing());

    // A permitted close forgets the translations and nothing else.
    modExcel::UtilitiesWorkbook = NewWorkbook();
    modExcel::CloseSavePermission = 1;
    cancel = false;
    protection->App_WorkbookBeforeClose(modExcel::TranslationsWorkbook, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_TRUE(modExcel::TranslationsWorkbook.IsNothing());
    EXPECT_FALSE(modExcel::UtilitiesWorkbook.IsNothing());
}

// Flag 2 lets the protocol through once and drops to 0, while the utilities are refused and it
// stays 2. The sub-protocol, though guarded against closing, may be saved under another name
// without using the flag up. A plain save, with saveAsUI false, passes even with flag 0.
TEST_F(WorkbookProtectionTest, SaveAsDecisionsByWorkbookAndFlag) {
    excel::Workbook utilities = NewWorkbook();
    excel::Workbook protocol = NewWorkbook();
    excel::Workbook sub = NewWorkbook();
    modExcel::UtilitiesWorkbook = utilities;
    modExcel::ProtocolWorkbook = protocol;
    modExcel::SubProtocolWorkbook = sub;
    struct Case {
        const char* name;
        // Held by value, since this test checks the decision and the flag but not whether a
        // reference is kept.
        excel::Workbook book;
        bool saveAsUI;
        int flag;
        bool cancelled;
        int flagAfter;
        const char* title;
    };
    const Case cases[] = {
        {"plain save of the protocol", protocol, false, 0, false, 0, nullptr},
        {"protocol, no flag", protocol, true, 0, true, 0, "Please do not use Save As on the protocol workbook directly"},
        {"protocol, close flag", protocol, true, 1, true, 1, "Please do not use Save As on the protocol workbook directly"},
        {"protocol, save-as flag", protocol, true, 2, false, 0, nullptr},
        {"utilities, save-as flag", utilities, true, 2, true, 2, "Please do not save this workbook under another name"},
        {"translations, no flag", modExcel::TranslationsWorkbook, true, 0, true, 0, "Please do not save this workbook under another name"},
        {"sub-protocol", sub, true, 2, false, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modExcel::CloseSavePermission = static_cast<std::int16_t>(c.flag);
        ScriptedDialogs dialogs;
        if (c.title)
            dialogs.answer(ui::vbOK, c.title);
        bool cancel = false;
        protection->App_WorkbookBeforeSave(c.book, c.saveAsUI, cancel);
        settle();
        EXPECT_EQ(cancel, c.cancelled);
        EXPECT_EQ(modExcel::CloseSavePermission, c.flagAfter);
    }
    modExcel::UtilitiesWorkbook = excel::Workbook();
    modExcel::ProtocolWorkbook = excel::Workbook();
    modExcel::SubProtocolWorkbook = excel::Workbook();
}

TEST_F(WorkbookProtectionTest, DetachedProtectionLetsEverythingClose) {
    modExcel::ProtocolWorkbook = NewWorkbook();
    // The flag is still 0 from SetUp, so with the protection attached this close would be refused,
    // as in the first test.
    protection->SetApp(nullptr);
    EXPECT_TRUE(modExcel::ProtocolWorkbook.Close(false));
}

} // namespace

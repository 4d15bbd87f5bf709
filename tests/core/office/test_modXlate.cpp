// The translation service against a real office, on small translations
// workbooks made for each case.
#include "core/modExcel.h"
#include "core/modMain.h"
#include "core/modXlate.h"
#include "runtime/ProgramFolder.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <map>

namespace {

using testsupport::ScriptedDialogs;

// The six failures listed in StartFailuresSayWhatFailed share this one dialog title. They differ
// only in their prompt.
const QString InitializeTitle = "Unable to begin translating text messages, labels, and captions.";

// One sheet of a fixture workbook: rows of cells from column A.
using SheetRows = std::vector<QStringList>;

// Each test gets a temporary program folder of its own. It writes KeyChain.txt and
// Translations.xls there first and calls Initialize afterwards, because Initialize looks for both
// files under the application path set here. A block is then read in a fixed order: SelectBlock,
// InitializeBlock, GetText or Text, EndBlock.
class TranslationTest : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(programFolder.isValid());
        savedAppPath = basic::AppPath();
        basic::SetAppPath(programFolder.path());
        modExcel::ExcelApp = &app();
        // Ending the program would take the test run with it, so the request is only counted. The
        // code under test therefore gets control back and goes on to return false, which the tests
        // check as well.
        modMain::SetEndAtOnceHandler([this] { ++programEnds; });
    }

    // The translations are closed first, while ExcelApp still points to the office. The handler
    // holds a pointer to this fixture, so it must be gone before the fixture is. The base class
    // comes last because the office object comes from there.
    void TearDown() override {
        modXlate::Close();
        modMain::SetEndAtOnceHandler({});
        modExcel::ExcelApp = nullptr;
        basic::SetAppPath(savedAppPath);
        OfficeTest::TearDown();
    }

    // A failed ASSERT in this helper leaves only the helper. The test marks the failure and
    // continues.
    void writeKeyChain(const QString& text) {
        QFile file(QDir(programFolder.path()).filePath("KeyChain.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
        // The stream is a temporary and flushes at the end of this statement. The file closes when
        // the function returns, so Initialize finds the whole text on disk.
        QTextStream(&file) << text;
    }

    // Saves a translations workbook with the given sheets into the program
    // folder and closes it again, as the shipped one would stand there.
    void writeTranslations(const std::map<QString, SheetRows>& sheets) {
        // The map hands out the sheets sorted by name, whatever order the test wrote them in:
        // Block, Formatting, Main. No test may rely on the position of a sheet.
        excel::Workbook book = app().Workbooks().Add();
        bool first = true;
        for (const auto& [name, rows] : sheets) {
            // The new workbook already has a sheet, so the first name is given to that one and
            // only the later names add sheets.
            excel::Worksheet sheet = first ? book.Sheets().Item(1) : book.Sheets().Add(name);
            if (first)
                sheet.SetName(name);
            first = false;
            // Cells count from 1 and the vectors from 0, so rows[0][0] lands in A1. Empty strings
            // are skipped, which leaves the cell really empty; the fallback tests depend on such
            // cells.
            for (int r = 0; r < static_cast<int>(rows.size()); ++r)
                for (int c = 0; c < rows[r].size(); ++c)
                    if (!rows[r][c].isEmpty())
                        sheet.Cells(r + 1, c + 1).SetValue(rows[r][c]);
        }
        ASSERT_TRUE(book.SaveAs(QDir(programFolder.path()).filePath("Translations.xls")));
        // The permission is raised for this one close and dropped at once, so the test itself
        // starts with it at 0. The argument false discards changes, of which there are none after
        // SaveAs.
        modExcel::CloseSavePermission = 1;
        book.Close(false);
        modExcel::CloseSavePermission = 0;
    }

    // Builds the sheet that turns names into indexes: the name stands in column A and its number
    // in column B. The product and language must be spelled as in KeyChain.txt, since the names
    // read there are what this sheet gives numbers to.
    static SheetRows formatting(const QString& product, int productIndex, int products, const QString& language,
                                int languageIndex) {
        return {{"Label", "Number"},
                {product, QString::number(productIndex)},
                {"Number of products", QString::number(products)},
                {language, QString::number(languageIndex)}};
    }

    QTemporaryDir programFolder;
    QString savedAppPath;
    // Counts the calls of the handler set in SetUp. It starts at 0 for each test, as gtest builds
    // a new fixture every time.
    int programEnds = 0;
};

TEST_F(TranslationTest, StartsWithProductLanguageAndCompany) {
    writeKeyChain("NIVALO\nEnglish\nignored third line\n");
    writeTranslations({{"Formatting", formatting("NIVALO", 0, 1, "English", 0)},
                       {"Main", {{"Key"}, {"Name of company", "Aldera Instruments"}}},
                       {"frmMain", {{"Key"}, {"mnuFile", "&File"}}}});
    ASSERT_TRUE(modXlate::Initialize());
    EXPECT_EQ(modXlate::ProductName, "NIVALO");
    EXPECT_EQ(modXlate::LanguageName, "English");
    EXPECT_EQ(modXlate::CompanyName, "Aldera Instruments");
    EXPECT_EQ(modXlate::NumberOfProducts, 1);
    EXPECT_EQ(modXlate::TranslationsWorkbookName, "Translations.xls");
    EXPECT_FALSE(modExcel::TranslationsWorkbook.IsNothing());
    // The workbook must be open for reading only, so that running the program cannot change the
    // translations.
    EXPECT_TRUE(modExcel::TranslationsWorkbook.ReadOnly());

    ASSERT_TRUE(modXlate::SelectBlock("frmMain"));
    ASSERT_TRUE(modXlate::InitializeBlock());
    // The starting value proves that GetText writes to its argument and does not merely return
    // true.
    QString text = "stale";
    EXPECT_TRUE(modXlate::GetText("mnuFile", text));
    EXPECT_EQ(text, "&File");
    EXPECT_TRUE(modXlate::EndBlock());
}

// Two products, language 1, product 1: the text is read from E, else D, else
// C, else B.
TEST_F(TranslationTest, ColumnRuleFallsBackWithinTheRow) {
    // Second has index 1 among two products and German has index 1 among the languages. Each
    // language takes one column per product, counted from B: 1 * 2 + 1 = 3 columns further on,
    // which is E.
    writeKeyChain("Second\nGerman\n");
    writeTranslations({{"Formatting", {{"x"}, {"First", "0"}, {"Second", "1"}, {"Number of products", "2"},
                                       {"English", "0"}, {"German", "1"}}},
                       {"Main", {{"Key"}, {"Name of company", "Company A", "Company B"}}},
                       {"Block", {{"Key"},
                                  {"kE", "B", "C", "D", "E"},
                                  {"kD", "B", "C", "D", ""},
                                  {"kC", "B", "C", "", ""},
                                  {"kB", "B", "", "", ""},
                                  {"kNone", "", "", "", ""}}}});
    ASSERT_TRUE(modXlate::Initialize());
    // The company row is filled only in B and C. E and D are empty, so the same fallback rule
    // stops at C and gives Company B.
    EXPECT_EQ(modXlate::CompanyName, "Company B");
    ASSERT_TRUE(modXlate::SelectBlock("Block"));
    ASSERT_TRUE(modXlate::InitializeBlock());
    // kNone has a row without any text and kMissing has no row at all. A caller cannot tell them
    // apart: both give false and an empty string, as Main has neither key.
    const struct {
        const char* key;
        const char* text;
    } cases[] = {{"kE", "E"}, {"kD", "D"}, {"kC", "C"}, {"kB", "B"}, {"kNone", ""}, {"kMissing", ""}};
    for (const auto& c : cases) {
        QString text;
        // The result must be true exactly when a text was found, so the expected value is derived
        // from whether the expected text is empty.
        EXPECT_EQ(modXlate::GetText(c.key, text), *c.text != '\0') << c.key;
        EXPECT_EQ(text, c.text) << c.key;
    }
    modXlate::EndBlock();
}

TEST_F(TranslationTest, MainSheetServesKeysTheBlockLacksOrLeavesEmpty) {
    writeKeyChain("NIVALO\nEnglish\n");
    // The key sOwn stands twice on purpose, in rows 3 and 4 of the block's sheet, to make the
    // position of the search visible.
    writeTranslations({{"Formatting", formatting("NIVALO", 0, 1, "English", 0)},
                       {"Main", {{"Key"}, {"sError", "Error"}, {"sEmptyInBlock", "From Main"}}},
                       {"Block", {{"Key"}, {"sEmptyInBlock", ""}, {"sOwn", "Own"}, {"sOwn", "Second row"}}}});
    ASSERT_TRUE(modXlate::Initialize());
    ASSERT_TRUE(modXlate::SelectBlock("Block"));
    ASSERT_TRUE(modXlate::InitializeBlock());
    // Block has no such key, so the text can only come from Main. Text returns it directly, where
    // GetText also reports whether there was one.
    EXPECT_EQ(modXlate::Text("sError"), "Error");
    // Both indexes 0: an empty column B has no fallback in its row, only Main.
    EXPECT_EQ(modXlate::Text("sEmptyInBlock"), "From Main");
    // The search goes on after the last hit and wraps: the same key asked
    // twice finds its next row, then its first again.
    EXPECT_EQ(modXlate::Text("sOwn"), "Own");
    EXPECT_EQ(modXlate::Text("sOwn"), "Second row");
    // The last hit was row 4 with nothing below it, so the search wraps to row 3. That is also why
    // the differently cased key asked next lands on row 4 again.
    EXPECT_EQ(modXlate::Text("sOwn"), "Own");
    // Keys compare whole and without regard to case, as the office's search does.
    EXPECT_EQ(modXlate::Text("SOWN"), "Second row");
    // This is only the beginning of sOwn. A search for parts of cells would find it; a search for
    // whole cells finds nothing here or on Main.
    EXPECT_EQ(modXlate::Text("sOw"), "");
    modXlate::EndBlock();
}

TEST_F(TranslationTest, StartFailuresSayWhatFailed) {
    struct Case {
        const char* name;
        const char* keyChain; // nullptr: no file
        bool translations;
        // When false, the same rows are stored under the sheet name Other. The data is then
        // present but not where Initialize looks for it.
        bool formattingSheet;
        int productIndex;
        const char* prompt;
    };
    // Each case spoils one input and keeps the others good, so the prompt can be traced to that
    // input. A missing second line and an empty one are treated alike.
    const Case cases[] = {
        {"no key chain", nullptr, true, true, 0, "Cannot open the file: "},
        {"one line", "NIVALO\n", true, true, 0, "KeyChain.txt has no product name data."},
        {"empty language", "NIVALO\n\n", true, true, 0, "KeyChain.txt has no product name data."},
        {"no workbook", "NIVALO\nEnglish\n", false, true, 0, "Cannot open the workbook of translations: Translations.xls.\r\n"},
        {"no formatting", "NIVALO\nEnglish\n", true, false, 0, "Translations.xls has no worksheet describing its formatting."},
        {"product -1", "NIVALO\nEnglish\n", true, true, -1, "Translations.xls is missing information about product and language."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one program folder, so the files of the case before must go first.
        // Otherwise the cases without a key chain or workbook would find the old ones. Removing a
        // file that is not there just returns false.
        QFile::remove(QDir(programFolder.path()).filePath("KeyChain.txt"));
        QFile::remove(QDir(programFolder.path()).filePath("Translations.xls"));
        if (c.keyChain)
            writeKeyChain(c.keyChain);
        if (c.translations) {
            std::map<QString, SheetRows> sheets{{"Main", {{"Key"}}}};
            sheets[c.formattingSheet ? "Formatting" : "Other"] = formatting("NIVALO", c.productIndex, 1, "English", 0);
            writeTranslations(sheets);
        }
        // Counted after the fixture workbook has been written and closed again, so a difference
        // later can only come from Initialize.
        const long openBefore = app().Workbooks().Count();
        ScriptedDialogs dialogs;
        // The answer has to be queued before the call, because the box appears while Initialize is
        // still running.
        dialogs.answer(ui::vbOK, InitializeTitle, c.prompt);
        EXPECT_FALSE(modXlate::Initialize());
        // A workbook that was opened is closed again.
        EXPECT_EQ(app().Workbooks().Count(), openBefore);
        // Called after a failed start too, so that the next case does not begin with state left by
        // this one.
        modXlate::Close();
    }
}

TEST_F(TranslationTest, BlockWithoutSheetEndsTheProgram) {
    writeKeyChain("NIVALO\nEnglish\n");
    writeTranslations({{"Formatting", formatting("NIVALO", 0, 1, "English", 0)}, {"Main", {{"Key"}}}});
    ASSERT_TRUE(modXlate::Initialize());
    ScriptedDialogs dialogs;
    // A window whose sheet is missing cannot be labelled, so this failure ends the program instead
    // of falling back to Main.
    dialogs.answer(ui::vbOK, "This GUI must exit now.",
                   "Within the workbook of translations, cannot activate worksheet: frmNoSuchWindow");
    EXPECT_FALSE(modXlate::SelectBlock("frmNoSuchWindow"));
    EXPECT_EQ(programEnds, 1);
}

TEST_F(TranslationTest, BlockAfterTheTranslationsAreGoneEndsTheProgram) {
    writeKeyChain("NIVALO\nEnglish\n");
    writeTranslations({{"Formatting", formatting("NIVALO", 0, 1, "English", 0)}, {"Main", {{"Key"}}}});
    ASSERT_TRUE(modXlate::Initialize());
    modExcel::CloseSavePermission = 1;
    // The workbook is closed behind the service's back. The service still holds its handle and
    // workbook name, and must notice by itself that the workbook is gone.
    modExcel::TranslationsWorkbook.Close(false);
    modExcel::CloseSavePermission = 0;
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, "This GUI must exit now.", "Cannot activate the workbook of translations: Translations.xls");
    // Main did exist in the workbook, so the failure comes from the lost workbook and not from a
    // wrong sheet name.
    EXPECT_FALSE(modXlate::SelectBlock("Main"));
    EXPECT_EQ(programEnds, 1);

    // InitializeBlock checks the workbook for itself and does not rely on SelectBlock having
    // succeeded. Its box has a title of its own.
    dialogs.answer(ui::vbOK, "Failure in modXlate:InitializeBlock", "Cannot activate the workbook of translations.");
    EXPECT_FALSE(modXlate::InitializeBlock());
}

TEST_F(TranslationTest, CloseMarksTheWorkbookSavedAndForgetsIt) {
    writeKeyChain("NIVALO\nEnglish\n");
    writeTranslations({{"Formatting", formatting("NIVALO", 0, 1, "English", 0)}, {"Main", {{"Key"}}}});
    ASSERT_TRUE(modXlate::Initialize());
    // A second handle, taken before Close empties the one in modExcel. Without it the test could
    // neither look at the workbook afterwards nor close it.
    excel::Workbook translations = modExcel::TranslationsWorkbook;
    modXlate::Close();
    EXPECT_TRUE(modExcel::TranslationsWorkbook.IsNothing());
    EXPECT_TRUE(translations.IsOpen()) << "released, not closed";
    // A workbook marked as saved lets the office close it later without asking the user about
    // changes.
    EXPECT_TRUE(translations.Saved());
    EXPECT_TRUE(modXlate::TranslationsWorkbookName.isEmpty());
    EXPECT_EQ(modXlate::ProductIndex, 0);
    modExcel::CloseSavePermission = 1;
    // The service has only let go of the workbook, so the test must close it or it would stay open
    // in the office.
    translations.Close(false);
    modExcel::CloseSavePermission = 0;
}

} // namespace

namespace {

// The shipped translations workbook and key chain of the program folder.
class ShippedTranslationsTest : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        // The folder is fixed when the tests are built. These tests read the real files there and
        // write none of their own.
        basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
        modExcel::ExcelApp = &app();
        // No step here may end the program, so a request to do so fails the test instead of being
        // counted.
        modMain::SetEndAtOnceHandler([] { ADD_FAILURE() << "the program would have ended"; });
    }
    void TearDown() override {
        modXlate::Close();
        modMain::SetEndAtOnceHandler({});
        modExcel::ExcelApp = nullptr;
        OfficeTest::TearDown();
    }
};

TEST_F(ShippedTranslationsTest, EveryBlockHasItsSheetAndTheCoreKeysTheirTexts) {
    ASSERT_TRUE(modXlate::Initialize());
    EXPECT_EQ(modXlate::ProductName, "NIVALO");
    EXPECT_EQ(modXlate::CompanyName, "Aldera Instruments");
    // This first pass proves only that each sheet can be selected. The texts are checked below,
    // for the blocks that have a key list.
    const QStringList blocks = {"frmMain", "frmLumiTerm", "frmOpenWorkbook", "frmNewOptions",
                                "frmProtocolCreationWizard", "frmAdvancedUserOptions", "frmCommunicationSettings",
                                "frmDownloadNew", "frmDownloadProgress", "frmEnableToolsMenu", "frmNewAbout",
                                "frmUsersManual", "clsWorkbookProtection", "modQlon"};
    for (const QString& block : blocks)
        EXPECT_TRUE(modXlate::SelectBlock(block)) << block.toStdString();

    const std::map<QString, QStringList> keys = {
        {"frmMain", {"mnuFile", "mnuToolsTestFullSystem", "NotDisconnectYet", "sComPort1Selected",
                     "sErrorRetrievingComPortSetting", "sCannotOpenLogfile", "sApplicationNotRunnable",
                     "sNoSaveComPort", "sError"}},
        {"clsWorkbookProtection", {"sLuminometerRequiresWorkbook", "sExitExcelByExitingOurGUI", "sDoNotCloseWorkbook",
                                   "sDoNotRenameWorkbook", "sToCloseItPleaseUse", "sDoNotCloseDirectly",
                                   "sToSaveUnderNewName", "sDoNotSaveAsDirectly"}},
        {"modQlon", {"sWarningNoneOfThe", "sPumpsInitialized", "sWarningOnly", "sOf", "sClickOkOrCancel",
                     "sNewVersionOfSoftlogic", "sClickOkToDownloadNow", "sRequestingPermission",
                     "sNewVersionOfFirmware", "sCannotAccessComPort", "sComPortNumber", "sPortNumberAlreadyInUse",
                     "sBeginRepairViaDownload", "sSoftlogicIsDamaged", "sFirmwareIsDamaged",
                     "sPleaseRestoreParameters", "sForAdditionalSafety", "sDownloadingNotSuccessful",
                     "sCannotOpenDataFile", "sCannotEjectMechanismStuck", "sCannotEjectRequestStatus",
                     "sFileHasHeader", "sClickOkToDownload", "sVerifyFileSelection", "sPowerCycleTheInstrument",
                     "sDownloadCompleted"}},
        {"frmAdvancedUserOptions", {"Me.Caption", "lblUserAccessToExcelDuringRun", "optUserAccessToExcelDuringRun0",
                                    "optUserAccessToExcelDuringRun1"}},
    };
    for (const auto& [block, blockKeys] : keys) {
        ASSERT_TRUE(modXlate::SelectBlock(block));
        ASSERT_TRUE(modXlate::InitializeBlock());
        // Text also searches Main, so a key passes when either the block's sheet or Main has a
        // text for it.
        for (const QString& key : blockKeys)
            EXPECT_FALSE(modXlate::Text(key).isEmpty()) << block.toStdString() << ": " << key.toStdString();
        modXlate::EndBlock();
    }
    // Checks the list above and not the workbook: a key dropped from it by accident would
    // otherwise go unnoticed.
    EXPECT_EQ(keys.at("modQlon").size(), 26);
}

} // namespace

// An operator's account as it comes, without a Documents folder: the
// protocol and its results are saved and opened again from the home folder,
// nothing made by hand; without a home folder either, each choice says why
// it cannot offer a folder.
#include "LoadFixture.h"
#include "core/RegistryStore.h"
#include "core/modRegistry.h"
#include "protocols/frmOpenWorkbook.h"
#include "support/FreshAccount.h"
#include "support/ProgramBooks.h"

#include <QTimer>

namespace {

using namespace loadtest;
using testsupport::FreshAccount;
using testsupport::ScriptedDialogs;

class FreshAccountTest : public LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        frmOpenWorkbook::Unload();
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER,
                                  data.filePath(QStringLiteral("user.reg")));
        savedKeyPath = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
        account = std::make_unique<FreshAccount>();
    }
    void TearDown() override {
        account.reset();
        frmOpenWorkbook::Unload();
        modXlate::RegistryKeyPath = savedKeyPath;
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        testsupport::CloseAllButProgramBooks(app());
        LoadTest::TearDown();
    }

    // The start dialog's Open Saved Protocol, cancelled whenever the dialog
    // itself comes back.
    void openSavedProtocol() {
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout, [] {
            if (frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible())
                frmOpenWorkbook::Instance().cmdCancel->click();
        });
        watcher.start();
        frmOpenWorkbook::Instance().cmdOpenOldWorkbook_Click();
        watcher.stop();
    }

    QString startDialogText(const char* key) {
        modXlate::SelectBlock(QStringLiteral("frmOpenWorkbook"));
        modXlate::InitializeBlock();
        QString t;
        modXlate::GetText(QLatin1String(key), t);
        modXlate::EndBlock();
        return t;
    }

    std::unique_ptr<FreshAccount> account;
    QString savedKeyPath;
};

// The glow assay's protocol saved as a workbook, a copy of it saved beside
// it, and the workbook opened again from the start dialog, which offers it
// as the one used last; a super-protocol's member chosen from there too.
TEST_F(FreshAccountTest, SavingAndOpeningStartInTheHomeFolder) {
    const QString home = account->home();
    ASSERT_FALSE(QFileInfo::exists(home + QStringLiteral("/Documents")));
    open(ProgramDir + QStringLiteral("/Templates/Quenby/GlowAssay.xlt"));
    editor().SetTag(QStringLiteral("Start"));
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());

    const QString saved = home + QStringLiteral("/Glow run.xls");
    const QString copy = home + QStringLiteral("/Glow copy.xls");
    {
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(saved).answerFileDialog(copy);
        editor().SaveProtocolAs();
        editor().SaveCopyAs();
        ASSERT_EQ(dialogs.saveFileRequests().size(), 2u);
        EXPECT_EQ(dialogs.saveFileRequests()[0].initialFolder, home);
        // The second starts where the first was saved: the same folder.
        EXPECT_EQ(dialogs.saveFileRequests()[1].initialFolder, home);
    }
    EXPECT_TRUE(QFileInfo(saved).isFile());
    EXPECT_TRUE(QFileInfo(copy).isFile());

    // Closed, then opened again; the copy saved last is offered first.
    modExcel::CloseSavePermission = modExcel::PermitNextClose;
    app().ActiveWorkbook().Close(false);
    {
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(saved);
        openSavedProtocol();
        ASSERT_EQ(dialogs.openFileRequests().size(), 1u);
        EXPECT_EQ(dialogs.openFileRequests()[0].fileName, copy);
    }
    ASSERT_FALSE(app().ActiveWorkbook().IsNothing());
    EXPECT_EQ(app().ActiveWorkbook().Name(), QStringLiteral("Glow run.xls"));
    EXPECT_TRUE(modExcel::WorkbookFormatOK);

    // Without a workbook used last, the choice starts in the home folder.
    modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath,
                                  QStringLiteral("Old Workbook"), QString());
    {
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(std::nullopt).answerFileDialog(copy);
        openSavedProtocol();
        EXPECT_EQ(editor().ChooseWorkbookFile(), copy);
        ASSERT_EQ(dialogs.openFileRequests().size(), 2u);
        EXPECT_EQ(dialogs.openFileRequests()[0].initialFolder, home);
        EXPECT_EQ(dialogs.openFileRequests()[1].initialFolder, home);
    }
}

// Without a home folder the shell gives no personal folder: each choice says
// so in its own words and nothing is saved or opened.
TEST_F(FreshAccountTest, WithoutAHomeFolderEachChoiceSaysWhy) {
    openFixture(QStringLiteral("LegalNoInjection"));
    editor().SetTag(QStringLiteral("Start"));
    ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
    account->loseHome();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, ui::ApplicationTitle(), text("sNoDefaultFolderForWorkbookSaving"))
        .answer(ui::vbOK, ui::ApplicationTitle(), text("sNoDefaultFolderForWorkbookSaving"))
        .answer(ui::vbOK, ui::ApplicationTitle(), text("sNoDefaultFolderForWorkbookSelection"))
        .answer(ui::vbOK, {}, startDialogText("sCannotOpenOldWorkbook"));
    editor().SaveProtocolAs();
    editor().SaveCopyAs();
    EXPECT_TRUE(editor().ChooseWorkbookFile().isEmpty());
    openSavedProtocol();
    EXPECT_TRUE(dialogs.saveFileRequests().empty());
    EXPECT_TRUE(dialogs.openFileRequests().empty());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("In frmNewOptions:PathToLastFolderUsed, Cannot get path for the 'Personal' "
                       "folder")));
}

} // namespace

// The start dialog's choices in a real office: each opens and loads its
// workbook or brings the operator back to the dialog, freshly loaded, one
// modal level deep; the saved-workbook setting, the Beacon check's copies,
// the wizard's way into the editor, and the main window's closing of the
// protocol workbook before a File entry.
#include "LoadFixture.h"
#include "core/RegistryStore.h"
#include "core/frmMain.h"
#include "core/modRegistry.h"
#include "excel/Constants.h"
#include "protocols/frmOpenWorkbook.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "runtime/ProgramFolder.h"
#include "support/ProgramBooks.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;
using testsupport::CloseAllButProgramBooks;

// Gives the SHA-1 of the whole file, or an empty array if it cannot be opened. Two missing files
// thus compare equal: for NoSuchWorkbook both digests are empty, which shows that no file was
// created.
QByteArray digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// Keeps the tests apart although the dialog, the wizard, the settings file, the special folder and
// the Saving call points are shared by the whole program: SetUp puts them into a known state and
// TearDown undoes that, also after a failed assertion.
class StartDialogTest : public LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        // Both windows are single instances; unloading them makes the next Instance() load afresh
        // instead of handing over what an earlier test left.
        frmOpenWorkbook::Unload();
        frmProtocolCreationWizard::Unload();
        // Values stored under HKEY_CURRENT_USER go to a file in the test's data folder, where the
        // registry tests can write and read them back.
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER,
                                  data.filePath(QStringLiteral("user.reg")));
        // The personal folder is where the choice of an old workbook is expected to start looking
        // when no earlier one is stored.
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, data.path());
        // Drops call points set by an earlier test; their lambdas hold references to that test's
        // locals.
        frmOpenWorkbook::Saving() = {};
        // Taken before the line below may fill the path in, so that TearDown restores the value
        // found, even an empty one.
        savedKeyPath = modXlate::RegistryKeyPath;
        if (modXlate::RegistryKeyPath.isEmpty())
            modXlate::RegistryKeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
    }
    QString savedKeyPath;
    // Windows go first and workbooks after them, while the base fixture still stands; its own
    // TearDown comes last.
    void TearDown() override {
        modXlate::RegistryKeyPath = savedKeyPath;
        frmOpenWorkbook::Unload();
        frmProtocolCreationWizard::Unload();
        frmOpenWorkbook::Saving() = {};
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
        modExcel::SetExcelVersionOverride({});
        // Needed after the test that points the program folder at an empty temporary one, which is
        // deleted when that test ends.
        basic::SetAppPath(ProgramDir);
        CloseAllButProgramBooks(app());
        LoadTest::TearDown();
    }

    // Watches the start dialog while `run` goes: counts how often it comes
    // up (a new window each time), how deep the modal loops are, and cancels
    // it each time.
    struct Watch {
        int shows = 0;
        int maxDepth = 0;
        // Addresses for telling windows apart; the windows may be gone by the time the list is
        // looked at, so they must not be dereferenced.
        QList<const void*> windows;
    };
    // Cancelling at the tick that finds the dialog lets `run` return and keeps a later tick from
    // counting the same showing twice. If `run` shows nothing, the counts stay 0.
    Watch watchDialog(const std::function<void()>& run) {
        Watch watch;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            // Asked first because Instance() loads the dialog if there is none; the watcher would
            // otherwise spoil the later checks that it is unloaded.
            if (!frmOpenWorkbook::IsLoaded())
                return;
            frmOpenWorkbook& d = frmOpenWorkbook::Instance();
            if (!d.isVisible())
                return;
            ++watch.shows;
            watch.windows.push_back(&d);
            int depth = 0;
            // Counts the dialog's visible windows by object name. If a handler showed a new dialog
            // while the old one was still up, the depth would be 2 instead of 1.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == QLatin1String("frmOpenWorkbook"))
                    ++depth;
            watch.maxDepth = std::max(watch.maxDepth, depth);
            d.cmdCancel->click();
        });
        watcher.start();
        run();
        watcher.stop();
        return watch;
    }

    // Fetches the expected text from the dialog's own translation block, so the tests need not
    // repeat its wording. The block is selected and initialised before the lookup and ended after
    // it.
    QString dlgText(const char* key) {
        modXlate::SelectBlock(QStringLiteral("frmOpenWorkbook"));
        modXlate::InitializeBlock();
        QString t;
        modXlate::GetText(QLatin1String(key), t);
        modXlate::EndBlock();
        return t;
    }

    // Compares the full name including the extension, so "OldRevision.xls" matches and
    // "OldRevision" does not.
    bool isOpen(const QString& name) {
        excel::Workbooks books = app().Workbooks();
        // The office counts its workbooks from 1, hence the inclusive upper bound.
        for (long i = 1; i <= books.Count(); ++i)
            if (books.Item(i).Name() == name)
                return true;
        return false;
    }

    // Takes the name with its extension, as in "GlowAssay.xlt", whereas fixture() below adds
    // ".xls" itself.
    QString quenby(const char* name) {
        return ProgramDir + QStringLiteral("/Templates/Quenby/") + QLatin1String(name);
    }
    QString fixture(const char* name) {
        return FixtureDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".xls");
    }
};

// ------------------------------------------------------------------ the texts

TEST_F(StartDialogTest, LoadsCentredWithTheTranslatedTexts) {
    frmOpenWorkbook& d = frmOpenWorkbook::Instance();
    EXPECT_EQ(d.windowTitle(), dlgText("Me.Caption"));
    EXPECT_EQ(d.cmdQuenby->text(), dlgText("cmdQuenby"));
    EXPECT_EQ(d.cmdBeacon->toolTip(), dlgText("cmdBeacon.ToolTipText"));
    EXPECT_EQ(d.lblCancel->text(), dlgText("lblCancel"));
    EXPECT_EQ(d.texts().sBeaconCheckAbandoned, dlgText("sBeaconCheckAbandoned"));
    EXPECT_FALSE(d.texts().sWorkbookNotAvailable.isEmpty());
    // The tail begins with a slash because it is appended to a folder; the Beacon test builds its
    // working path from the same company, product and file name.
    EXPECT_EQ(d.BeaconWorkingCopyTail, QLatin1Char('/') + modXlate::CompanyName + QLatin1Char('/') +
                                           modXlate::ProductName +
                                           QStringLiteral("/BeaconCheckWithReferenceData.xls"));
    // Loading must not show the window: Instance() is also used just to reach the handlers.
    EXPECT_FALSE(d.isVisible());
}

// ------------------------------------------------------------------ file choices

TEST_F(StartDialogTest, AStandardAssayIsOpenedLoadedAndTheDialogUnloaded) {
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(quenby("GlowAssay.xlt"));
    // The handler is called on a loaded but unshown dialog, as from a menu. With a usable workbook
    // there is nothing to come back to, so no showing may be counted.
    const Watch watch = watchDialog([] { frmOpenWorkbook::Instance().cmdQuenby_Click(); });
    EXPECT_EQ(watch.shows, 0);
    EXPECT_FALSE(frmOpenWorkbook::IsLoaded());
    EXPECT_TRUE(modExcel::WorkbookFormatOK);
    EXPECT_TRUE(startEnabled());
    EXPECT_FALSE(editor().LoadedWorkbook.IsNothing());
    EXPECT_TRUE(modExcel::ProtocolWorkbook == app().ActiveWorkbook());
    // Asserted rather than expected, since the next line indexes the first request.
    ASSERT_EQ(dialogs.openFileRequests().size(), 1u);
    const ui::OpenFileRequest& r = dialogs.openFileRequests()[0];
    EXPECT_EQ(r.initialFolder, ProgramDir + QStringLiteral("/Templates/Quenby"));
    EXPECT_EQ(r.title, dlgText("sSelectQuenbyProtocol"));
    EXPECT_EQ(r.filter, dlgText("sBeginProtocolUsing") + QStringLiteral(" (*.xl*)"));
    EXPECT_TRUE(r.fileName.isEmpty());
}

TEST_F(StartDialogTest, EachFileChoiceCancelledFromTheMenuShowsTheDialogOnceFreshlyLoaded) {
    struct Case {
        const char* name;
        // A member pointer lets one loop body run the three handlers, which must behave alike when
        // the file dialog is cancelled.
        void (frmOpenWorkbook::*handler)();
    };
    const Case cases[] = {
        {"Quenby", &frmOpenWorkbook::cmdQuenby_Click},
        {"Advanced", &frmOpenWorkbook::cmdAdvancedProtocols_Click},
        {"Open", &frmOpenWorkbook::cmdOpenOldWorkbook_Click},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(std::nullopt);
        // Valid for starting the handler only: the dialog is unloaded by the time watchDialog
        // returns.
        frmOpenWorkbook* first = &frmOpenWorkbook::Instance();
        const Watch watch = watchDialog([&] { (first->*c.handler)(); });
        EXPECT_EQ(watch.shows, 1);
        EXPECT_EQ(watch.maxDepth, 1);
        EXPECT_FALSE(frmOpenWorkbook::IsLoaded());
        EXPECT_FALSE(startEnabled());
        EXPECT_EQ(dialogs.openFileRequests().size(), 1u);
    }
}

TEST_F(StartDialogTest, CancelledInsideTheDialogComesBackOnceAtOneModalLevel) {
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(std::nullopt);
    // The first showing clicks Quenby, the file dialog is cancelled, and the
    // dialog comes back; that one is cancelled.
    int shows = 0;
    int maxDepth = 0;
    // The visibility at the previous tick. Together with `last` it separates a new showing from
    // one already counted, which watchDialog need not do because it cancels at once.
    bool seenVisible = false;
    // A QPointer turns null when its window is destroyed, so a new dialog that happens to get the
    // same address is still recognised as new.
    QPointer<frmOpenWorkbook> last;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        const bool visible = frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible();
        // A new window, or the same one shown again.
        const bool cameUp = visible && (!seenVisible || last.isNull() ||
                                        last.data() != &frmOpenWorkbook::Instance());
        // Stored before the early return, so that a tick finding no dialog is remembered and the
        // next showing counts even if it is the same window.
        seenVisible = visible;
        if (!cameUp)
            return;
        frmOpenWorkbook& d = frmOpenWorkbook::Instance();
        last = &d;
        ++shows;
        int depth = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String("frmOpenWorkbook"))
                ++depth;
        maxDepth = std::max(maxDepth, depth);
        // The first showing sends the test through the cancelled file dialog and later ones are
        // cancelled. The expected course is thus shows 1, Quenby, shows 2, Cancel, and Showform
        // returns.
        if (shows == 1)
            d.cmdQuenby->click();
        else
            d.cmdCancel->click();
    });
    watcher.start();
    frmOpenWorkbook::Showform();
    watcher.stop();
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_FALSE(frmOpenWorkbook::IsLoaded());
}

TEST_F(StartDialogTest, WorkbooksThatCannotServeLeaveTheDiskAsItWas) {
    struct Case {
        const char* file;
        const char* boxTitleKey; // of frmNewOptions; nullptr: the dialog's "not available"
        bool staysOpen;
        bool dialogAgain;
    };
    // The outcomes differ by how far the choice gets. A missing file leads back to the dialog, a
    // workbook that is no protocol is closed again, and an old revision or a locked one stays open
    // for the operator; the last three do not bring the dialog back.
    const Case cases[] = {
        {"NoSuchWorkbook", nullptr, false, true},
        {"NotAProtocol", "sWorkbookSelected", false, false},
        {"OldRevision", "sLuminometryWorkbookSelected", true, false},
        {"TempLocked", "sWorkbookSelected", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = fixture(c.file);
        const QByteArray before = digest(path);
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(path);
        // The refusals of an opened workbook carry the editor's titles, found with text(); the
        // missing file is reported by the start dialog, whose texts come from dlgText().
        if (c.boxTitleKey)
            dialogs.answer(ui::vbOK, text(c.boxTitleKey));
        else
            dialogs.answer(ui::vbOK, dlgText("sWorkbookNotAvailable"));
        const Watch watch = watchDialog([] { frmOpenWorkbook::Instance().cmdQuenby_Click(); });
        EXPECT_EQ(watch.shows, c.dialogAgain ? 1 : 0);
        EXPECT_EQ(isOpen(QLatin1String(c.file) + QStringLiteral(".xls")), c.staysOpen);
        EXPECT_EQ(digest(path), before);
        EXPECT_FALSE(startEnabled());
        // OldRevision and TempLocked are still open here and would otherwise be carried into the
        // next round.
        CloseAllButProgramBooks(app());
        frmOpenWorkbook::Unload();
    }
}

// A file of random bytes named as a workbook: whatever the office makes of
// it, the operator hears that it cannot be used as a luminometer protocol,
// and the disk stays as it was.
TEST_F(StartDialogTest, AFileOfRandomBytesCannotBeUsedAsAProtocol) {
    const QString path = data.filePath(QStringLiteral("Random.xls"));
    {
        // The inner scope closes the file, so all bytes are on disk before the digest is taken and
        // the office opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        QRandomGenerator bytes(45);
        QByteArray content(16 * 1024, '\0');
        // bounded(256) excludes its limit and yields 0 to 255, so any byte value can occur in the
        // 16384 bytes.
        for (char& c : content)
            c = static_cast<char>(bytes.bounded(256));
        ASSERT_EQ(file.write(content), content.size());
    }
    const QByteArray before = digest(path);
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(path);
    dialogs.answer(ui::vbOK, text("sWorkbookSelected"));
    const Watch watch = watchDialog([] { frmOpenWorkbook::Instance().cmdQuenby_Click(); });
    EXPECT_EQ(watch.shows, 0);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(dialogs.boxes()[0].prompt.contains(
        QStringLiteral("cannot be used as a luminometer protocol")))
        << dialogs.boxes()[0].prompt.toStdString();
    EXPECT_FALSE(isOpen(QStringLiteral("Random.xls")));
    EXPECT_EQ(digest(path), before);
    EXPECT_FALSE(startEnabled());
    CloseAllButProgramBooks(app());
    frmOpenWorkbook::Unload();
}

// The counterpart to the NotAProtocol row above: there the choice itself opened the workbook and
// closes it again, here it was open beforehand and must be left alone.
TEST_F(StartDialogTest, ANonProtocolWorkbookOpenBeforeTheChoiceStaysOpen) {
    open(fixture("NotAProtocol"));
    ScriptedDialogs dialogs;
    dialogs.answerFileDialog(fixture("NotAProtocol"));
    dialogs.answer(ui::vbOK, text("sWorkbookSelected"));
    watchDialog([] { frmOpenWorkbook::Instance().cmdAdvancedProtocols_Click(); });
    EXPECT_TRUE(isOpen(QStringLiteral("NotAProtocol.xls")));
}

// ------------------------------------------------------------------ the saved workbook

TEST_F(StartDialogTest, WithoutOldWorkbookTheValueIsMadeEmptyAndTheChoiceStored) {
    ScriptedDialogs dialogs;
    const QString chosen = fixture("LegalNoInjection");
    dialogs.answerFileDialog(chosen);
    watchDialog([] { frmOpenWorkbook::Instance().cmdOpenOldWorkbook_Click(); });
    // With no stored value the request names no file and starts in the personal folder, which
    // SetUp pointed at the data folder.
    ASSERT_EQ(dialogs.openFileRequests().size(), 1u);
    EXPECT_EQ(dialogs.openFileRequests()[0].initialFolder, data.path());
    EXPECT_TRUE(dialogs.openFileRequests()[0].fileName.isEmpty());
    EXPECT_EQ(dialogs.openFileRequests()[0].title, dlgText("sReOpenOldWorkbook"));
    EXPECT_TRUE(modExcel::WorkbookFormatOK);
    // Read back through modRegistry and not through the dialog, to prove that the full path of the
    // chosen file reached the settings.
    QVariant value;
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(modRegistry::HKEY_CURRENT_USER,
                                                modXlate::RegistryKeyPath,
                                                QStringLiteral("Old Workbook"), value));
    EXPECT_EQ(value.toString(), chosen);
    // The first letter is enough here: "New template" and "New workbook" both pass, while the
    // "Start" and "Exit" reasons fail.
    EXPECT_EQ(editor().Tag().left(1), QStringLiteral("N"));
}

TEST_F(StartDialogTest, AStoredOldWorkbookIsPresetAndCancelledLeavesTheValue) {
    ScriptedDialogs dialogs;
    const QString stored = fixture("LegalOneInjection");
    // The key has to exist before a value can be put under it.
    ASSERT_TRUE(modRegistry::CreateKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath));
    ASSERT_TRUE(modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER,
                                              modXlate::RegistryKeyPath,
                                              QStringLiteral("Old Workbook"), stored));
    dialogs.answerFileDialog(std::nullopt);
    const Watch watch = watchDialog([] { frmOpenWorkbook::Instance().cmdOpenOldWorkbook_Click(); });
    EXPECT_EQ(watch.shows, 1);
    ASSERT_EQ(dialogs.openFileRequests().size(), 1u);
    EXPECT_EQ(dialogs.openFileRequests()[0].fileName, stored);
}

TEST_F(StartDialogTest, ARegistryFailureIsLoggedAndShownAndTheDialogComesBack) {
    // A plain file where the settings file's folder should be.
    QFile blocker(data.filePath(QStringLiteral("blocked")));
    // Opening for writing creates the file. As "blocked" is then no folder, blocked/user.reg
    // cannot be created below it, and creating the key fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    registry::SetSettingsFile(registry::HKEY_CURRENT_USER,
                              data.filePath(QStringLiteral("blocked/user.reg")));
    ScriptedDialogs dialogs;
    const QString expected =
        QStringLiteral("in frmOpenWorkbook:cmdOpenOldWorkbook_Click, cannot create key: "
                       "HKEY_CURRENT_USER\\") +
        modXlate::RegistryKeyPath;
    // Two boxes are expected in this order: the first from CreateKey itself, the second from the
    // handler, which adds where it happened and which key was meant.
    dialogs.answer(ui::vbOK, QStringLiteral("Failure in modRegistry:CreateKey"));
    dialogs.answer(ui::vbOK, expected, dlgText("sCannotOpenOldWorkbook"));
    const Watch watch = watchDialog([] { frmOpenWorkbook::Instance().cmdOpenOldWorkbook_Click(); });
    EXPECT_EQ(watch.shows, 1);
    EXPECT_TRUE(logText().contains(expected));
    // The handler gives up before asking for a file, so the operator does not choose a workbook
    // that could not be remembered.
    EXPECT_TRUE(dialogs.openFileRequests().empty());
}

// ------------------------------------------------------------------ the Beacon check

TEST_F(StartDialogTest, TheBeaconCopiesFromEachStartingState) {
    const QString folder = data.filePath(QStringLiteral("common")) + QLatin1Char('/') +
                           modXlate::CompanyName + QLatin1Char('/') + modXlate::ProductName;
    // The working copy is the workbook the check opens; the kept one beside it, with "Old" in its
    // name, holds the earlier data.
    const QString working = folder + QStringLiteral("/BeaconCheckWithReferenceData.xls");
    const QString kept = folder + QStringLiteral("/OldBeaconCheckWithReferenceData.xls");
    const QString beaconTemplate = ProgramDir + QStringLiteral("/Templates/BeaconCheck.xls");
    // A stand-in for collected reference data: a protocol workbook that is
    // not the template.
    const QString collected = fixture("LegalNoInjection");
    struct Case {
        const char* name;
        bool workingBefore, keptBefore;
        // Both pointers refer to the path strings declared above, which outlive the table; the
        // files are compared by digest, not by name.
        const QString* keptAfter;    // the file the kept copy is then
        const QString* workingAfter; // the file the working copy is then
    };
    // If both copies exist, they stay as they are. Otherwise the working copy comes from the
    // template. For "only working", the collected data must turn up in the kept copy before the
    // template takes its place; for "only kept", the kept copy is untouched.
    const Case cases[] = {
        {"neither", false, false, &beaconTemplate, &beaconTemplate},
        {"both", true, true, &collected, &collected},
        {"only working", true, false, &collected, &beaconTemplate},
        {"only kept", false, true, &collected, &beaconTemplate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round leaves both files behind, and QFile::copy refuses to overwrite an
        // existing target, so the copies below would fail without this.
        QFile::remove(working);
        QFile::remove(kept);
        if (c.workingBefore) {
            ASSERT_TRUE(QFile::copy(collected, working));
        }
        if (c.keptBefore) {
            ASSERT_TRUE(QFile::copy(collected, kept));
        }
        ScriptedDialogs dialogs;
        const Watch watch = watchDialog([] { frmOpenWorkbook::Instance().cmdBeacon_Click(); });
        EXPECT_EQ(watch.shows, 0);
        EXPECT_TRUE(modExcel::WorkbookFormatOK);
        EXPECT_EQ(modExcel::WorkbookName, QStringLiteral("BeaconCheckWithReferenceData.xls"));
        EXPECT_EQ(app().ActiveWorkbook().Name(),
                  QStringLiteral("BeaconCheckWithReferenceData.xls"));
        // Closed before the digests are taken, so that they read the files while the office no
        // longer has the working copy open.
        CloseAllButProgramBooks(app());
        EXPECT_EQ(digest(kept), digest(*c.keptAfter));
        EXPECT_EQ(digest(working), digest(*c.workingAfter));
    }
}

TEST_F(StartDialogTest, AFailingBeaconCopyIsLoggedShownAndAbandoned) {
    // A program folder without the template.
    QTemporaryDir program;
    basic::SetAppPath(program.path());
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, dlgText("sBeaconCheckAbandoned"), dlgText("sTemplateUnavailable"));
    frmOpenWorkbook& d = frmOpenWorkbook::Instance();
    // Called without a watcher: a failed copy is expected to leave this same dialog loaded with
    // its button enabled, not to bring up a new one as a cancelled file choice does.
    d.cmdBeacon_Click();
    EXPECT_TRUE(frmOpenWorkbook::IsLoaded());
    EXPECT_TRUE(d.cmdBeacon->isEnabled());
    // The expected text stops at "into ", leaving the target path open.
    EXPECT_TRUE(
        logText().contains(QStringLiteral("in frmOpenWorkbook:cmdBeacon_Click, cannot copy ") +
                           program.path() + QStringLiteral("/Templates/BeaconCheck.xls into ")));
    EXPECT_FALSE(isOpen(QStringLiteral("BeaconCheckWithReferenceData.xls")));
}

// ------------------------------------------------------------------ a new protocol

TEST_F(StartDialogTest, TheWizardsTagChoosesTheEditorsEntryWithTheTagStart) {
    struct Case {
        const char* wizardTag;
        bool saveAs;
    };
    for (const Case& c : {Case{"Save Protocol as", true}, Case{"Finish", false}}) {
        SCOPED_TRACE(c.wizardTag);
        // The editor's Tag is noted inside the call points, because the test is about its value at
        // the moment of the call, not after the handler has finished.
        QString editorTagAtSave, editorTagAtApply;
        int saves = 0, applies = 0;
        // Both call points are set in each round, so a call to the wrong one is counted and makes
        // the test fail instead of passing unnoticed.
        frmOpenWorkbook::Saving().cmdSaveProtocolAsClickByWizard = [&] {
            ++saves;
            editorTagAtSave = editor().Tag();
        };
        frmOpenWorkbook::Saving().cmdApplyChangesClickByWizard = [&] {
            ++applies;
            editorTagAtApply = editor().Tag();
        };
        // The operator finishes the wizard: a template named, the Tag set.
        QTimer finisher;
        finisher.setInterval(10);
        QObject::connect(&finisher, &QTimer::timeout, [&] {
            if (!frmProtocolCreationWizard::IsLoaded() ||
                !frmProtocolCreationWizard::Instance().isVisible())
                return;
            frmProtocolCreationWizard& w = frmProtocolCreationWizard::Instance();
            // Path, name and Tag are set before the hide, since the waiting handler goes on from
            // there and acts on them.
            modExcel::WorkbookPath = ProgramDir + QStringLiteral("/Templates/New/NoInjection.xlt");
            modExcel::WorkbookName = QStringLiteral("NoInjection.xlt");
            w.SetTag(QLatin1String(c.wizardTag));
            // Hidden, not unloaded, so the handler can still read the wizard's Tag. Unloading is
            // left to the handler, which is checked below.
            w.hide();
        });
        finisher.start();
        ScriptedDialogs dialogs;
        const Watch watch =
            watchDialog([] { frmOpenWorkbook::Instance().cmdCreateNewProtocol_Click(); });
        finisher.stop();
        EXPECT_EQ(watch.shows, 0);
        EXPECT_EQ(saves, c.saveAs ? 1 : 0);
        EXPECT_EQ(applies, c.saveAs ? 0 : 1);
        EXPECT_EQ(c.saveAs ? editorTagAtSave : editorTagAtApply, QStringLiteral("Start"));
        EXPECT_FALSE(frmProtocolCreationWizard::IsLoaded());
        EXPECT_FALSE(frmOpenWorkbook::IsLoaded());
        QVariant value;
        // The template's full path is expected under the subkey TemplateOrWorkbook, not directly
        // under the program's key.
        EXPECT_TRUE(modRegistry::QueryValueUnderKey(modRegistry::HKEY_CURRENT_USER,
                                                    modXlate::RegistryKeyPath +
                                                        QStringLiteral("\\TemplateOrWorkbook"),
                                                    QStringLiteral("Template"), value));
        EXPECT_EQ(value.toString(), ProgramDir + QStringLiteral("/Templates/New/NoInjection.xlt"));
        CloseAllButProgramBooks(app());
    }
}

// In the first round the wizard is hidden with nothing chosen, in the second with the path of a
// file that does not exist. Both must lead to one showing of the dialog and leave the number of
// open workbooks unchanged.
TEST_F(StartDialogTest, ACancelledWizardOrAMissingTemplateBringsTheDialogBack) {
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing template" : "cancelled");
        QTimer finisher;
        finisher.setInterval(10);
        QObject::connect(&finisher, &QTimer::timeout, [&] {
            if (!frmProtocolCreationWizard::IsLoaded() ||
                !frmProtocolCreationWizard::Instance().isVisible())
                return;
            if (missing)
                modExcel::WorkbookPath = data.filePath(QStringLiteral("NoSuch.xlt"));
            frmProtocolCreationWizard::Instance().hide();
        });
        finisher.start();
        ScriptedDialogs dialogs;
        // A box is scripted for the missing template alone; merely cancelling the wizard has
        // nothing to report.
        if (missing)
            dialogs.answer(ui::vbOK, dlgText("sWorkbookNotAvailable"));
        const long before = app().Workbooks().Count();
        const Watch watch =
            watchDialog([] { frmOpenWorkbook::Instance().cmdCreateNewProtocol_Click(); });
        finisher.stop();
        EXPECT_EQ(watch.shows, 1);
        EXPECT_EQ(app().Workbooks().Count(), before);
        EXPECT_FALSE(frmProtocolCreationWizard::IsLoaded());
    }
}

// ------------------------------------------------------------------ activation

TEST_F(StartDialogTest, BeforeVersion15TheOfficeIsMinimisedAtActivation) {
    // One version on either side of the limit: 14.0 is below 15 and must minimise the office, 16.0
    // is above it and must not.
    for (const char* version : {"14.0", "16.0"}) {
        SCOPED_TRACE(version);
        modExcel::SetExcelVersionOverride(QLatin1String(version));
        // Set in each round, because the 14.0 round leaves the office minimised and the 16.0 round
        // would then see that state.
        app().SetWindowState(excel::xlNormal);
        int stateWhileShown = 0;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible()) {
                // Read while the dialog is up, as the minimising belongs to its activation; the
                // cancel then ends the showing.
                stateWhileShown = app().WindowState();
                frmOpenWorkbook::Instance().cmdCancel->click();
            }
        });
        watcher.start();
        frmOpenWorkbook::Showform();
        watcher.stop();
        if (QLatin1String(version) == QLatin1String("14.0")) {
            EXPECT_EQ(stateWhileShown, excel::xlMinimized);
        } else {
            EXPECT_NE(stateWhileShown, excel::xlMinimized);
        }
    }
}

TEST_F(StartDialogTest, TheMeasurementWindowsCallPointShowsTheDialog) {
    // Calling an empty std::function throws, so the call point is checked first. The operator bool
    // of std::function is explicit, hence the cast.
    ASSERT_TRUE(static_cast<bool>(frmLumiTerm::Protocols().ShowStartDialog));
    const Watch watch = watchDialog([] { frmLumiTerm::Protocols().ShowStartDialog(); });
    EXPECT_EQ(watch.shows, 1);
}

// ------------------------------------------------------------------ closing before a File entry

class CloseProtocolWorkbookTest : public StartDialogTest {
protected:
    frmMain& main() { return MainWindow(); }
};

TEST_F(CloseProtocolWorkbookTest, NothingOrOnlyTheProgramsOwnWorkbookClosesNothing) {
    ScriptedDialogs dialogs;
    const QString before = logText();
    // Only the translations workbook is open.
    app().Workbooks().Item(modXlate::TranslationsWorkbookName).Activate();
    // True means the caller may go on, not that something was closed: the translations workbook is
    // active and must stay open, with nothing logged.
    EXPECT_TRUE(main().CloseProtocolWorkbook());
    EXPECT_EQ(logText(), before);
    EXPECT_TRUE(isOpen(modXlate::TranslationsWorkbookName));
}

TEST_F(CloseProtocolWorkbookTest, UnsavedChangesAreAskedAbout) {
    struct Case {
        const char* name;
        ui::MsgBoxResult answer;
        bool closed;
        bool savedOnDisk;
    };
    // Cancel is the one answer that returns false, which tells the File entry not to go on. Yes
    // and No both close the workbook, but only Yes changes the file.
    const Case cases[] = {
        {"Yes", ui::vbYes, true, true},
        {"No", ui::vbNo, true, false},
        {"Cancel", ui::vbCancel, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = data.filePath(QStringLiteral("Own.xls"));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(fixture("LegalNoInjection"), path));
        // QFile::copy carries the permissions over, so a read-only fixture would give a read-only
        // copy and the Yes round could not save.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
        const QByteArray before = digest(path);
        excel::Workbook wb = open(path);
        wb.Activate();
        // An edit outside the program makes the workbook unsaved, which is what brings up the
        // question.
        app().ActiveSheet().Range(QStringLiteral("Z99")).SetValue(QStringLiteral("changed"));
        // Loads the editor, so that finding it unloaded afterwards shows that the close did it.
        frmNewOptions::Instance();
        ScriptedDialogs dialogs;
        dialogs.answer(c.answer, QString(), QStringLiteral("Own.xls"));
        EXPECT_EQ(main().CloseProtocolWorkbook(), c.closed);
        EXPECT_EQ(isOpen(QStringLiteral("Own.xls")), !c.closed);
        EXPECT_EQ(digest(path) != before, c.savedOnDisk);
        if (c.closed) {
            EXPECT_TRUE(logText().contains(QStringLiteral("menu File:Close")));
            EXPECT_FALSE(frmNewOptions::IsLoaded());
            EXPECT_FALSE(startEnabled());
            // The workbook was none that protection guards: the permission
            // stays for the next guarded close.
            EXPECT_EQ(modExcel::CloseSavePermission, modExcel::PermitNextClose);
        }
        // After Cancel the workbook is still open and has to be closed here.
        CloseAllButProgramBooks(app());
    }
}

// A workbook made from a template has no file yet: the question names it as
// the office names it in its window ("Untitled 1"), not by the name the
// program knows it by.
TEST_F(CloseProtocolWorkbookTest, TheQuestionNamesAWorkbookAsTheOfficeDoes) {
    excel::Workbook wb = open(quenby("GlowAssay.xlt"));
    // An empty path confirms that opening the template made a new workbook without a file, the
    // situation this test needs.
    ASSERT_TRUE(wb.Path().isEmpty());
    wb.Sheets().Item(1).Range(QStringLiteral("Z99")).SetValue(QStringLiteral("changed"));
    frmNewOptions::Instance();
    ScriptedDialogs dialogs;
    // No is answered because Yes would require a file name the workbook does not have.
    dialogs.answer(ui::vbNo);
    EXPECT_TRUE(main().CloseProtocolWorkbook());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    const QString prompt = dialogs.boxes()[0].prompt;
    // The number depends on how many unnamed workbooks the office has made so far, so any digits
    // are accepted; the quotes make sure that the whole name is matched.
    static const QRegularExpression officeName(QStringLiteral("'Untitled [0-9]+'"));
    EXPECT_TRUE(officeName.match(prompt).hasMatch()) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(QStringLiteral("Book"))) << prompt.toStdString();
}

// A workbook the editor refused (an old revision, readings with nowhere to
// go) is as the operator opened it: File > Open closes it without asking
// about changes, and its file stays as it was.
TEST_F(CloseProtocolWorkbookTest, ARefusedWorkbookClosesUnaskedAndUnchanged) {
    const std::pair<const char*, const char*> cases[] = {
        {"OldRevision", "sLuminometryWorkbookSelected"},
        {"MissingPointer", "sWorkbookNoStorage"},
        {"MissingData2Pointer", "sWorkbookNoStorage"},
    };
    for (const auto& [file, titleKey] : cases) {
        SCOPED_TRACE(file);
        const QString name = QLatin1String(file) + QStringLiteral(".xls");
        const QString path = data.filePath(name);
        QFile::remove(path);
        // The test works on a copy in the data folder, so the fixture stays intact even if the
        // close were to write to the file.
        ASSERT_TRUE(QFile::copy(fixture(file), path));
        QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
        const QByteArray before = digest(path);
        {
            // The scope ends this script before the next one begins, so no answer meant for the
            // refusal is left for the File > Open step.
            ScriptedDialogs dialogs;
            dialogs.answerFileDialog(path);
            dialogs.answer(ui::vbOK, text(titleKey));
            watchDialog([] { frmOpenWorkbook::Instance().cmdQuenby_Click(); });
        }
        ASSERT_TRUE(isOpen(name));
        // The refusal must leave the workbook marked as saved; that is why closing it later raises
        // no question.
        EXPECT_TRUE(app().Workbooks().Item(name).Saved());
        {
            // File > Open: no question, then the start dialog's file choice,
            // which the operator cancels.
            ScriptedDialogs dialogs;
            dialogs.answerFileDialog(std::nullopt);
            // The cancelled file choice may bring the start dialog back, and watchDialog cancels
            // it so that trigger() can return.
            watchDialog([this] { main().mnuFileOpen->trigger(); });
        }
        EXPECT_FALSE(isOpen(name));
        EXPECT_EQ(digest(path), before);
        CloseAllButProgramBooks(app());
        frmOpenWorkbook::Unload();
    }
}

} // namespace

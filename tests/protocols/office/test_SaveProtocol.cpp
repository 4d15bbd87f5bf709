// Saving the protocol under a new name and saving a copy: templates and
// workbooks, a super-protocol's members when the folder changes, the
// workbook used last, refusals, cancelling, and the save permission.
#include "LoadFixture.h"
#include "core/RegistryStore.h"
#include "core/WorkbookProtection.h"
#include "core/modRegistry.h"
#include "protocols/ProtocolFormat.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>

namespace {

using namespace loadtest;
using testsupport::ScriptedDialogs;

// Adds to the load fixture a temporary folder with two working folders, a settings file for the
// registry and a redirected personal folder, so that saving touches neither the user's settings
// nor the user's documents.
class SaveTest : public LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        ASSERT_TRUE(folders.isValid());
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, folders.filePath("user.reg"));
        savedKeyPath = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, folders.path());
        // A lies one level deeper than B, so that a member path starting with "..\" still ends
        // inside the temporary folder, under Top.
        a = folders.filePath(QStringLiteral("Top/A"));
        b = folders.filePath(QStringLiteral("B"));
        ASSERT_TRUE(QDir().mkpath(a));
        ASSERT_TRUE(QDir().mkpath(b));
    }
    // The redirections are shared by the whole process and would leak into later tests. They are
    // undone here, while the temporary folder still exists, since that goes with the fixture
    // object after TearDown.
    void TearDown() override {
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        modXlate::RegistryKeyPath = savedKeyPath;
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
        LoadTest::TearDown();
    }
    // A fixture copied into a folder, opened and loaded from there.
    bool loadFrom(const QString& folder, const QString& name) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".xls");
        // QFile::copy does not overwrite. A test that loads the same fixture twice from one folder
        // gets the file already lying there, so one that needs a fresh copy has to remove the old
        // file first.
        QFile::copy(FixtureDir + QLatin1Char('/') + name + QStringLiteral(".xls"), path);
        open(path);
        editor().SetTag(QStringLiteral("Start"));
        return editor().LoadOptionsFromWorkbook();
    }
    // The path that the program stored as the workbook used last; an entry not yet stored leaves
    // the value untouched and reads as an empty text.
    static QString oldWorkbook() {
        QVariant value;
        modRegistry::QueryValueUnderKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath,
                                        QStringLiteral("Old Workbook"), value);
        return value.toString();
    }
    static void setOldWorkbook(const QString& path) {
        // The settings file starts out empty, so the key is created before a value is put under
        // it.
        modRegistry::CreateKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath);
        modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath,
                                      QStringLiteral("Old Workbook"), path);
    }
    // The formula text behind a name in the active workbook. A name that does not exist gives an
    // empty text instead of an exception, so a comparison fails with a readable message and the
    // test goes on.
    static QString definition(const QString& name) {
        try {
            return modExcel::ExcelApp->ActiveWorkbook().Names().Item(name).RefersTo();
        } catch (const excel::ExcelError&) {
            return {};
        }
    }
    static QStringList items() {
        QStringList out;
        for (int i = 0; i < editor().lstSuperProtocol->count(); ++i)
            out << editor().lstSuperProtocol->item(i)->text();
        return out;
    }
    // Reopens a saved file and loads it: True when it is a legal protocol.
    bool reloadsLegal(const QString& path) {
        // Its own script, separate from the caller's, so boxes raised by the reload do not mix
        // with those the caller counts.
        ScriptedDialogs dialogs;
        excel::Workbook wb = app().Workbooks().Open(path);
        wb.Activate();
        // The workbook is opened directly, so the path and name that the program keeps beside it
        // have to be set by hand before the load.
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        editor().SetTag(QStringLiteral("Start"));
        // Both parts are needed: a load can succeed and still leave values that had to be
        // defaulted or corrected.
        const bool legal = editor().LoadOptionsFromWorkbook() && modMain::OptionValuesLegal;
        wb.Close(false);
        return legal;
    }

    // Removes the folder and all it holds when the fixture is destroyed, so each test starts with
    // empty folders.
    QTemporaryDir folders;
    QString savedKeyPath, a, b;
};

// The extension typed by the operator counts, in either case of letters. The three names differ
// because folder B is not emptied between the rounds.
TEST_F(SaveTest, TheNameDecidesTemplateOrWorkbookAndTheSavedFileReloadsLegal) {
    for (const char* file : {"Protocol.xlt", "Protocol2.XLT", "Protocol3.xls"}) {
        SCOPED_TRACE(file);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalTwoInjections")));
        // The handle is taken before saving and used after it: Save As renames the open workbook,
        // so the same handle must then report the new file name and count as saved.
        const excel::Workbook wb = app().ActiveWorkbook();
        const QString path = b + QLatin1Char('/') + QLatin1String(file);
        dialogs.answerFileDialog(path);
        editor().WriteOptionsToWorkbook();
        editor().SaveProtocolAs();
        ASSERT_EQ(dialogs.fileDialogTitles().size(), 1u);
        EXPECT_EQ(dialogs.fileDialogTitles().front(), text("SaveProtocolAs_DialogTitle"));
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(modExcel::WorkbookPath, path);
        EXPECT_EQ(modExcel::WorkbookName, QLatin1String(file));
        EXPECT_EQ(oldWorkbook(), path);
        EXPECT_TRUE(wb.Saved());
        EXPECT_EQ(wb.Name(), QLatin1String(file));
        // Saving needs a permission for its own duration; afterwards nothing may be left that
        // would let a later close or save through.
        EXPECT_EQ(modExcel::CloseSavePermission, modExcel::PermitNothing);
        EXPECT_TRUE(logText().contains(QStringLiteral("Saved as: ") + path));
        EXPECT_TRUE(dialogs.boxes().empty());
        // Closed first, because the reload opens the very same path.
        wb.Close(false);
        EXPECT_TRUE(reloadsLegal(path));
    }
}

TEST_F(SaveTest, TheShippedNewTemplatesPassApplyAndReloadLegalSavedEitherWay) {
    for (const char* kind : {"NoInjection", "AfterInjection", "BeforeAndAfterInjection",
                             "AfterBothInjections", "BeforeAndAfterTwoInjections"}) {
        for (const char* extension : {".xlt", ".xls"}) {
            SCOPED_TRACE(std::string(kind) + extension);
            ScriptedDialogs dialogs;
            open(ProgramDir + QStringLiteral("/Templates/New/") + QLatin1String(kind) +
                 QStringLiteral(".xlt"));
            const excel::Workbook wb = app().ActiveWorkbook();
            editor().SetTag(QStringLiteral("Start"));
            ASSERT_TRUE(editor().LoadOptionsFromWorkbook());
            ASSERT_TRUE(modMain::OptionValuesLegal);
            // Checking the values as Apply does must succeed without a box, and the next line
            // makes sure that the check has not itself taken back the legal state.
            EXPECT_TRUE(editor().ValuesAreAllOK());
            EXPECT_TRUE(modMain::OptionValuesLegal);
            const QString path =
                b + QLatin1Char('/') + QLatin1String(kind) + QLatin1String(extension);
            dialogs.answerFileDialog(path);
            // Nothing is written to the workbook beforehand, so what is reloaded are the
            // template's own values, once from each file type.
            editor().SaveProtocolAs();
            EXPECT_TRUE(dialogs.boxes().empty());
            wb.Close(false);
            EXPECT_TRUE(reloadsLegal(path));
        }
    }
}

// A relative member is meant from the folder of its super-protocol. Moved from A to B,
// ".\Member1.xls" would point into B, so it is rewritten to lie in A; "..\Other\Member4.xls"
// resolves against Top. An absolute path stays as it is, and saving within A changes none of them.
TEST_F(SaveTest, ASuperProtocolsRelativeMembersBecomeAbsoluteInANewFolder) {
    const QString parent = QFileInfo(a).path();
    const QStringList listed = {QStringLiteral(".\\Member1.xls"),
                                QStringLiteral("..\\Other\\Member4.xls"),
                                QStringLiteral("/abs/Member9.xls")};
    const QStringList absolute = {a + QStringLiteral("/Member1.xls"),
                                  parent + QStringLiteral("/Other/Member4.xls"),
                                  QStringLiteral("/abs/Member9.xls")};
    struct Case {
        const char* title;
        bool copy;
        bool intoA;
    };
    for (const Case& c : {Case{"Save As into B", false, false}, Case{"copy into B", true, false},
                          Case{"Save As into A", false, true}}) {
        SCOPED_TRACE(c.title);
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        loadFrom(a, QStringLiteral("SuperProtocol"));
        const excel::Workbook wb = app().ActiveWorkbook();
        const QString original = modExcel::WorkbookPath;
        editor().lstSuperProtocol->clear();
        editor().lstSuperProtocol->addItems(listed);
        // Puts the edited list into the workbook's names before saving, since those names are what
        // the checks below read back.
        editor().WriteOptionsToWorkbook();
        const QString path =
            (c.intoA ? a : b) + QStringLiteral("/Super") + (c.copy ? "Copy" : "") + ".xls";
        dialogs.answerFileDialog(path);
        if (c.copy)
            editor().SaveCopyAs();
        else
            editor().SaveProtocolAs();
        EXPECT_TRUE(QFileInfo::exists(path));
        const QStringList& names = c.intoA ? listed : absolute;
        // The names count from 1 and the list from 0. Each definition is a formula holding a
        // quoted text, hence the added ="...".
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(definition(ProtocolFormat::SubProtocolName(i + 1)),
                      QStringLiteral("=\"") + names.at(i) + QLatin1Char('"'))
                << i;
        // Save As shows the new texts; a copy leaves the list as it was.
        EXPECT_EQ(items(), c.copy || c.intoA ? listed : absolute);
        EXPECT_EQ(modExcel::WorkbookPath, c.copy ? original : path);
        // The workbook used last is the new file in all three cases, even for a copy, where the
        // program goes on working with the original.
        EXPECT_EQ(oldWorkbook(), path);
        EXPECT_TRUE(wb.Saved());
        if (c.copy) {
            EXPECT_EQ(wb.Name(), QStringLiteral("SuperProtocol.xls"));
            EXPECT_TRUE(logText().contains(QStringLiteral("Saved a copy as: ") + path));
        }
        wb.Close(false);
        // The next round copies the fixture to this same path, and the copy would not replace a
        // file left here.
        QFile::remove(a + QStringLiteral("/SuperProtocol.xls"));
    }
}

// The editor's list and the active workbook disagree on purpose: the list names a member that
// occurs in no workbook. The copy has to read the members from the workbook's names and leave the
// list alone.
TEST_F(SaveTest, ACopyTakesTheActiveWorkbooksOwnMembersNotTheList) {
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalNoInjection")));
    editor().lstSuperProtocol->clear();
    editor().lstSuperProtocol->addItems({QStringLiteral(".\\FromTheList.xls")});
    // The operator's super-protocol, active in the office, lies in A too.
    const QString super = a + QStringLiteral("/SuperProtocol.xls");
    QFile::copy(FixtureDir + QStringLiteral("/SuperProtocol.xls"), super);
    const excel::Workbook other = app().Workbooks().Open(super);
    other.Activate();
    // The program's record of path and name must follow the switch, because the members are made
    // absolute from the folder of the active workbook.
    modExcel::WorkbookPath = super;
    modExcel::WorkbookName = QStringLiteral("SuperProtocol.xls");
    const QString path = b + QStringLiteral("/Copy.xls");
    dialogs.answerFileDialog(path);
    editor().SaveCopyAs();
    EXPECT_EQ(definition(QStringLiteral("SubProtocol1")),
              QStringLiteral("=\"") + a + QStringLiteral("/Member1.xls\""));
    EXPECT_EQ(definition(QStringLiteral("SubProtocol2")),
              QStringLiteral("=\"") + a + QStringLiteral("/Member2.xls\""));
    // Past the gap at 3 there are no members.
    EXPECT_EQ(definition(QStringLiteral("SubProtocol4")), QStringLiteral("=\".\\Member4.xls\""));
    // Confirms the gap in the fixture, without which the unchanged fourth member would prove
    // nothing.
    EXPECT_FALSE(modExcel::NamedVariableExists(QStringLiteral("SubProtocol3")));
    EXPECT_EQ(items(), QStringList{QStringLiteral(".\\FromTheList.xls")});
    other.Close(false);
}

// One click goes through the whole path: the edited controls are written to the workbook, it is
// saved, and the options are applied, which closes the editor through its OK exit and enables
// Start.
TEST_F(SaveTest, TheSaveProtocolAsButtonWritesSavesAndApplies) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalOneInjection")));
    frmNewOptions& e = editor();
    e.SetTag(QStringLiteral("Options"));
    e.show();
    e.updIncubationDelay->SetValue(42);
    const QString path = b + QStringLiteral("/New.xlt");
    dialogs.answerFileDialog(path);
    e.cmdSaveProtocolAs->click();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(e.Tag(), frmNewOptions::ExitViaOk);
    EXPECT_FALSE(e.isVisible());
    EXPECT_TRUE(e.cmdSaveProtocolAs->isEnabled());
    EXPECT_TRUE(startEnabled());
    EXPECT_TRUE(dialogs.boxes().empty());
    app().ActiveWorkbook().Close(false);
    // The saved file holds the edit.
    excel::Workbook saved = app().Workbooks().Open(path);
    saved.Activate();
    // Reading 42 from the file, and not from the editor, shows that the controls were written
    // before the save and not after it.
    EXPECT_EQ(modExcel::ReadNamedVariable(QStringLiteral("IncubationDelay")).toInt(), 42);
    saved.Close(false);
}

TEST_F(SaveTest, CancellingStoresNothing) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalNoInjection")));
    // A known entry is stored first, so that "unchanged" can be told from "never written" after
    // the cancelled dialogs.
    setOldWorkbook(a + QStringLiteral("/Before.xls"));
    const QString logBefore = logText();
    for (bool copy : {false, true}) {
        // No file name stands for the operator cancelling the file dialog.
        dialogs.answerFileDialog(std::nullopt);
        if (copy)
            editor().SaveCopyAs();
        else
            editor().SaveProtocolAs();
    }
    EXPECT_EQ(oldWorkbook(), a + QStringLiteral("/Before.xls"));
    EXPECT_EQ(logText(), logBefore);
    EXPECT_EQ(QDir(b).entryList(QDir::Files).size(), 0);
    EXPECT_EQ(modExcel::CloseSavePermission, modExcel::PermitNothing);
    EXPECT_TRUE(dialogs.boxes().empty());
}

// What the operator sees in a real save dialog: its file types, the one
// selected, and the files of the folder each type lists.
struct SeenInDialog {
    QStringList filters;
    // Read before the test goes through the types, since selecting one changes it.
    QString selected;
    std::vector<QStringList> listedPerFilter; // in the order of `filters`
};

// The names the dialog lists in its folder once it has read it (the
// dialog reads folders on a thread of its own): those of `expected` that
// appear within a generous bound, and any others.
QStringList listedFiles(QFileDialog& dialog, const QStringList& expected) {
    // The model belongs to Qt's own file dialog. A dialog without it gives an empty list, which
    // fails in the caller's comparison.
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model)
        return {};
    const QModelIndex root = model->index(dialog.directory().absolutePath());
    const auto names = [&] {
        QStringList out;
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (!model->isDir(index))
                out << model->fileName(index);
        }
        // The order of the model is of no interest; sorted, the names can be compared with a fixed
        // list.
        out.sort();
        return out;
    };
    QElapsedTimer clock;
    clock.start();
    // Ends as soon as all expected names are there. If one never comes, the loop gives up after
    // 60000 milliseconds and the caller's comparison fails, so the test cannot hang.
    while (clock.elapsed() < 60000) {
        const QStringList now = names();
        bool all = true;
        for (const QString& name : expected)
            all = all && now.contains(name);
        if (all)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Whatever else the folder listing brings in settles meanwhile.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return names();
}

// Shows the save dialog through the program's real dialogs and reads it
// like the operator, then cancels it.
SeenInDialog seeSaveDialog(const std::function<void()>& save,
                           const std::vector<QStringList>& expectedPerFilter) {
    // The save call blocks while its dialog is open, so the reading is done by a timer that fires
    // in the dialog's own event loop. It has to be started before the call.
    SeenInDialog seen;
    ui::QtDialogs real;
    ui::DialogHandler* previous = ui::SetDialogHandler(&real);
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before reading, because the listing processes events and a further tick would
        // start a second reading inside the first.
        watcher.stop();
        seen.filters = dialog->nameFilters();
        seen.selected = dialog->selectedNameFilter();
        for (qsizetype i = 0; i < seen.filters.size(); ++i) {
            dialog->selectNameFilter(seen.filters.at(i));
            // A type beyond the expected ones waits for no names; the longer result then fails the
            // caller's comparison instead of an index running past the end.
            seen.listedPerFilter.push_back(listedFiles(
                *dialog, i < static_cast<qsizetype>(expectedPerFilter.size())
                             ? expectedPerFilter[static_cast<std::size_t>(i)]
                             : QStringList()));
        }
        dialog->reject();
    });
    watcher.start();
    save();
    watcher.stop();
    // Put back before the local dialog handler goes out of scope, so that no pointer to it
    // remains.
    ui::SetDialogHandler(previous);
    return seen;
}

TEST_F(SaveTest, TheSaveDialogsOfferTheirFileTypesAndListTheFolder) {
    ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalNoInjection")));
    // One file for each outcome: a template, a workbook, and a text file that no type may list.
    for (const char* name : {"Kept.xlt", "Results.xls", "Notes.txt"}) {
        QFile file(b + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The lists below are those of folder B, so the dialogs are expected to start in the folder of
    // the workbook used last.
    setOldWorkbook(b + QStringLiteral("/Results.xls"));
    const QStringList templates{QStringLiteral("Kept.xlt")};
    const QStringList workbooks{QStringLiteral("Kept.xlt"), QStringLiteral("Results.xls")};
    const QStringList copies{QStringLiteral("Results.xls")};

    const SeenInDialog protocol =
        seeSaveDialog([] { editor().SaveProtocolAs(); }, {templates, workbooks});
    EXPECT_EQ(protocol.filters, (QStringList{text("sSaveProtocolAsTemplate") + " (*.xlt)",
                                             text("sSaveAsTemplateOrWorkbook") + " (*.xl*)"}));
    EXPECT_EQ(protocol.selected, protocol.filters.value(0));
    // The first type lists the template alone; the wider pattern takes both files, as both
    // extensions start with xl.
    EXPECT_EQ(protocol.listedPerFilter, (std::vector<QStringList>{templates, workbooks}));

    const SeenInDialog copy = seeSaveDialog([] { editor().SaveCopyAs(); }, {copies});
    EXPECT_EQ(copy.filters, QStringList{text("SaveAs_Filter") + " (*.xls)"});
    EXPECT_EQ(copy.selected, copy.filters.value(0));
    EXPECT_EQ(copy.listedPerFilter, std::vector<QStringList>{copies});

    // Cancelled: nothing saved.
    EXPECT_EQ(QDir(b).entryList(QDir::Files).size(), 3);
}

// A failed save has three consequences: a box, a log entry with the path and the reason, and the
// chosen path stored as the workbook used last all the same. Name, workbook and permission stay as
// they were before the attempt.
TEST_F(SaveTest, ARefusedSaveIsLoggedAndShownAndTheWorkbookUsedLastIsStillStored) {
    struct Case {
        const char* title;
        bool copy;
        bool openElsewhere;
    };
    for (const Case& c :
         {Case{"no such folder", false, false}, Case{"copy, no such folder", true, false},
          Case{"open as another workbook", false, true}}) {
        SCOPED_TRACE(c.title);
        ScriptedDialogs dialogs;
        ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalNoInjection")));
        const excel::Workbook wb = app().ActiveWorkbook();
        // A folder that is a file.
        QFile blocker(folders.filePath(QStringLiteral("blocker")));
        // A file where the path needs a folder makes saving impossible whatever rights the user
        // running the tests has.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString path = folders.filePath(QStringLiteral("blocker/P.xls"));
        excel::Workbook other;
        if (c.openElsewhere) {
            path = b + QStringLiteral("/Open.xls");
            QFile::copy(FixtureDir + QStringLiteral("/LegalOneInjection.xls"), path);
            other = app().Workbooks().Open(path);
            // Opening the second workbook made it the active one, and the save works on the active
            // workbook, so the protocol is brought back to the front.
            wb.Activate();
        }
        dialogs.answerFileDialog(path);
        dialogs.answer(ui::vbOK, text("sError"), text("sNotSaved"));
        if (c.copy)
            editor().SaveCopyAs();
        else
            editor().SaveProtocolAs();
        EXPECT_EQ(oldWorkbook(), path);
        EXPECT_TRUE(logText().contains((c.copy ? QStringLiteral("Cannot save a copy as: ")
                                               : QStringLiteral("Cannot save as: ")) +
                                       path + QStringLiteral("; ")));
        EXPECT_EQ(modExcel::WorkbookName, QStringLiteral("LegalNoInjection.xls"));
        EXPECT_EQ(wb.Name(), QStringLiteral("LegalNoInjection.xls"));
        EXPECT_EQ(modExcel::CloseSavePermission, modExcel::PermitNothing);
        if (!other.IsNothing())
            other.Close(false);
        wb.Close(false);
    }
}

// The permission used for the program's own save must not outlast it. After a successful Save As,
// one made by the operator on the guarded workbook has to be turned down as before.
TEST_F(SaveTest, AfterTheProgramsSaveAsTheOperatorsSaveAsIsRefusedAgain) {
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault();
    ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalNoInjection")));
    const excel::Workbook wb = app().ActiveWorkbook();
    WorkbookProtection protection;
    modExcel::ProtocolWorkbook = wb;
    dialogs.answerFileDialog(b + QStringLiteral("/Saved.xls"));
    editor().SaveProtocolAs();
    EXPECT_EQ(modExcel::CloseSavePermission, modExcel::PermitNothing);
    bool cancel = false;
    // Calls the event handler directly, as Excel would before a save; true means that the
    // operator's Save As dialog is about to appear, and cancel coming back true refuses it.
    protection.App_WorkbookBeforeSave(wb, true, cancel);
    EXPECT_TRUE(cancel);
    // The guard is released before closing, so the shared handle does not refer to a closed
    // workbook in later tests.
    modExcel::ProtocolWorkbook = excel::Workbook();
    wb.Close(false);
}

// A copy is made of whatever workbook is active. When that is one of the program's own, the call
// must end before the file dialog, so no dialog, box or stored path results.
TEST_F(SaveTest, WithTheProgramsOwnWorkbookActiveACopyDoesNothing) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(loadFrom(a, QStringLiteral("LegalNoInjection")));
    excel::Workbook utilities = NewWorkbook();
    utilities.SaveAs(folders.filePath(QStringLiteral("MicroplateAnalysisUtilities.xls")));
    setOldWorkbook(a + QStringLiteral("/Before.xls"));
    for (const excel::Workbook& own : {utilities, modExcel::TranslationsWorkbook}) {
        // The translations workbook need not be open; without one, there is nothing to activate.
        if (own.IsNothing())
            continue;
        own.Activate();
        editor().SaveCopyAs();
        EXPECT_TRUE(dialogs.fileDialogTitles().empty());
        EXPECT_TRUE(dialogs.boxes().empty());
        EXPECT_EQ(oldWorkbook(), a + QStringLiteral("/Before.xls"));
    }
    utilities.Close(false);
}

} // namespace

// The main window's menus as the operator uses them: every entry whose
// window lives on a floor above the main window's, triggered through its
// menu action on the program's main window, brings its own window or call.
// The office is real (the protocol entries open workbooks in it) and the
// instrument is the simulator on a pseudo-terminal, so each window loads as
// it does for the operator; whatever comes up is noted and closed at once.

#include "LinkTestSupport.h"
#include "core/RegistryStore.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmOpenWorkbook.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "run/frmLumiTerm.h"
#include "service/frmEditParameters.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"
#include "ui/MsgBox.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QHash>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

namespace {

// What the entries bring, in the order they come: the program's message
// boxes and file dialogs (each answered as by Escape: the default button,
// no file) and the windows that come up (each closed as the operator would
// close it, once it waits for the operator: in the event loop it runs when
// it has been shown, not while it still pumps events on its way up).
class Witness : public QObject, public ui::DialogHandler {
public:
    Witness() : previous_(ui::SetDialogHandler(this)) {
        qApp->installEventFilter(this);
        watcher_.setInterval(10);
        QObject::connect(&watcher_, &QTimer::timeout, [this] { closeTheWaitingWindow(); });
        watcher_.start();
    }
    ~Witness() override {
        qApp->removeEventFilter(this);
        ui::SetDialogHandler(previous_);
    }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    QStringList seen;

    ui::MsgBoxResult messageBox(const ui::MessageBoxRequest& request) override {
        seen << QStringLiteral("box: ") + request.title;
        return testsupport::DefaultAnswer(request);
    }
    std::optional<QString> openFile(const ui::OpenFileRequest& request) override {
        seen << QStringLiteral("open: ") + request.title;
        return std::nullopt;
    }
    std::optional<QString> saveFile(const ui::SaveFileRequest& request) override {
        seen << QStringLiteral("save: ") + request.title;
        return std::nullopt;
    }
    std::optional<QString> chooseFolder(const ui::FolderRequest& request) override {
        seen << QStringLiteral("folder: ") + request.title;
        return std::nullopt;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show || !object->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(object);
        const Qt::WindowType type = w->windowType();
        if (!w->isWindow() || (type != Qt::Window && type != Qt::Dialog) ||
            qobject_cast<frmMain*>(w) || w->objectName() == QLatin1String("frmLumiTerm"))
            return false;
        if (!shownAt_.contains(w)) {
            connect(w, &QObject::destroyed, this, [this, w] { shownAt_.remove(w); });
            seen << QStringLiteral("window: ") +
                        (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                   : w->objectName());
        }
        // Its own event loop, once it runs, is one level further in.
        shownAt_.insert(w, QThread::currentThread()->loopLevel());
        return false;
    }

private:
    // The window shown last of those still up, once it waits for the
    // operator: in its own event loop, or, for a window that works while it
    // comes up and offers Cancel meanwhile, already on its way up.
    void closeTheWaitingWindow() {
        QWidget* last = nullptr;
        for (auto it = shownAt_.cbegin(); it != shownAt_.cend(); ++it)
            if (it.key()->isVisible() && (!last || it.value() > shownAt_.value(last)))
                last = it.key();
        if (!last)
            return;
        const int level = QThread::currentThread()->loopLevel();
        const int shown = shownAt_.value(last);
        if (level == shown + 1 || (level == shown && cancelButton(last)))
            close(last);
    }
    static QPushButton* cancelButton(QWidget* w) {
        auto* button = w->findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        return button && button->isVisible() && button->isEnabled() ? button : nullptr;
    }
    // As the operator closes it: its Cancel button where it has one, its
    // close box otherwise.
    static void close(QWidget* w) {
        for (const char* name : {"cmdCancel", "cmdQuitEditing", "cmdExit", "cmdClose"}) {
            auto* button = w->findChild<QPushButton*>(QLatin1String(name));
            if (button && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    }

    ui::DialogHandler* previous_;
    QTimer watcher_;
    // Each window that came up, with the event loop level it was shown at.
    QHash<QWidget*, int> shownAt_;
};

class MenuEntries : public linktest::PtyLinkTest {
protected:
    void SetUp() override {
        linktest::PtyLinkTest::SetUp();
        // Whatever the instrument owes is waited for with the clock still.
        ledger.HoldClockWhileOwed();
        ASSERT_TRUE(folder.isValid());
        modExcel::ExcelApp = &testsupport::Office();
        openBefore = testsupport::Office().Workbooks().Count();
        const QString common = folder.filePath(QStringLiteral("common"));
        modXlate::CompanyName = QStringLiteral("Aldera Instruments");
        modXlate::ProductName = QStringLiteral("NIVALO");
        savedKeyPath = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
        const QString data = common + QStringLiteral("/Aldera Instruments/NIVALO");
        for (const char* sub : {"EventLogs", "DarkCurrents", "StepCounts"})
            ASSERT_TRUE(QDir().mkpath(data + QLatin1Char('/') + QLatin1String(sub)));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, folder.path());
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER,
                                  folder.filePath(QStringLiteral("user.reg")));
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE,
                                  folder.filePath(QStringLiteral("machine.reg")));
        modQlon::RunInProgress = false;
        // The windows' texts, as after the start-up.
        ASSERT_TRUE(modXlate::Initialize());
    }
    void TearDown() override {
        closeWindows();
        modXlate::Close();
        modQlon::ForgetConnection();
        excel::Workbooks books = testsupport::Office().Workbooks();
        for (long i = books.Count(); i > openBefore; --i)
            books.Item(i).Close(false);
        modExcel::ExcelApp = nullptr;
        modExcel::ProtocolWorkbook = excel::Workbook();
        modExcel::WorkbookPath.clear();
        modExcel::WorkbookName.clear();
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, {});
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
        modXlate::RegistryKeyPath = savedKeyPath;
        linktest::PtyLinkTest::TearDown();
    }

    static void closeWindows() {
        if (frmOpenWorkbook::IsLoaded())
            frmOpenWorkbook::Unload();
        if (frmProtocolCreationWizard::IsLoaded())
            frmProtocolCreationWizard::Unload();
        if (frmNewOptions::IsLoaded())
            frmNewOptions::Unload();
        if (frmEditParameters::IsLoaded())
            frmEditParameters::Unload();
    }

    QTemporaryDir folder;
    QString savedKeyPath;
    long openBefore = 0;
};

TEST_F(MenuEntries, EachEntryBringsItsOwnWindowOrCall) {
    struct Entry {
        const char* name;
        // The first thing the entry brings ("" for none).
        const char* first;
        // Anything further of the call itself, looked at once it returned.
        std::function<void(const QStringList& seen)> then = {};
    };
    const Entry entries[] = {
        {"mnuFileQuenby", "open: Select a standard Quenby protocol"},
        {"mnuFileNew", "window: frmProtocolCreationWizard"},
        {"mnuFileOpen", "open: Open a saved protocol"},
        {"mnuFileAdvanced", "open: Select an advanced protocol"},
        {"mnuFileSaveCopyAs", "save: Save the workbook as"},
        {"mnuFileClose", "window: frmOpenWorkbook"},
        {"mnuSettingsCommunications", "window: frmCommunicationSettings"},
        // The reference plate's protocol, legal as shipped, loads without a
        // window: its working copy is the protocol workbook.
        {"mnuUtilitiesBeacon", "",
         [](const QStringList&) {
             EXPECT_TRUE(modExcel::WorkbookFormatOK);
             EXPECT_EQ(QFileInfo(modExcel::WorkbookPath).fileName(),
                       "BeaconCheckWithReferenceData.xls");
             EXPECT_EQ(modExcel::ProtocolWorkbook.Name(), "BeaconCheckWithReferenceData.xls");
         }},
        {"mnuUtilitiesSave", "save: Save Parameters as a Workbook"},
        {"mnuUtilitiesRestore", "open: Select a workbook containing saved parameters:",
         [](const QStringList&) { EXPECT_TRUE(frmEditParameters::RestoreSameUnitOnly); }},
        {"mnuUtilitiesDownloadFirmware", "window: frmDownloadNew"},
        {"mnuToolsAdvancedUserOptions", "window: frmAdvancedUserOptions"},
        {"mnuToolsEditParameters", "window: frmEditParameters"},
        {"mnuToolsCalibrateAxesPositions", "window: frmCalibrateXYPosition"},
        {"mnuToolsTestMainBoard", "window: frmTestMainBoard"},
        {"mnuToolsCalibrateReadHead", "window: frmCalibrateReadHead"},
        {"mnuToolsDarknessAndAxisSteps", "window: frmDarknessAndAxisSteps"},
        {"mnuToolsPulsePairResolution", "window: frmPulsePairResolution"},
        {"mnuToolsRestoreAny", "open: Select a workbook containing saved parameters:",
         [](const QStringList&) { EXPECT_FALSE(frmEditParameters::RestoreSameUnitOnly); }},
        {"mnuToolsStitchingRatio", "window: frmStitchingRatio"},
        {"mnuToolsCenterOpticsOverWell", "window: frmCenterOpticsOverWell"},
        {"mnuToolsTestFullSystem", "window: frmTestFullSystem"},
    };

    // The table is every entry the top floor gives an action, in menu order.
    QStringList names;
    for (const Entry& entry : entries)
        names << QString::fromLatin1(entry.name);
    ASSERT_EQ(names, frmMain::MenuEntriesFromAbove());

    frmMain& main = MainWindow();
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        QAction* action = main.findChild<QAction*>(QLatin1String(entry.name));
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        // Save a copy as... copies the active workbook: one of the operator's.
        if (QLatin1String(entry.name) == QLatin1String("mnuFileSaveCopyAs"))
            testsupport::Office().Workbooks().Add().Activate();
        // Restore's and Restore ANY's flag starts opposite to the one each sets.
        frmEditParameters::RestoreSameUnitOnly =
            QLatin1String(entry.name) == QLatin1String("mnuToolsRestoreAny");
        QStringList seen;
        {
            Witness witness;
            action->trigger();
            seen = witness.seen;
        }
        EXPECT_EQ(seen.value(0), QLatin1String(entry.first)) << seen.join(" | ").toStdString();
        if (entry.then)
            entry.then(seen);
        closeWindows();
        excel::Workbooks books = testsupport::Office().Workbooks();
        for (long i = books.Count(); i > openBefore; --i)
            books.Item(i).Close(false);
    }
}

} // namespace

#pragma once

// The main window: the frame of the program. It carries the menus, the
// instrument's serial port (comPort) and the keep-alive timer. Its first
// activation runs the start-up of the whole program (the office, the macro
// workbooks, translation, the event log, the port setting, workbook
// protection, the measurement window); closing it says goodbye to the
// instrument and runs the shutdown.

#include "core/frmNewAbout.h"
#include "excel/Application.h"
#include "serial/CommControl.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class WorkbookProtection;

class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The instrument's serial port; the link carries all framed traffic on it.
    serial::CommControl comPort;
    // Keep-alive: 14000 ms of clock time, enabled while connected.
    QTimer tmrConnectionWithQuillon;
    static constexpr int KeepAliveIntervalMs = 14000;

    // Carries the operator's name from one load of the measurement window to
    // the next.
    QString OperatorName;

    // The start-up mark: empty until the start-up has run, then "Active".
    QString Tag;

    // Menus, in display order; each entry's objectName is its text key.
    QMenu* mnuFile = nullptr;
    QAction* mnuFileQuenby = nullptr;
    QAction* mnuFileNew = nullptr;
    QAction* mnuFileOpen = nullptr;
    QAction* mnuFileAdvanced = nullptr;
    QAction* mnuFileSaveCopyAs = nullptr;
    QAction* mnuFileClose = nullptr;
    QAction* mnuFileSeparator = nullptr;
    QAction* mnuFileExit = nullptr;
    QMenu* mnuSettings = nullptr;
    QAction* mnuSettingsCommunications = nullptr;
    QMenu* mnuUtilities = nullptr;
    QAction* mnuUtilitiesBeacon = nullptr;
    QAction* mnuUtilitiesSave = nullptr;
    QAction* mnuUtilitiesRestore = nullptr;
    QAction* mnuUtilitiesDownloadFirmware = nullptr;
    QAction* mnuUtilitiesEnableToolsMenu = nullptr;
    QMenu* mnuTools = nullptr;
    QAction* mnuToolsAdvancedUserOptions = nullptr;
    QAction* mnuToolsEditParameters = nullptr;
    QAction* mnuToolsCalibrateAxesPositions = nullptr;
    QAction* mnuToolsTestMainBoard = nullptr;
    QAction* mnuToolsCalibrateReadHead = nullptr;
    QAction* mnuToolsDarknessAndAxisSteps = nullptr;
    QAction* mnuToolsPulsePairResolution = nullptr;
    QAction* mnuToolsRestoreAny = nullptr;
    QAction* mnuToolsStitchingRatio = nullptr;
    QAction* mnuToolsCenterOpticsOverWell = nullptr;
    QAction* mnuToolsTestFullSystem = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuHelpNewAbout = nullptr;
    QAction* mnuHelpSupport = nullptr;

    // ---- What the main window asks of the floors above it -------------------
    // The windows its menus open, the measurement window, the protocol's
    // windows and the instrument link live on higher floors. Start-up
    // registers them here before the main window is shown; an empty call
    // point does nothing (a menu entry without its action opens nothing), so
    // start-up checks that none is left empty.
    //
    // The action of a menu entry that opens a window of a higher floor, by
    // the entry's name. The protocol workbook's entries (File's Quenby, New,
    // Open, Advanced and Close, Utilities' Beacon check) first close the
    // protocol workbook and call their action only when that succeeded.
    static void SetMenuAction(const QString& entry, std::function<void()> action);
    // The entries whose action comes from above, in menu order.
    static QStringList MenuEntriesFromAbove();
    // Those of them that have no action.
    static QStringList MenuEntriesWithoutAction();
    struct HigherFloors {
        // The measurement window, created hidden when it is not loaded.
        std::function<QWidget*()> MeasurementWindow;
        // Saves a protocol workbook that has no file yet under a name the
        // operator chooses; False when it was not saved.
        std::function<bool()> SaveProtocolAs;
        // After the protocol workbook closed: Start disabled, the options
        // editor unloaded.
        std::function<void()> ProtocolWorkbookClosed;
        // The shutdown's step 2: the program's windows that are open
        // unloaded, the start dialog and the wizard first.
        std::function<void()> UnloadWindows;
        // After the office stopped answering: the protocol workbook went
        // with it, so Start waits for a protocol loaded again (a run going
        // on keeps its Cancel).
        std::function<void()> OfficeStoppedAnswering;
        // The link: a download going on, a run holding the connected
        // instrument, the goodbye (False when the instrument could not be
        // left), the keep-alive's tick (False once the link is no longer
        // connected) and the connected instrument's identity (none while not
        // connected).
        std::function<bool()> DownloadInProgress;
        std::function<bool()> RunHoldsInstrument;
        std::function<bool()> Goodbye;
        std::function<bool()> KeepAlive;
        std::function<std::optional<LuminometerIdentity>()> ConnectedInstrument;
    };
    static void SetHigherFloors(HigherFloors floors);
    static const HigherFloors& Higher();

    // Life cycle, as the window system raises it (public for tests).
    void MDIForm_Load();
    void MDIForm_Activate();
    void MDIForm_QueryUnload(bool& Cancel);
    // The shutdown. False when the operator cancelled the question about
    // unsaved work (asked before anything is released: the program then stays
    // exactly as it was, with the office and its workbooks) or a workbook
    // refused to close.
    bool MDIForm_Unload();
    // Whether the office will quit, decided before anything is released: the
    // office asks about each workbook with unsaved changes where it can (a
    // display), the program in its own box where it cannot (Yes saves, No
    // discards at Quit). False when the operator cancels; nothing changed.
    bool OfficeWillQuit();

    // Shows the measurement window below the main window (the start-up's
    // last step).
    void ShowMeasurementWindow();

    // Starts the keep-alive (the link does so when it has connected).
    void EnableKeepAlive();
    // The keep-alive tick: while the link is connected it sends "I'm still
    // here." when no other frame went out since the previous tick, so that
    // the instrument hears from the program at least every two intervals.
    void tmrConnectionWithQuillon_Timer();

    // File > Exit: closes the main window.
    void mnuFileExit_Click();
    // Help > User Support (the start dialog's support button too): logs the
    // start and shows the user's manual modally.
    void mnuHelpSupport_Click();

    // Closes the active protocol workbook before a File entry (or the Beacon
    // check) hands over to the start dialog: none, or only the program's own
    // workbooks, close nothing. Unsaved changes are asked about first; False
    // when the operator cancelled there (or the save did not happen): the
    // workbook stays open and the entry ends.
    bool CloseProtocolWorkbook();

    // The workbook protection while attached (tests).
    WorkbookProtection* Protection() const { return m_protection.get(); }

    // How the start-up starts the office (tests choose a private one).
    static void SetOfficeStartOptions(const excel::StartOptions& options);
    static excel::StartOptions OfficeStartOptions();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createMenus();
    void TranslateCaptions();
    void mnuHelpNewAbout_Click();
    void mnuUtilitiesEnableToolsMenu_Click();
    void startUpTranslationFailed();

    std::unique_ptr<WorkbookProtection> m_protection;
    // The texts of block "frmMain" that are messages.
    QString NotDisconnectYet;
    QString sComPort1Selected;
    QString sErrorRetrievingComPortSetting;
    QString sCannotOpenLogfile;
    QString sApplicationNotRunnable;
    QString sNoSaveComPort;
    QString sError;
    QString sSaveChangesToWorkbook;
    bool m_unloaded = false;
    // The office's quit is decided; the workbooks whose changes go unsaved.
    bool m_quitDecided = false;
    QList<excel::Workbook> m_discarded;
    void withdrawQuit();
};

// The program's one main window. The window that is alive is the one; when
// none has been made yet, the first call makes it.
frmMain& MainWindow();

#include "core/frmMain.h"

#include "core/ProgramVersion.h"
#include "core/WorkbookProtection.h"
#include "core/frmEnableToolsMenu.h"
#include "core/frmNewAbout.h"
#include "core/frmUsersManual.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modMain.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"
#include "excel/Constants.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "ui/MsgBox.h"
#include "ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <utility>

namespace {

QPointer<frmMain>& theMainWindow() {
    static QPointer<frmMain> window;
    return window;
}

excel::StartOptions& officeStartOptions() {
    static excel::StartOptions options;
    return options;
}

// The entries whose windows live on higher floors, in menu order; those that
// hand over to the start dialog close the protocol workbook first.
struct EntryFromAbove {
    const char* name;
    bool closesProtocolWorkbook;
};
constexpr EntryFromAbove EntriesFromAbove[] = {
    {"mnuFileQuenby", true},
    {"mnuFileNew", true},
    {"mnuFileOpen", true},
    {"mnuFileAdvanced", true},
    {"mnuFileSaveCopyAs", false},
    {"mnuFileClose", true},
    {"mnuSettingsCommunications", false},
    {"mnuUtilitiesBeacon", true},
    {"mnuUtilitiesSave", false},
    {"mnuUtilitiesRestore", false},
    {"mnuUtilitiesDownloadFirmware", false},
    {"mnuToolsAdvancedUserOptions", false},
    {"mnuToolsEditParameters", false},
    {"mnuToolsCalibrateAxesPositions", false},
    {"mnuToolsTestMainBoard", false},
    {"mnuToolsCalibrateReadHead", false},
    {"mnuToolsDarknessAndAxisSteps", false},
    {"mnuToolsPulsePairResolution", false},
    {"mnuToolsRestoreAny", false},
    {"mnuToolsStitchingRatio", false},
    {"mnuToolsCenterOpticsOverWell", false},
    {"mnuToolsTestFullSystem", false},
};

QHash<QString, std::function<void()>>& menuActions() {
    static QHash<QString, std::function<void()>> actions;
    return actions;
}

frmMain::HigherFloors& higherFloors() {
    static frmMain::HigherFloors floors;
    return floors;
}

void callMenuAction(const QString& entry) {
    const auto action = menuActions().value(entry);
    if (action)
        action();
}

// Twips of the designed forms: 15 to a pixel on the screens they were made for.
constexpr int TwipsPerPixel = 15;
constexpr int DesignedClientHeightTwips = 2925;

const QString ComPortValue = QStringLiteral("COM port");

void pumpEvents() {
    QCoreApplication::processEvents();
}

bool downloadInProgress() {
    const auto& inProgress = frmMain::Higher().DownloadInProgress;
    return inProgress && inProgress();
}

} // namespace

frmMain::frmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    comPort.setObjectName(QStringLiteral("comPort"));
    tmrConnectionWithQuillon.setObjectName(QStringLiteral("tmrConnectionWithQuillon"));
    tmrConnectionWithQuillon.setInterval(basic::Clock::RealMilliseconds(KeepAliveIntervalMs));
    tmrConnectionWithQuillon.stop();
    connect(&tmrConnectionWithQuillon, &QTimer::timeout, this,
            &frmMain::tmrConnectionWithQuillon_Timer);
    // The designed client area is a narrow strip under the menus; the
    // program's windows are top-level windows of their own.
    setBackgroundRole(QPalette::Dark);
    setAutoFillBackground(true);
    createMenus();
    if (!theMainWindow())
        theMainWindow() = this;
}

frmMain::~frmMain() {
    if (m_protection)
        m_protection->SetApp(nullptr);
}
excel::StartOptions frmMain::OfficeStartOptions() {
    return officeStartOptions();
}

void frmMain::SetOfficeStartOptions(const excel::StartOptions& options) {
    officeStartOptions() = options;
}

void frmMain::SetMenuAction(const QString& entry, std::function<void()> action) {
    menuActions().insert(entry, std::move(action));
}

QStringList frmMain::MenuEntriesFromAbove() {
    QStringList names;
    for (const EntryFromAbove& entry : EntriesFromAbove)
        names << QString::fromLatin1(entry.name);
    return names;
}

QStringList frmMain::MenuEntriesWithoutAction() {
    QStringList names;
    for (const QString& name : MenuEntriesFromAbove())
        if (!menuActions().value(name))
            names << name;
    return names;
}

void frmMain::SetHigherFloors(HigherFloors floors) {
    higherFloors() = std::move(floors);
}

const frmMain::HigherFloors& frmMain::Higher() {
    return higherFloors();
}

void frmMain::createMenus() {
    auto menu = [this](QMenu*& target, const char* name, const char* caption) {
        target = menuBar()->addMenu(QString::fromUtf8(caption));
        target->setObjectName(QString::fromLatin1(name));
        target->menuAction()->setObjectName(QString::fromLatin1(name));
        return target;
    };
    auto entry = [](QMenu* parent, QAction*& target, const char* name, const char* caption) {
        target = parent->addAction(QString::fromUtf8(caption));
        target->setObjectName(QString::fromLatin1(name));
        // Entries whose windows are not part of the program yet stay disabled.
        target->setEnabled(false);
        return target;
    };

    menu(mnuFile, "mnuFile", "&File");
    entry(mnuFile, mnuFileQuenby, "mnuFileQuenby", "&Quenby");
    entry(mnuFile, mnuFileNew, "mnuFileNew", "&New");
    entry(mnuFile, mnuFileOpen, "mnuFileOpen", "&Open");
    entry(mnuFile, mnuFileAdvanced, "mnuFileAdvanced", "&Advanced");
    entry(mnuFile, mnuFileSaveCopyAs, "mnuFileSaveCopyAs", "&Save a copy as...");
    entry(mnuFile, mnuFileClose, "mnuFileClose", "&Close");
    mnuFileSeparator = mnuFile->addSeparator();
    mnuFileSeparator->setObjectName(QStringLiteral("mnuFileSeparator"));
    entry(mnuFile, mnuFileExit, "mnuFileExit", "E&xit");

    menu(mnuSettings, "mnuSettings", "Settin&gs");
    entry(mnuSettings, mnuSettingsCommunications, "mnuSettingsCommunications", "&Communications");

    menu(mnuUtilities, "mnuUtilities", "&Utilities");
    entry(mnuUtilities, mnuUtilitiesBeacon, "mnuUtilitiesBeacon", "Validate, using &Beacon");
    entry(mnuUtilities, mnuUtilitiesSave, "mnuUtilitiesSave", "&Save Parameters as...");
    entry(mnuUtilities, mnuUtilitiesRestore, "mnuUtilitiesRestore", "&Restore Parameters from...");
    entry(mnuUtilities, mnuUtilitiesDownloadFirmware, "mnuUtilitiesDownloadFirmware",
          "&Download New Firmware");
    entry(mnuUtilities, mnuUtilitiesEnableToolsMenu, "mnuUtilitiesEnableToolsMenu",
          "Enable the '&Tools' Menu");

    menu(mnuTools, "mnuTools", "&Tools");
    entry(mnuTools, mnuToolsAdvancedUserOptions, "mnuToolsAdvancedUserOptions",
          "&Advanced user Options");
    entry(mnuTools, mnuToolsEditParameters, "mnuToolsEditParameters", "&Edit Parameters");
    entry(mnuTools, mnuToolsCalibrateAxesPositions, "mnuToolsCalibrateAxesPositions",
          "&Calibrate Axes Positions");
    entry(mnuTools, mnuToolsTestMainBoard, "mnuToolsTestMainBoard", "Test &Main Board");
    entry(mnuTools, mnuToolsCalibrateReadHead, "mnuToolsCalibrateReadHead", "Calibrate Read &Head");
    entry(mnuTools, mnuToolsDarknessAndAxisSteps, "mnuToolsDarknessAndAxisSteps",
          "Darkness and Axis &Steps");
    entry(mnuTools, mnuToolsPulsePairResolution, "mnuToolsPulsePairResolution",
          "&Pulse Pair Resolution");
    entry(mnuTools, mnuToolsRestoreAny, "mnuToolsRestoreAny", "Restore AN&Y Parameters");
    entry(mnuTools, mnuToolsStitchingRatio, "mnuToolsStitchingRatio", "Stitching &Ratio");
    entry(mnuTools, mnuToolsCenterOpticsOverWell, "mnuToolsCenterOpticsOverWell",
          "Center &Optics Over Well");
    entry(mnuTools, mnuToolsTestFullSystem, "mnuToolsTestFullSystem", "&Test Full System");
    // The Tools menu is hidden until the unlock dialog succeeds.
    mnuTools->menuAction()->setVisible(false);

    menu(mnuHelp, "mnuHelp", "&Help");
    entry(mnuHelp, mnuHelpNewAbout, "mnuHelpNewAbout", "&About");
    entry(mnuHelp, mnuHelpSupport, "mnuHelpSupport", "&User Support");

    mnuFileExit->setEnabled(true);
    connect(mnuFileExit, &QAction::triggered, this, &frmMain::mnuFileExit_Click);
    mnuUtilitiesEnableToolsMenu->setEnabled(true);
    connect(mnuUtilitiesEnableToolsMenu, &QAction::triggered, this,
            &frmMain::mnuUtilitiesEnableToolsMenu_Click);
    mnuHelpNewAbout->setEnabled(true);
    connect(mnuHelpNewAbout, &QAction::triggered, this, &frmMain::mnuHelpNewAbout_Click);
    mnuHelpSupport->setEnabled(true);
    connect(mnuHelpSupport, &QAction::triggered, this, &frmMain::mnuHelpSupport_Click);

    // The entries whose windows live above call the action registered for
    // them; the protocol workbook's entries close the current one first,
    // then the start dialog's choice (called even when nothing was closed).
    for (const EntryFromAbove& entry : EntriesFromAbove) {
        const QString name = QString::fromLatin1(entry.name);
        QAction* action = findChild<QAction*>(name);
        action->setEnabled(true);
        if (entry.closesProtocolWorkbook)
            connect(action, &QAction::triggered, this, [this, name] {
                if (CloseProtocolWorkbook())
                    callMenuAction(name);
            });
        else
            connect(action, &QAction::triggered, this, [name] { callMenuAction(name); });
    }
}

void frmMain::MDIForm_Load() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->geometry().width() : 1024;
    const int margin = 50 / TwipsPerPixel;
    resize(screenWidth - 100 / TwipsPerPixel,
           menuBar()->sizeHint().height() + DesignedClientHeightTwips / TwipsPerPixel);
    move(margin, margin);
    modMain::WorkingWithoutInstrument = false;
}

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && Tag.isEmpty())
        QTimer::singleShot(0, this, &frmMain::MDIForm_Activate);
}

// Without a window manager (a kiosk display) a window is never activated:
// the start-up also follows the first showing.
void frmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (Tag.isEmpty())
        QTimer::singleShot(0, this, &frmMain::MDIForm_Activate);
}

// The start-up of the whole program. From step 2 on, an office or file error
// in one step skips that step only; the outcomes named below are the only
// ones tested.
void frmMain::MDIForm_Activate() {
    if (!Tag.isEmpty())
        return;
    // 1.
    Tag = QStringLiteral("Active");

    // 2. The icon; a missing one leaves the default.
    const QString iconPath = QDir(basic::AppPath()).filePath(QStringLiteral("Icon.ico"));
    if (QFileInfo::exists(iconPath)) {
        const QIcon icon(iconPath);
        if (!icon.isNull()) {
            setWindowIcon(icon);
            QGuiApplication::setWindowIcon(icon);
        }
    }

    // 3. The office.
    try {
        modExcel::ExcelApp = new excel::Application(officeStartOptions());
    } catch (const excel::ExcelError& error) {
        ui::MsgBox(error.description(), ui::vbExclamation | ui::vbOKOnly,
                   QStringLiteral("Fatal error #") +
                       basic::Str(static_cast<std::int64_t>(error.number())) +
                       QStringLiteral(" while attempting to start Excel."));
        modMain::EndAtOnce();
        return;
    }
    // An office that stopped answering was ended: the call's own error path
    // tells the operator, the event log keeps why. The protocol workbook went
    // with it, so Start waits for a protocol loaded again; a run going on
    // keeps its Cancel until it has ended.
    connect(modExcel::ExcelApp, &excel::Application::OfficeStoppedAnswering, this,
            [](const QString& why) {
                modLog::LogError(why);
                if (Higher().OfficeStoppedAnswering)
                    Higher().OfficeStoppedAnswering();
            });

    // 4. The user's personal macro workbook, when there is one.
    try {
        const QString personal =
            QDir(modExcel::ExcelApp->StartupPath()).filePath(QStringLiteral("Personal.xls"));
        if (!modExcel::ExcelApp->StartupPath().isEmpty() && QFileInfo(personal).isFile())
            modExcel::OpenWorkbook(personal, 1, QString(), false);
    } catch (const excel::ExcelError&) {
    }

    // 5. The utilities workbook, when the installation has one.
    try {
        const QString utilities =
            QDir(basic::AppPath())
                .filePath(QStringLiteral("Templates/MicroplateAnalysisUtilities.xls"));
        if (QFileInfo(utilities).isFile())
            modExcel::UtilitiesWorkbook = modExcel::OpenWorkbook(utilities, 1, QString(), false);
    } catch (const excel::ExcelError&) {
    }

    // 6. Translation.
    if (!modXlate::Initialize()) {
        startUpTranslationFailed();
        return;
    }

    // 7, 8. Captions.
    setWindowTitle(modXlate::ProductName + QStringLiteral(" - Version ") +
                   CurrentProgramVersion().text());
    try {
        modExcel::ExcelApp->SetCaption(QStringLiteral("Excel serving ") + modXlate::ProductName);
    } catch (const excel::ExcelError&) {
    }

    // 9. The main window's texts (a failure to select the block ends the program).
    if (!modXlate::SelectBlock(QStringLiteral("frmMain")))
        return;
    TranslateCaptions();

    // 10. The event log.
    if (!modLog::Initialize(modXlate::CompanyName, modXlate::ProductName)) {
        ui::MsgBox(sCannotOpenLogfile, ui::vbOKOnly, sApplicationNotRunnable);
        modMain::EndAtOnce();
        return;
    }

    // 11.
    modXlate::RegistryKeyPath = QStringLiteral("Software\\") + modXlate::CompanyName +
                                QStringLiteral("\\") + modXlate::ProductName;
    const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\") + modXlate::RegistryKeyPath;

    // 12. The port setting's default on a first start. The key may already be
    // there without the port (another setting, such as a pass phrase, written
    // before the first start): the default is written then too, or every
    // start would report an unreadable port setting.
    const bool keyExists =
        modRegistry::KeyExists(modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath);
    if (!keyExists &&
        !modRegistry::CreateKey(modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath)) {
        modLog::LogError(QStringLiteral("In frmMain:Activate, cannot initialize default for COM "
                                        "port setting; can't create key ") +
                         machineKey);
    } else if ((!keyExists || modRegistry::ValueMissing(modRegistry::HKEY_LOCAL_MACHINE,
                                                        modXlate::RegistryKeyPath, ComPortValue)) &&
               !modRegistry::SetValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE,
                                              modXlate::RegistryKeyPath, ComPortValue,
                                              QVariant::fromValue<std::int16_t>(1))) {
        modLog::LogError(QStringLiteral("In frmMain:Activate, cannot initialize default for COM "
                                        "port setting; can't write to key ") +
                         machineKey);
    }

    // 13, 14. The port number (the port is opened by the measurement window).
    QVariant port;
    std::int16_t portNumber = 1;
    if (modRegistry::QueryValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                        ComPortValue, port)) {
        try {
            portNumber = basic::CInt(port.toDouble());
        } catch (const basic::OverflowError&) {
            portNumber = 1;
        }
    } else {
        modLog::LogError(QStringLiteral("In frmMain:Activate, cannot initialize default for COM "
                                        "port setting; can't read from  key ") +
                         machineKey);
        ui::MsgBox(sComPort1Selected, ui::vbOKOnly, sErrorRetrievingComPortSetting);
    }
    try {
        comPort.SetCommPort(portNumber);
    } catch (const serial::PortError&) {
    }

    // 15. The utilities workbook stays out of sight.
    try {
        if (!modExcel::UtilitiesWorkbook.IsNothing())
            modExcel::UtilitiesWorkbook.Windows(1).SetVisible(false);
    } catch (const excel::ExcelError&) {
    }

    // 16. Workbook protection, then the measurement window.
    if (!m_protection)
        m_protection = std::make_unique<WorkbookProtection>();
    m_protection->SetApp(modExcel::ExcelApp);
    ShowMeasurementWindow();
}

void frmMain::ShowMeasurementWindow() {
    // Just below the main window's frame, whose menus it so leaves free. The
    // window manager may frame the main window only after this (its title
    // bar then pushes the main window's bottom down): the measurement window
    // follows once, and once more when it is framed itself.
    QWidget* measurementWindow =
        Higher().MeasurementWindow ? Higher().MeasurementWindow() : nullptr;
    if (!measurementWindow)
        return;
    const QPointer<frmMain> main(this);
    ui::PlaceWhenFramed(*measurementWindow, *this, [main, measurementWindow] {
        if (!main)
            return measurementWindow->frameGeometry().topLeft();
        return QPoint(main->frameGeometry().left(), main->frameGeometry().bottom() + 1);
    });
    measurementWindow->show();
}

// 17. Without texts the program cannot speak to the operator: it ends, and
// takes the office with it.
void frmMain::startUpTranslationFailed() {
    ui::MsgBox(QStringLiteral("We cannot proceed without text translation."),
               ui::vbExclamation | ui::vbOKOnly);
    try {
        modExcel::SetExcelWindowState(excel::xlNormal);
        pumpEvents();
        modExcel::CloseSavePermission = 1;
        modExcel::ExcelApp->Quit();
        pumpEvents();
    } catch (const excel::ExcelError&) {
    }
    modMain::EndAtOnce();
}

void frmMain::TranslateCaptions() {
    modXlate::InitializeBlock();
    QString text;
    const auto entries = findChildren<QAction*>();
    for (QAction* action : entries) {
        const QString name = action->objectName();
        if (!name.startsWith(QLatin1String("mnu")) || name == QLatin1String("mnuFileSeparator") ||
            name == QLatin1String("mnuToolsCenterOpticsOverWell"))
            continue;
        modXlate::GetText(name, text);
        action->setText(text);
    }
    modXlate::GetText(QStringLiteral("NotDisconnectYet"), NotDisconnectYet);
    modXlate::GetText(QStringLiteral("sComPort1Selected"), sComPort1Selected);
    modXlate::GetText(QStringLiteral("sErrorRetrievingComPortSetting"),
                      sErrorRetrievingComPortSetting);
    modXlate::GetText(QStringLiteral("sCannotOpenLogfile"), sCannotOpenLogfile);
    modXlate::GetText(QStringLiteral("sApplicationNotRunnable"), sApplicationNotRunnable);
    modXlate::GetText(QStringLiteral("sNoSaveComPort"), sNoSaveComPort);
    modXlate::GetText(QStringLiteral("sError"), sError);
    modXlate::GetText(QStringLiteral("sSaveChangesToWorkbook"), sSaveChangesToWorkbook);
    modXlate::EndBlock();
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (m_unloaded) {
        event->accept();
        return;
    }
    // A run keeps the instrument: the goodbye would refuse without sending
    // anything, so the close is refused before anyone is asked anything.
    if (!downloadInProgress() && comPort.PortOpen() && Higher().RunHoldsInstrument &&
        Higher().RunHoldsInstrument()) {
        ui::MsgBox(NotDisconnectYet, ui::vbOKOnly);
        event->ignore();
        return;
    }
    // Nothing is released, not even the instrument's connection, before it
    // is clear that the office will quit.
    if (!downloadInProgress() && !OfficeWillQuit()) {
        event->ignore();
        return;
    }
    bool cancel = false;
    MDIForm_QueryUnload(cancel);
    if (cancel) {
        withdrawQuit();
        event->ignore();
        return;
    }
    if (!MDIForm_Unload()) {
        event->ignore();
        return;
    }
    event->accept();
}

namespace {

// The office that still holds something the operator must see to first.
const QString OfficeRefusesToEnd = QStringLiteral(
    "The spreadsheet application does not end: one of its documents or dialogs is still "
    "open. Close it there, then exit again.");

bool isProgramsOwn(const excel::Workbook& wb) {
    return (!modExcel::TranslationsWorkbook.IsNothing() && wb == modExcel::TranslationsWorkbook) ||
           (!modExcel::UtilitiesWorkbook.IsNothing() && wb == modExcel::UtilitiesWorkbook);
}

} // namespace

bool frmMain::OfficeWillQuit() {
    if (m_quitDecided)
        return true;
    if (!modExcel::ExcelApp || !modExcel::ExcelApp->IsRunning())
        return true;
    try {
        // The program's own workbooks are never saved at exit.
        QList<excel::Workbook> own;
        QList<excel::Workbook> unsaved;
        auto workbooks = modExcel::ExcelApp->Workbooks();
        for (long i = 1; i <= workbooks.Count(); ++i) {
            const excel::Workbook wb = workbooks.Item(i);
            if (isProgramsOwn(wb))
                own.push_back(wb);
            else if (!wb.Saved())
                unsaved.push_back(wb);
        }
        if (modExcel::ExcelApp->ShowsQuestions()) {
            if (!unsaved.isEmpty()) {
                // The operator sees the workbooks the office asks about.
                modExcel::SetExcelWindowState(excel::xlNormal);
                pumpEvents();
                modExcel::ExcelApp->SetVisible(true);
                pumpEvents();
            }
            // Every unsaved document of the office is asked about, the
            // operator's own too; the office must be able to end before
            // anything is let go.
            switch (modExcel::ExcelApp->PrepareExit(own)) {
            case excel::Application::ExitPreparation::Ready:
                break;
            case excel::Application::ExitPreparation::Cancelled:
                withdrawQuit();
                return false;
            case excel::Application::ExitPreparation::OfficeRefuses:
                withdrawQuit();
                ui::MsgBox(OfficeRefusesToEnd, ui::vbExclamation | ui::vbOKOnly);
                return false;
            }
        } else {
            // Nobody sees the office: the program asks in its own box, each
            // answer first, then the saves, so that Cancel changes nothing.
            QList<excel::Workbook> toSave;
            QList<excel::Workbook> toDiscard;
            for (const auto& wb : unsaved) {
                const auto answer =
                    ui::MsgBox(QStringLiteral("Do you want to save the changes you made to '%1'?")
                                   .arg(wb.Windows(1).Caption()),
                               ui::vbYesNoCancel | ui::vbExclamation);
                if (answer == ui::vbCancel)
                    return false;
                (answer == ui::vbYes ? toSave : toDiscard).push_back(wb);
            }
            for (const auto& wb : toSave) {
                if (wb.Path().isEmpty() || wb.ReadOnly()) {
                    ui::SaveFileRequest request;
                    request.fileName = wb.Name() + QStringLiteral(".xls");
                    request.filter = QStringLiteral("Workbooks (*.xls);;All files (*)");
                    request.defaultExtension = QStringLiteral("xls");
                    const auto file = ui::GetSaveFileName(request);
                    if (!file)
                        return false;
                    wb.SaveAs(*file, excel::xlExcel8);
                } else if (!wb.Save()) {
                    return false;
                }
            }
            m_discarded = toDiscard;
        }
    } catch (const excel::ExcelError& error) {
        // A workbook that cannot be saved keeps the program running with it.
        ui::MsgBox(error.description(), ui::vbExclamation | ui::vbOKOnly);
        withdrawQuit();
        return false;
    }
    m_quitDecided = true;
    return true;
}

void frmMain::withdrawQuit() {
    m_quitDecided = false;
    m_discarded.clear();
    try {
        if (modExcel::ExcelApp && modExcel::ExcelApp->IsRunning())
            modExcel::ExcelApp->CancelQuit();
    } catch (const excel::ExcelError&) {
    }
}

void frmMain::MDIForm_QueryUnload(bool& Cancel) {
    // Nothing may close the port under a download: the instrument would be
    // left half-programmed.
    if (downloadInProgress()) {
        Cancel = true;
        return;
    }
    if (!comPort.PortOpen())
        return;
    if (!Higher().Goodbye || !Higher().Goodbye()) {
        ui::MsgBox(NotDisconnectYet, ui::vbOKOnly);
        Cancel = true;
    }
}

bool frmMain::MDIForm_Unload() {
    if (!OfficeWillQuit())
        return false;
    // 1.
    try {
        if (comPort.PortOpen())
            comPort.SetPortOpen(false);
    } catch (const serial::PortError&) {
    }

    // 2. The program's windows that are open: the start dialog and the
    // wizard first.
    if (Higher().UnloadWindows)
        Higher().UnloadWindows();

    // 3. The office and its workbooks.
    if (modExcel::ExcelApp) {
        modExcel::CloseSavePermission = 1;
        modXlate::Close();
        modExcel::CloseSavePermission = 1;
        try {
            if (!modExcel::UtilitiesWorkbook.IsNothing() && modExcel::UtilitiesWorkbook.IsOpen())
                modExcel::UtilitiesWorkbook.SetSaved(true);
        } catch (const excel::ExcelError&) {
        }
        modExcel::UtilitiesWorkbook = excel::Workbook();
        modExcel::CloseSavePermission = 1;
        try {
            if (!modExcel::ExcelApp->ActiveWorkbook().IsNothing()) {
                modExcel::SetExcelWindowState(excel::xlNormal);
                pumpEvents();
                modExcel::ExcelApp->SetVisible(true);
                pumpEvents();
            }
        } catch (const excel::ExcelError&) {
        }
        // The program never saves the protocol workbook here: what the
        // operator chose not to save goes unsaved, everything else was saved
        // or left unasked before anything was released.
        bool quit = true;
        try {
            for (const auto& wb : std::exchange(m_discarded, {}))
                if (wb.IsOpen())
                    wb.SetSaved(true);
            quit = modExcel::ExcelApp->Quit();
        } catch (const excel::ExcelError&) {
        }
        m_quitDecided = false;
        pumpEvents();
        if (!quit) {
            // Nothing is killed: the office keeps what it holds.
            if (modExcel::ExcelApp->OfficeRefusedToEnd())
                ui::MsgBox(OfficeRefusesToEnd, ui::vbExclamation | ui::vbOKOnly);
            return false;
        }
        delete modExcel::ExcelApp;
        modExcel::ExcelApp = nullptr;
    }

    // 4, 5.
    modLog::EndSession();
    if (m_protection)
        m_protection->SetApp(nullptr);
    m_unloaded = true;
    return true;
}

void frmMain::EnableKeepAlive() {
    // The interval is set anew each time: it follows the clock's speed.
    tmrConnectionWithQuillon.setInterval(basic::Clock::RealMilliseconds(KeepAliveIntervalMs));
    tmrConnectionWithQuillon.start();
}

void frmMain::tmrConnectionWithQuillon_Timer() {
    // The link sends when it must and says when it is no longer connected.
    if (!Higher().KeepAlive || !Higher().KeepAlive())
        tmrConnectionWithQuillon.stop();
}

void frmMain::mnuFileExit_Click() {
    close();
}

bool frmMain::CloseProtocolWorkbook() {
    if (!modExcel::ExcelApp)
        return true;
    try {
        // 1., 2.
        const excel::Workbook active = modExcel::ExcelApp->ActiveWorkbook();
        if (active.IsNothing())
            return true;
        const QString name = active.Name();
        if (name == modXlate::TranslationsWorkbookName ||
            name == QLatin1String("MicroplateAnalysisUtilities.xls"))
            return true;
        // 3.
        modLog::LogEntry(QStringLiteral("menu File:Close"));
        // 4.
        modExcel::SetExcelWindowState(excel::xlNormal);
        pumpEvents();
        modExcel::ExcelApp->SetVisible(true);
        pumpEvents();
        // The office cannot ask about unsaved changes here: the program asks.
        // Yes saves (a workbook made from a template under a name the
        // operator chooses), No discards, Cancel keeps it open.
        if (!active.Saved()) {
            const QString question =
                sSaveChangesToWorkbook.isEmpty()
                    ? QStringLiteral("Do you want to save the changes you made to '%1'?")
                    : sSaveChangesToWorkbook;
            // Named as the office names it in its window.
            const auto answer = ui::MsgBox(
                QString(question).replace(QLatin1String("%1"), active.Windows(1).Caption()),
                ui::vbYesNoCancel | ui::vbExclamation);
            if (answer == ui::vbCancel)
                return false;
            if (answer == ui::vbYes) {
                bool saved = false;
                // A workbook without a file, or one opened read-only (its
                // file or medium takes no writing), is saved under a new name.
                if (active.Path().isEmpty() || active.ReadOnly()) {
                    const auto& saveAs = Higher().SaveProtocolAs;
                    saved = saveAs && saveAs();
                } else {
                    saved = active.Save();
                }
                if (!saved)
                    return false;
            }
        }
        // 5. The permission stays set when the workbook is one that
        // workbook protection does not guard.
        modExcel::CloseSavePermission = modExcel::PermitNextClose;
        if (active.IsOpen())
            active.Close(false);
        pumpEvents();
        // 6.
        modExcel::SetExcelWindowState(excel::xlMinimized);
        pumpEvents();
    } catch (const excel::ExcelError& error) {
        ui::MsgBox(error.description(), ui::vbExclamation | ui::vbOKOnly);
        return false;
    }
    // 7., 8.
    if (Higher().ProtocolWorkbookClosed)
        Higher().ProtocolWorkbookClosed();
    return true;
}

void frmMain::mnuHelpNewAbout_Click() {
    const std::optional<LuminometerIdentity> connected =
        Higher().ConnectedInstrument ? Higher().ConnectedInstrument() : std::nullopt;
    frmNewAbout about(connected, this);
    about.exec();
}

void frmMain::mnuHelpSupport_Click() {
    modLog::LogEntry(QStringLiteral("Start display of the user's manual"));
    frmUsersManual manual(this);
    manual.exec();
}

void frmMain::mnuUtilitiesEnableToolsMenu_Click() {
    frmEnableToolsMenu unlock(mnuTools->menuAction(), this);
    unlock.exec();
}

frmMain& MainWindow() {
    if (!theMainWindow())
        new frmMain; // registers itself; lives as long as the program
    return *theMainWindow();
}

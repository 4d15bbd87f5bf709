#pragma once

// The protocol options editor "Plate Setup and Options": the in-memory
// protocol of the next run. There is one window for as long as the program
// runs; the first code that touches it creates it (hidden, centred,
// translated), and it stays loaded between uses until the main window's
// File > Close or shutdown unloads it.
//
// Its controls are the protocol: the load fills them from the active
// protocol workbook, the operator edits them, the write-back stores them,
// the wizard fills them for a new protocol and the run engine reads them
// when a run starts. Every control is a member named as the protocol format
// names it (ProtocolFormat.h), control arrays as name + index:
//
//  - numeric parameters X (NumericParameterControl.h): txtShow X, upd X,
//    lblHidden X, fra X, lbl X; the counter's Value is the parameter in
//    internal units, lblHidden X's caption mirrors it;
//  - choices X (ChoiceGroup.h): fra X, upd X (hidden; the code), buttons
//    opt X + code;
//  - injection durations: sld X (the stored slider position) with txtShow X
//    showing the injection rate in microlitres per second;
//  - the well map: lblWell(0..95) with Tag "True" for a selected well;
//  - the layout text boxes, the twelve data-storage pointer labels and the
//    super-protocol list.
//
// The window's Tag carries the caller's reason on entry and "Exit via OK" or
// "Exit via CANCEL" on leaving.

#include "excel/Workbook.h"
#include "protocols/ChoiceGroup.h"
#include "protocols/NumericParameterControl.h"
#include "protocols/ProtocolFormat.h"
#include "protocols/UpDownCounter.h"
#include "protocols/WellMap.h"
#include "ui/MsgBox.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStringList>
#include <QTabWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The nineteen numeric members, in the editor's order.
#define FRM_NEW_OPTIONS_NUMERIC(X)                                                                 \
    X(IncubationDelay)                                                                             \
    X(NumberOfRuns)                                                                                \
    X(DelayBetweenRuns)                                                                            \
    X(PreInjectionMeasurement1Delay)                                                               \
    X(PreInjectionMeasurement1DwellTime)                                                           \
    X(PreInjectionMeasurement2Delay)                                                               \
    X(PreInjectionMeasurement2DwellTime)                                                           \
    X(PreInjection1Delay)                                                                          \
    X(VolumeOfReagent1Injection)                                                                   \
    X(PostInjection1Measurement1Delay)                                                             \
    X(PostInjection1Measurement1DwellTime)                                                         \
    X(PostInjection1Measurement2Delay)                                                             \
    X(PostInjection1Measurement2DwellTime)                                                         \
    X(PreInjection2Delay)                                                                          \
    X(VolumeOfReagent2Injection)                                                                   \
    X(PostInjection2Measurement1Delay)                                                             \
    X(PostInjection2Measurement1DwellTime)                                                         \
    X(PostInjection2Measurement2Delay)                                                             \
    X(PostInjection2Measurement2DwellTime)

// The twelve option groups.
#define FRM_NEW_OPTIONS_CHOICES(X)                                                                 \
    X(SensorsMakingPreInjectionMeasurement)                                                        \
    X(SensorsMakingPostInjection1Measurement)                                                      \
    X(SensorsMakingPostInjection2Measurement)                                                      \
    X(PreInjectionRateOfMeasurements)                                                              \
    X(PostInjection1RateOfMeasurements)                                                            \
    X(PreInjectionMeasurement1ModeOfReporting)                                                     \
    X(PreInjectionMeasurement2ModeOfReporting)                                                     \
    X(PostInjection1Measurement1ModeOfReporting)                                                   \
    X(PostInjection1Measurement2ModeOfReporting)                                                   \
    X(PostInjection2Measurement1ModeOfReporting)                                                   \
    X(PostInjection2Measurement2ModeOfReporting)                                                   \
    X(ChoiceOfSingleInjector)

class frmNewOptions : public QDialog {
    Q_OBJECT
public:
    // The one editor; created (hidden, centred, translated) when it is not
    // loaded.
    static frmNewOptions& Instance();
    static bool IsLoaded();
    // Discards the window and all its state; the next Instance() makes a new
    // one with the controls at their design values.
    static void Unload();

    // ------------------------------------------------------------ the measurement window
    // What the editor does to the measurement window's buttons: Start/Cancel
    // configured by mode ("Disable", "Enable"), Options enabled. The run
    // fills these in at start-up; an empty call point does nothing.
    struct MeasurementWindowButtons {
        std::function<void(const QString& sMode)> cmdStartCancelConfigure;
        std::function<void()> EnableOptions;
    };
    static void SetMeasurementWindow(MeasurementWindowButtons buttons);
    static const MeasurementWindowButtons& MeasurementWindow();
    // Configures the measurement window's Start/Cancel through its call point.
    static void StartCancelConfigure(const QString& sMode);

    // ------------------------------------------------------------ Tag

    QString Tag() const { return tag_; }
    void SetTag(const QString& tag) { tag_ = tag; }
    static inline const QString ExitViaCancel = QStringLiteral("Exit via CANCEL");
    static inline const QString ExitViaOk = QStringLiteral("Exit via OK");

    // ------------------------------------------------------------ controls

    QTabWidget* SSTabAllOptions;
    QTabWidget* SSTabRunOptions;

#define FRM_NEW_OPTIONS_DECLARE_NUMERIC(name)                                                      \
    QLineEdit* txtShow##name;                                                                      \
    UpDownCounter* upd##name;                                                                      \
    QLabel* lblHidden##name;                                                                       \
    QGroupBox* fra##name;                                                                          \
    QLabel* lbl##name;
    FRM_NEW_OPTIONS_NUMERIC(FRM_NEW_OPTIONS_DECLARE_NUMERIC)
#undef FRM_NEW_OPTIONS_DECLARE_NUMERIC

#define FRM_NEW_OPTIONS_DECLARE_CHOICE(name)                                                       \
    QGroupBox* fra##name;                                                                          \
    UpDownCounter* upd##name;                                                                      \
    QRadioButton* opt##name(std::int32_t index) const {                                            \
        return choice##name->opt(index);                                                           \
    }                                                                                              \
    ChoiceGroup* choice##name;
    FRM_NEW_OPTIONS_CHOICES(FRM_NEW_OPTIONS_DECLARE_CHOICE)
#undef FRM_NEW_OPTIONS_DECLARE_CHOICE

    // The chosen injector's number, as caption (mirrors its counter).
    QLabel* lblChoiceOfSingleInjector;

    // Frames of the measurement phases: kinetic frames hold the rate group
    // (shown for sensors code 7), second-measurement frames hold the second
    // delay, integration time and mode of reporting (shown for code 3).
    QGroupBox* fraPreInjectionKinetics;
    QGroupBox* fraPreInjectionMeasurement2;
    QGroupBox* fraPostInjection1Measurements;
    QGroupBox* fraPostInjection1Kinetics;
    QGroupBox* fraPostInjection1Measurement2;
    QGroupBox* fraPostInjection2Measurements;
    QGroupBox* fraPostInjection2Measurement2;

    // Injection durations: slider positions 100 to 180; the box shows the
    // rate 10000 \ (200 - position) in microlitres per second.
    QGroupBox* fraDurationOfReagent1Injection;
    QSlider* sldDurationOfReagent1Injection;
    QLineEdit* txtShowDurationOfReagent1Injection;
    QLabel* lblDurationOfReagent1Injection;
    QGroupBox* fraDurationOfReagent2Injection;
    QSlider* sldDurationOfReagent2Injection;
    QLineEdit* txtShowDurationOfReagent2Injection;
    QLabel* lblDurationOfReagent2Injection;

    // The well map and its parts.
    WellMap* fraSelectWells;
    QLabel* lblSelectWells;
    QPushButton* cmdAllCells;
    QLabel* shpSample;
    QLabel* lblSample;
    QLabel* lblWell(int index) const {
        return fraSelectWells->lblWell[index];
    }
    QPushButton* cmdRow(int index) const {
        return fraSelectWells->cmdRow[index];
    }
    QPushButton* cmdColumn(int index) const {
        return fraSelectWells->cmdColumn[index];
    }
    QLabel* lblReservedWellsAddress;

    // The super-protocol list (its handlers come with the list's editing).
    QGroupBox* fraSuperProtocol;
    QListWidget* lstSuperProtocol;
    QPushButton* cmdSuperProtocolInsert;
    QPushButton* cmdSuperProtocolReplace;
    QPushButton* cmdSuperProtocolCut;
    QPushButton* cmdSuperProtocolPaste;
    QLabel* lblSuperProtocol;
    QLabel* lblSuperProtocolNoSuchFile;
    QGroupBox* fraLocationOfFileDialogBox;
    // The file dialogs, shown through the program's dialog seam.
    ui::OpenFileRequest dlgOpen;
    ui::SaveFileRequest dlgSaveAs;

    // Data-storage pointers, one quartet per measurement group: the next
    // readings and times of the group's first and second measurement.
    QLabel* lblNextPreInjectionData1;
    QLabel* lblNextPreInjectionTime1;
    QLabel* lblNextPreInjectionData2;
    QLabel* lblNextPreInjectionTime2;
    QLabel* lblNextPostInjection1Data1;
    QLabel* lblNextPostInjection1Time1;
    QLabel* lblNextPostInjection1Data2;
    QLabel* lblNextPostInjection1Time2;
    QLabel* lblNextPostInjection2Data1;
    QLabel* lblNextPostInjection2Time1;
    QLabel* lblNextPostInjection2Data2;
    QLabel* lblNextPostInjection2Time2;
    QLabel* lblData1Name;
    QLabel* lblNextData1Address;
    QLabel* lblNextTime1Address;

    // The workbook's layout variables, as text. The data-storage
    // orientation: "D" an 8 x 12 block, "H" one row of 96 cells.
    QLineEdit* txtDataStorageOrientation;
    QLineEdit* txtBlankRowsBetweenRuns;
    QLineEdit* txtAutoFitColumns;
    QLineEdit* txtAutoHideUnusedColumns;
    QLineEdit* txtRowsCopiedAsRunHeader;
    QLineEdit* txtUnsampledWellValue;

    // Alerts of the load: a value was defaulted (yellow) or fixed (red).
    QLabel* lblDefaultsWereUsed;
    QLabel* lblErrorsWereFixed;

    QPushButton* cmdApplyChanges;
    QPushButton* cmdSaveProtocolAs;
    QPushButton* cmdCancel;

    // ------------------------------------------------------------ accessors

    // The twelve pointer labels in the order of ProtocolFormat::PointerNames().
    std::array<QLabel*, 12> DataStoragePointerLabels() const;
    // The controls of a parameter by its workbook name; nullptr when it has
    // none of that kind.
    NumericParameterControl* Numeric(QStringView name) const;
    ChoiceGroup* Choice(QStringView name) const;
    QSlider* Slider(QStringView name) const;
    const std::vector<NumericParameterControl*>& NumericControls() const {
        return numerics_;
    }
    const std::vector<ChoiceGroup*>& ChoiceGroups() const {
        return choices_;
    }
    // The layout text box of a layout name (ProtocolFormat::LayoutNames()).
    QLineEdit* LayoutBox(QStringView name) const;

    // ------------------------------------------------------------ texts

    // Texts of block "frmNewOptions" that the window shows later: messages
    // of the load, the checks, the list and saving, and the page captions
    // the load sets. Each is named as its key.
    struct Texts {
        QString sMeasurementBeforeInjection, sInjection1, sInjection, sMeasurementBeforeInjection1;
        QString sSelectDifferentWorkbook, sLuminometryWorkbookSelected, sWorkbookSelected,
            sWorkbookNoStorage;
        QString sNoMeasurementInThatTime, sPleaseChangeOneParameter, sIncompatibleParameterSettings,
            sInjectionVolumeExceeds, sReselectInjectionVolume, sInjectedVolumeExceeded,
            sInvalidWorkbookFormat;
        QString sChooseProtocolToAdd, sChooseProtocolToReplace, sAnyProtocolWorkbook,
            sNoDefaultFolderForWorkbookSelection;
        QString sNoDefaultFolderForWorkbookSaving;
        QString SaveAs_DialogTitle, SaveAs_Filter, SaveProtocolAs_DialogTitle, sNotSaved, sError,
            sSaveProtocolAsTemplate, sSaveAsTemplateOrWorkbook;
        QString sWellsNotMarked;
        // The wordings that the sensor choice switches onto the first
        // measurement's labels: normal (codes 1 to 6) and kinetic (code 7).
        QString lblPreInjectionMeasurement1Delay, lblPostInjection1Measurement1Delay,
            lblMeasurement1DwellTime;
        QString sKineticslblPreInjectionMeasurement1Delay,
            sKineticslblPostInjection1Measurement1Delay,
            sKineticslblPostInjection1Measurement1DwellTime;
    };
    const Texts& texts() const {
        return texts_;
    }

    // One key of block "frmNewOptions" in reading order, the controls whose
    // caption (or, for a target ending in ".ToolTipText", tool tip) it
    // becomes, and the stored text it fills. "Me" is the window; "Tab#n" is
    // page n of tab box Tab.
    struct CaptionKey {
        const char* key;
        std::vector<const char*> targets;
        QString Texts::*stored = nullptr;
    };
    static std::span<const CaptionKey> CaptionKeys();

    // ------------------------------------------------------------ handlers

    void cmdCancel_Click();
    // The unload modes: the title bar's close box or window menu, the
    // program, the session's end, the task manager.
    enum UnloadMode {
        vbFormControlMenu = 0,
        vbFormCode = 1,
        vbAppWindows = 2,
        vbAppTaskManager = 3
    };
    // Cancels an unload from the title bar and treats it as Cancel; lets any
    // other unload go ahead.
    void Form_QueryUnload(bool& cancel, UnloadMode unloadMode);

    // The click handler of every option group (the counter is already set);
    // the sensor groups bring their measurement's frames, captions and
    // integration-time maximum in line with the choice.
    void SensorsClick(ChoiceGroup* group, std::int32_t index);
    // The slider's rate box follows its position.
    void sldDurationOfReagentInjection_Change(QSlider* slider, QLineEdit* rateBox);

    // ------------------------------------------------------------ entry and load
    // (frmNewOptionsEntry.cpp, frmNewOptionsLoad.cpp)

    // The one entry by which other windows show the editor: loads the active
    // workbook and, by the first letter of the Tag the caller set, shows the
    // window modally or leaves it hidden.
    void Showform();
    // What the entry shows modally when no usable workbook is active; none:
    // the start dialog (frmOpenWorkbook).
    std::function<void()> ShowStartDialog;

    // Loads the active protocol workbook into the controls; True when the
    // load ran to its end.
    bool LoadOptionsFromWorkbook();
    // The twelve pointer labels from the workbook's pointer names.
    void FetchDataStoragePointers();
    // The sheet-and-cell address of the cell the active workbook's name
    // refers to ("Data!$B$3"); empty when the name is missing or no cell.
    QString LocalAddressOf(const QString& sName) const;

    // One reader call: the parameter's frame stays shown, a default was
    // used, an illegal value was replaced.
    struct ReadOutcome {
        bool Shown = false;
        bool DefaultsUsed = false;
        bool ErrorsFixed = false;
    };
    void ReadIntoTextBox(const QString& name, QLineEdit* textBox);
    ReadOutcome ReadIntoUpdCounter(const QString& name, QLineEdit* textBox, UpDownCounter* counter,
                                   QWidget* frame);
    ReadOutcome ReadIntoSlider(const QString& name, QLineEdit* textBox, QSlider* slider,
                               QWidget* frame);

    // Alerts of the last load: a value was missing and got its default, an
    // illegal value was replaced.
    bool DefaultsWereUsed = false;
    bool ErrorsWereFixed = false;
    // While a page of SSTabRunOptions is read: one of its frames is shown.
    bool GroupShown = false;

    // The workbook the last complete load read, its full path and name; the
    // commits act on that one. Nothing while no load has completed, and
    // after a load that was refused.
    excel::Workbook LoadedWorkbook;
    QString LoadedWorkbookPath;
    QString LoadedWorkbookName;
    // The workbook the start dialog opened for the choice being made: a
    // workbook that is no protocol workbook is closed again only when it is
    // this one and has no unsaved changes.
    excel::Workbook WorkbookOpenedForChoice;
    // True while a load runs (no load starts inside another).
    bool Loading() const {
        return loading_;
    }

    // The colour a text box or list shows behind its value; an invalid
    // colour is the system's window background.
    static void SetBackColor(QWidget* control, const QColor& colour);
    static QColor BackColor(const QWidget* control);

    // ------------------------------------------------------------ super-protocol list
    // (SuperProtocolList.cpp)

    // The items removed by the last Cut, in list order; the load empties it,
    // Paste leaves it.
    QStringList SuperProtocolCutBuffer;
    void lstSuperProtocol_Click();
    void cmdSuperProtocolInsert_Click();
    void cmdSuperProtocolReplace_Click();
    void cmdSuperProtocolCut_Click();
    void cmdSuperProtocolPaste_Click();
    // The chosen full path, or empty.
    QString ChooseWorkbookFile();
    // The folder of the workbook used last, without a trailing separator, or
    // empty.
    QString PathToLastFolderUsed();
    // A member path as the list shows it, relative to the super-protocol's
    // folder where it lies in or next to it.
    QString RelativeWorkbookPath(const QString& path) const;
    // The folder relative member paths are relative to: that of the
    // workbook chosen (modExcel::WorkbookPath), else the active workbook's.
    QString SuperProtocolFolder() const;

    // ------------------------------------------------------------ commit and save
    // (frmNewOptionsCommit.cpp, SaveProtocol.cpp)

    // The measurement and injection groups a workbook has, by its reference
    // values; the commit's checks count only these.
    struct WorkbookGroups {
        bool PreInjection = false;
        bool Injection1 = false;
        bool PostInjection1 = false;
        bool Injection2 = false;
        bool PostInjection2 = false;
    };
    // The groups of the workbook the last load read.
    WorkbookGroups LoadedGroups;
    // Why the controls fail the commit's checks on the given groups.
    enum class CheckFailure { None, KineticRate, Volume };
    CheckFailure CheckControls(const WorkbookGroups& groups) const;
    // The box of a check failure; nothing for None.
    void ShowCheckFailure(CheckFailure failure);
    // The check failure of the last load's controls (part of its legality).
    CheckFailure LoadedCheckFailure = CheckFailure::None;

    // Makes the workbook the last complete load accepted the active one. A
    // workbook closed since, or a refused last load: the box of
    // "sInvalidWorkbookFormat", Start disabled, False.
    bool ActivateLoadedWorkbook();

    void RewriteFromUpdCounter(const QString& name, const UpDownCounter* counter);
    void RewriteFromSlider(const QString& name, const QSlider* slider);
    // Writes every control of the workbook's groups back; the total injected
    // volume in microlitres.
    std::int16_t WriteOptionsToWorkbook();
    // True when the last WriteOptionsToWorkbook could not mark the wells
    // (logged there).
    bool WellFillFailed = false;
    bool ValuesAreAllOK();
    void cmdApplyChanges_Click();
    void cmdSaveProtocolAs_Click();
    void SaveProtocolAs();
    void SaveCopyAs();
    // "As" or "Copy" (the first letter counts, C without regard to case a
    // copy).
    void SaveActiveWorkbook(const QString& mode);
    void cmdSaveProtocolAsClickByWizard();
    void cmdApplyChangesClickByWizard();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    explicit frmNewOptions(QWidget* parent = nullptr);
    void Form_Load();
    void TranslateCaptions();
    void buildPlateSetupPage(QWidget* page);
    QWidget* buildPreInjectionPage();
    QWidget* buildInjectionPage(int injection);
    QWidget* pointerRow(QLabel* data1, QLabel* time1, QLabel* data2, QLabel* time2,
                        bool withHeadings);
    NumericParameterControl* makeNumeric(const char* name, QWidget* parent);
    ChoiceGroup* makeChoice(const char* name, QWidget* parent);
    void bindMembers();

    QString tag_;
    Texts texts_;
    std::vector<NumericParameterControl*> numerics_;
    std::vector<ChoiceGroup*> choices_;
    bool unloading_ = false;
    bool loading_ = false;
    // The groups the last WriteOptionsToWorkbook found in the workbook.
    WorkbookGroups writtenGroups_;
    bool LoadedWorkbookIsOpen() const;

    // The load's parts (frmNewOptionsLoad.cpp).
    bool readMeasurementGroup(int phase);
    void readSubProtocolList();
    void readWellsMap();
    void mergeOutcome(const ReadOutcome& outcome, bool intoGroupShown);
    ReadOutcome readIntoControl(const QString& name, QLineEdit* textBox, UpDownCounter* counter,
                                QSlider* slider, QWidget* frame);
    void connectSuperProtocolList();
};

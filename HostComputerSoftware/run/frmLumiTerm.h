#pragma once

// The measurement window: the operator's window of a run. The program has one;
// start-up shows it, shutdown unloads it. Code that needs it before it is
// shown (placing the office's windows below it) creates it without showing it.
//
// It carries the Start/Cancel and Options buttons, the operator fields that go
// into every result header, the status line in which the run reports, the run
// progress, the instrument's status text, a hidden diagnostic area for the
// newest well-data frame and the injector-maintenance panels. Its first
// activation lays the office out beside it, connects to the instrument (or
// lets the operator work without it), shows the maintenance reminder and opens
// the start dialog.

#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace Preparation {
struct Inputs;
struct RecipeDefinition;
} // namespace Preparation

class frmLumiTerm : public QWidget {
    Q_OBJECT
public:
    // The one measurement window; created without being shown when it is not
    // loaded.
    static frmLumiTerm& Instance();
    static bool IsLoaded();
    static void Unload();

    // ---- What the window asks of the protocol windows ----------------------
    // The start dialog and the options editor live with the protocol
    // workbooks; the window reaches them through these call points, which
    // their windows fill in. An empty call point does nothing.
    struct ProtocolWindows {
        // The start dialog, shown modally; returns when it has closed.
        std::function<void()> ShowStartDialog;
        // The options editor loads the active workbook's protocol for the
        // given reason ("Options button clicked", "Start button was clicked")
        // and shows itself when the reason asks for it; returns when done.
        std::function<void(const QString& reason)> ShowOptionsEditor;
        // One protocol on the instrument, from preparation to the last run.
        std::function<void()> JustOneProtocol;
    };
    static void SetProtocolWindows(ProtocolWindows windows);
    static const ProtocolWindows& Protocols();

    // ---- Controls ------------------------------------------------------------
    // Run controls.
    QPushButton* cmdStartCancel;
    QPushButton* cmdOptions;
    QPushButton* cmdEjectTray;
    // Operator fields, read into the result header.
    QLineEdit* txtTest;
    QLineEdit* txtOperator;
    QLineEdit* txtPlateNo;
    QLineEdit* txtNotes;
    QLabel* lblTest;
    QLabel* lblOperator;
    QLabel* lblPlateNo;
    QLabel* lblNotes;
    // The status line.
    QListWidget* lstStatusLine;
    QLabel* lblStatus;
    // Run progress and the standing warning not to work in the office.
    QGroupBox* fraRunProgress;
    QProgressBar* prgRunProgress;
    QLabel* lblProgressOnRun;
    QLabel* lblHandsOffExcel;
    // The status text of the newest status report, and its label.
    QLabel* lblK731InstrumentStatusString;
    QLabel* Label1;
    // The newest well-data frame and its fields; hidden from the operator.
    QWidget* fraFrameDiagnostics;
    std::array<QLineEdit*, 4> txtFrameHistory{};
    QLineEdit* txtRow;
    QLineEdit* txtCol;
    QLineEdit* txtRecipeID;
    QLineEdit* txtReadRequestID;
    QLineEdit* txtSensorID;
    QLineEdit* txtTimestamp;
    QLineEdit* txtMeasurements;
    QLineEdit* txtTemperature;
    QLineEdit* txtLastRow;
    QLabel* lblRow;
    QLabel* lblCol;
    QLabel* lblRecipeID;
    QLabel* lblReadRequestID;
    QLabel* lblSensorID;
    QLabel* lblTimestamp;
    QLabel* lblMeasurements;
    QLabel* lblTemperature;
    QLabel* lblLastRow;

    // Injector maintenance: panel 0, 1 and 2 for that many initialised
    // injectors, 3 the auto-sense panel; one is shown at a time, in one place.
    static constexpr int PumpPanelCount = 4;
    std::array<QFrame*, PumpPanelCount> fraInjectorMaintenance{};
    // Panel 1: one injector, a button for each step.
    QLabel* lblPrepareInjector;
    QPushButton* cmdPrimeInjector;
    QPushButton* cmdReversePurgeInjector;
    QPushButton* cmdFlushInjector;
    // Panel 2: two injectors, a tab for each step; element 1, 2 and 3 of a
    // step's buttons are injector 1, 2 and both (element 0 is unused).
    QLabel* lblPrepareInjectors;
    QTabWidget* SSTabInjectorMaintenance;
    std::array<QPushButton*, 4> cmdPrimeInjectors{};
    std::array<QPushButton*, 4> cmdReversePurgeInjectors{};
    std::array<QPushButton*, 4> cmdFlushInjectors{};
    // Panel 3: injectors not known.
    QLabel* lblAutoSenseInjectors;
    QPushButton* cmdAutoSenseInjectors;
    // Priming and flushing, shown while they go on.
    QGroupBox* fraPrimeInjectors;
    QLabel* lblInsertInletTubingIntoBottle;
    QLabel* lblRemoveInjectorTip;
    QLabel* lblPrimeIntoWasteContainer;
    QLabel* lblReturnInjectorTip;
    QPushButton* cmdPrimeInjectorsOnce;
    QPushButton* cmdDonePrimingInjectors;
    QGroupBox* fraFlushInjectors;
    QLabel* lblRemoveInjectorTips;
    QLabel* lblFlushInjectors3xEach;
    QLabel* lblFlushIntoWaste;
    QLabel* lblNumberOfFlushCycles;
    QPushButton* cmdBeginFlushingInjectors;
    QPushButton* cmdDoneFlushingInjectors;
    // The flush cycles to run; during a flush, the cycles still to come.
    QSpinBox* updNumberOfFlushCycles;

    // ---- State ---------------------------------------------------------------
    // Empty until the first activation has run, then "Active".
    QString Tag;
    // The operator asked to cancel the run (the run engine sets it too when it
    // gives up the later runs).
    bool CancelRequested = false;
    // The protocol run did not end normally.
    bool RunEndedAbnormally = false;
    // The current row of the status line.
    std::int16_t StatusRow = 0;
    // The status line's top row, as last scrolled to.
    int StatusTopRow = 0;
    // The injector of the open prime or flush panel: 1, 2, anything else
    // both.
    std::int16_t ChosenInjector = 3;
    // A flush is going on and the operator has not aborted it.
    bool FlushInProgress = false;

    // The protocol being prepared (JustOneProtocol), set afresh on each call.
    // Kinds 2 and 6: the protocol injects and measures nothing.
    bool DispenseOnly = false;
    // The single measured phase is sampled kinetically (kinds 1 and 4);
    // KineticAfterInjection: it is the one after injection 1 (kind 4).
    bool KineticMode = false;
    bool KineticAfterInjection = false;
    // Some recipe reads current: every plate row gets a dark reading.
    bool DarkReadNeeded = false;
    // The recipe under construction.
    QString RecipeText;
    // Kinetic data points per well, and the readings and values of the
    // points of one well (point k at index k - 1).
    std::int32_t KineticPointCount = 0;
    std::vector<std::int32_t> KineticReadings;
    std::vector<float> KineticValues;
    // When the protocol was started: the kinetic header's time and the start
    // of the incubation delay.
    QDateTime ProtocolStartTime;
    // The last checkpoint the protocol passed; its error report names it.
    std::int32_t iWasOK = 0;

    // ---- The run being received ----------------------------------------------
    // The measurements and time-stamp fields of well data reports, as the run
    // loop stores them: Readings ends with ";"; for WellReports each appended
    // report adds its measurements and ";" to Readings and its time stamp and
    // ";" to TimeStamp, for KineticReports TimeStamp has no terminator.
    struct WellReportFields {
        QString Readings;
        QString TimeStamp;
    };
    // A computed well value: a double (current) or a 32-bit integer (counts),
    // empty when none; Color 0 for none, 65535 yellow (doubtful), 255 red
    // (missing).
    struct WellValue {
        QVariant Value;
        std::int32_t Color = 0;
    };
    // What the well writer puts into one phase's data and time cells.
    struct MeasurementSlot {
        QVariant Value;
        std::int32_t Color = 0;
        QVariant Text;
    };
    // When the run started (its runs' time stamps and log lines).
    QDateTime RunStartTime;
    // The well whose readings are being collected ("A01"); empty before the
    // first well of a run.
    QString LastWell;
    // Plate position of the last well written; -1 at each run's start.
    std::int16_t LastWrittenWellIndex = -1;
    // The latest dark reading of the run (0 at each run's start).
    float LastDarkCurrent = 0.0F;
    // The row being measured had a dark reading that could not be used:
    // LastDarkCurrent is the run's last usable one (or 0), and every value
    // computed from a current reading is marked doubtful.
    bool LastDarkSubstituted = false;
    // The well being collected: [phase 1-3][sensor 1 current, 2 counts]
    // (index 0 of each is unused).
    std::array<std::array<WellReportFields, 3>, 4> WellReports;
    // The kinetic well being collected, by point 1-60000 (index 0 unused);
    // the entry after the last point received has an empty TimeStamp.
    std::vector<WellReportFields> KineticReports;
    // Slot 1 and 2 (index 0 unused); they keep their contents between wells.
    std::array<MeasurementSlot, 3> MeasurementSlots;
    // The value Current or Counts computed last.
    WellValue LastWellValue;
    // FirstDataAddress of groups 0-3, read once at each run's start: the
    // writer uses these while the instrument holds the run's recipes.
    std::array<QString, 4> RunFirstDataAddresses;
    // Blank rows between the runs' data blocks, read at each run's start.
    std::int16_t BlankRowsBetweenRuns = 0;

    // The well writer the run loop hands each completed well to (at a new
    // well's first report, at a "d" checkpoint, twice at a complete run's
    // end, and at every other end of run unless already written). Empty:
    // WriteLastWellToExcel. Tests put a recorder in its place.
    using WellWriter = std::function<void(frmLumiTerm&)>;
    static void SetWellWriter(WellWriter writer);
    // Hands LastWell to the well writer.
    void HandLastWellToWriter();
    // Writes LastWell and the unmeasured wells before it into the workbook.
    void WriteLastWellToExcel();

    // ---- Well values and the well writer -------------------------------------
    // (WellValues.cpp, WellResults.cpp, KineticSeries.cpp)
    // Value colours: none, doubtful, nothing reported.
    static constexpr std::int32_t WellColorNone = 0;
    static constexpr std::int32_t WellColorYellow = 65535;
    static constexpr std::int32_t WellColorRed = 255;
    // What an over-range reading is shown as.
    static constexpr double CurrentOverRange = 99999999999.0;
    static constexpr std::int32_t CountsOverRange = 100000000;
    // A photon-count report holds at most this many readings.
    static constexpr int MaxCountReadings = 80;
    // The first reading of a report field: before its first ";", and within
    // that before its first "," (empty when there is no ";" or it comes
    // first).
    static QString ReportFieldValue(const QString& field);
    // A current reading as a count-rate equivalent: dark-corrected, scaled by
    // the stitching ratio; a total over the dwell time when total is
    // non-zero.
    WellValue Current(const QString& readings, float dwellTime, std::int16_t total);
    // Up to 80 photon-count readings as a rate (or total): spike test,
    // rejection (RejectedData lines name the well and the measurement),
    // dead-time correction. LastCountsOverRange tells whether the value is
    // the over-range result.
    WellValue Counts(const QString& readings, float dwellTime, std::int16_t total, std::int16_t row,
                     std::int16_t column, std::int16_t measurement);
    bool LastCountsOverRange = false;
    // Whether a reading Current or Counts computed its value from is not a
    // number as a whole (after leading blanks: a sign, digits, a decimal
    // point, an exponent, nothing left over): the value stands, marked
    // doubtful when written.
    bool LastReadingsNotNumbers = false;
    static bool ReadsAsNumber(const QString& reading);
    // Per slot (1-2): the readings the slot's value came from, and whether
    // one of them is not a number; the mark is applied once the sensor
    // choice has decided which value the slot keeps.
    std::array<QString, 3> SlotReadings;
    std::array<bool, 3> SlotReadingsNotNumbers{};
    // Per slot (1-2): its value came from a current reading.
    std::array<bool, 3> SlotFromCurrent{};
    // The phase's current or counts entry of WellReports into a slot (1-2),
    // with its time stamp as the slot's text.
    void CurrentReading(std::int16_t phase, float dwellTime, std::int16_t total, std::int16_t row,
                        std::int16_t column, std::int16_t slot);
    void CountsReading(std::int16_t phase, float dwellTime, std::int16_t total, std::int16_t row,
                       std::int16_t column, std::int16_t slot);
    // Fills the slots of one phase by its sensor choice; checkpoint follows
    // how far it came.
    void FillSlotsBySensorChoice(std::int16_t phase, std::int16_t sensorChoice, std::int16_t row,
                                 std::int16_t column, float dwell1, std::int16_t total1,
                                 float dwell2, std::int16_t total2, int& checkpoint);
    // One phase of one well (phase 0: the dispense-only marker): its slots
    // filled and its cells put aside for WriteWellPhases. False when it
    // failed (after its error box).
    bool SendMeasurementWellsToExcel(std::int16_t phase, std::int16_t sensorChoice,
                                     std::int16_t row, std::int16_t column, float dwell1,
                                     std::int16_t total1, const QString& data1Address,
                                     const QString& time1Address, float dwell2, std::int16_t total2,
                                     const QString& data2Address, const QString& time2Address);
    // The cells the phases of the well put aside, to the office in one
    // call, then their columns fitted; should the call fail, each phase
    // cell by cell, with its checkpoints and its error box, as the phase
    // itself would have written them. False when a phase failed.
    bool WriteWellPhases();
    // The unsampled-well text into one cell of a block (nothing for an empty
    // address).
    void WriteUnsampledWell(const QString& blockAddress, std::int16_t rowOffset,
                            std::int16_t columnOffset);
    // One kinetic well's series (and, at a run's first well, the next run's
    // block reserved).
    void SendKineticsColumnToExcel(std::int16_t row, std::int16_t column, float period,
                                   std::int16_t reportingMode, const QString& dataAddress,
                                   const QString& timeAddress);
    // The kinetic block of a run's first well: point numbers and times,
    // the columns beside the block filled down.
    void PrepareKineticBlock(const QString& dataAddress, const QString& timeAddress,
                             int& checkpoint);
    // Tenths of a second between kinetic points, set at a kinetic run's
    // first well.
    std::int16_t KineticTenthsPerPoint = 1;
    // During a run a failing value or write is logged with an error line
    // instead of a box, so the report loop keeps up with the instrument;
    // ShowHeldWellErrors shows the first such text and how many followed
    // (after the run's end; the end-of-plate pass calls it too).
    void ShowHeldWellErrors();
    QString HeldWellErrorPrompt;
    QString HeldWellErrorTitle;
    int HeldWellErrorCount = 0;
    // The error box (or, during a run, the held error) of a well routine,
    // for the error being handled.
    void WellRoutineFailed(const QString& routine, int checkpoint);
    // How many times a well routine failed: the writer logs the report texts
    // of a well whose value could not be computed.
    int WellRoutineFailures = 0;
    // How many times the writer could not write a well (or one of its
    // values): a run with such a well is not reported as a success.
    int WellsNotWritten = 0;

    // Run constants, set by the run start for the run engine.
    float RunSpikeRatio = 0.0F;
    float RunStitchingRatio = 0.0F;
    float RunLowCurrentLimit = 0.0F;
    float RunCountRateLimit = 0.0F;
    float RunPulsePairResolution = 0.0F;
    QString ExcelListSeparator;

    // ---- Message texts of block "frmLumiTerm", one per key -------------------
    // First activation.
    QString sVerifyingCommunication, sTurnOnTheLuminometer, sSoftwareWithoutLuminometer,
        sEstablishCommunication, sTheComPortSelected, sCannotTalkWithLuminometer,
        sUntilDifferentComPortIsSelected, sCannotSaveComPortSetting, sToEnableCommunication,
        sCableIsConnected, sLuminometerNotResponding, sIfLuminometerIsPoweredOn,
        sCableConnectedToWrongPort, sWantToChangeSelection, sStillNoCommunication,
        sMaintenanceReminder, sMaintenanceRequired1, sMaintenanceRequired2, sMaintenanceRequired3,
        sMaintenanceRequired4;
    // Button, status line, connect routine.
    QString sStart, cmdCancel, sDebug, sWarning, sError, sCommunicationsError, sCannotOpenComPort,
        sLuminometerIsNotCommunicating;
    // Injector maintenance and tray.
    QString sExitWindow, sAbortFlush, sFlushAbandoned, sEmptyWasteContainer, sFlushingInProgress,
        sFlushingCompleted, sFlushingTerminated, sFlushingAbandonedStatus, sFlushingCancelled,
        sErrorEjectingTray, sPrimingAbandoned, sErrorPreparingToPrime, sPrimeIntoWasteContainer,
        sPrimingCompleted, sPrimingCancelled, sErrorDuringPriming, sReversePurgeCompleted,
        sReversePurgeCancelled, sErrorDuringReversePurge, sReversePurgeAbandoned,
        sErrorDuringEjectTray, sCannotEjectTrayWithLidOpen, sEjectingTheTray,
        sCannotReadInterrupters;
    // Run start.
    QString sFatalErrorDuringStart, sPleaseCloseTheLid, sCannotStartWithLidOpen,
        sFatalErrorEjectingTray, sErrorInParameterSetup, sStartingTheProtocol,
        sHeadOrTrayMotionFailure, sComponentsAreNotMoving, sFailureCausedByResidue,
        sRemedyIsToCleanComponents, sForCleaningInstructions, sClickAndThenSelect, sInternalError,
        sRunAbandoned;
    // Run engine.
    QString sNoInjectorsAreAvailable, sOneInjectorIsNeeded, sRequestedInjectorUnavailable,
        sInjector2IsNeeded, sInjectorNumber, sIsNotPrimed, sNotEnoughInjectorsAreAvailable,
        s2NeededButNoneAvailable, s2NeededButOnlyOneAvailable, sPlateCancelledBeforeRun1,
        sPlateCancelledBeforeRun, sWaitingThroughIncubationDelay, sSeconds, sStartingRunNumber,
        sRunNumberStarting, sRun, sRuns, sLaterRunsCancelled, sRunCancelledAtYourRequest,
        sNonInjectionProtocolRunningWithoutMicroplate, sNoStartInjectionProtocolWithoutMicroplate,
        sDataCollectionForRun, sCollectionIsComplete, sPlateCompletedRunNumber,
        sCompletedSuccessfully, sRunNumber, sFailed, sCancelled, sWaitingThroughInterRunDelay,
        sInterRunDelayOfSeconds, sStartAbandoned, sSomeDataDiscarded, sNoWellsAreSelected,
        sNoSuperProtocolAsSubProtocol, sSpreadsheetApplicationEnded, sDarkReadingUnusable,
        sDarkReadingsUnusable, sLuminometerSilent;

    // Every key of block "frmLumiTerm" in the order it is fetched, and the
    // keys kept as message texts.
    static QStringList TextKeys();
    static QStringList MessageKeys();
    // The message text of a key (nullptr for a key that is no message).
    QString* MessageText(const QString& key);

    // ---- Life cycle ----------------------------------------------------------
    // Loading: the main window's icon and operator name, no run in progress,
    // the texts. Runs once, before the window is first shown.
    void Form_Load();
    // The first activation (later ones do nothing): the office beside and
    // below this window, the connection dialogue, the maintenance reminder
    // and the start dialog.
    void Form_Activate();
    // Fetches the block's texts into the captions and message texts.
    void TranslateCaptions();

    // ---- Public procedures ---------------------------------------------------
    // "Start", "Cancel", "Enable" or anything else (disabled), by the first
    // letter.
    void cmdStartCancelConfigure(const QString& sMode);
    // The background colour of cmdStartCancel; invalid: the system's button
    // face.
    QColor StartCancelColor() const { return startCancelColor_; }
    void StatusLineClear();
    void StatusLineInfo(const QString& sMsg);
    void StatusLineError(const QString& sMsg);
    void StatusLineWarning(const QString& sMsg);
    void StatusLineDebug(const QString& sMsg);
    // The status line's background colour.
    QColor StatusLineColor() const;
    // Shows the auto-sense panel (index 3) in place of the panels for 0, 1
    // and 2 pumps: after a download nobody knows which pumps are fitted.
    void ShowPumpsUnknown();
    // Opens the main window's port when it is closed, empties the link's
    // input and connects, passing the offer of newer files on. True when the
    // instrument is connected; then the injector-maintenance panel for the
    // number of initialised pumps is the one shown. A port that cannot be
    // opened and a failed connection are explained in a box.
    bool ConnectToAlderaAndShowPumpMaintenance(bool bLookForNewerFirmwareOrSoftlogic);
    // The index of the panel shown; -1 when none is.
    int VisiblePumpPanel() const;

    // The clicks.
    void cmdStartCancel_Click();
    void cmdOptions_Click();

    // ---- Injector maintenance and tray (InjectorMaintenance.cpp) -----------
    void cmdEjectTray_Click();
    void cmdAutoSenseInjectors_Click();
    void cmdPrimeInjectors_Click(int Index);
    void cmdPrimeInjector_Click();
    void cmdPrimeInjectorsOnce_Click();
    void cmdDonePrimingInjectors_Click();
    void cmdReversePurgeInjectors_Click(int Index);
    void cmdReversePurgeInjector_Click();
    void cmdFlushInjectors_Click(int Index);
    void cmdFlushInjector_Click();
    void cmdBeginFlushingInjectors_Click();
    void cmdDoneFlushingInjectors_Click();
    // Brings the tray out when the lid is closed; False after a message.
    bool EjectTheTray();
    // The tray out and the association table cleared; False after a message.
    bool SetupBeforeInjectorOps();
    // Defines "PumpAlso", initialising the pump (1, 2, else both) where it
    // needs it; the wrapper's error text, empty on success.
    QString DefinePumpAlsoRecipe(std::int16_t pump);
    // The longest wait for the next report of a pump run, in clock seconds:
    // a prime's pumping runs about 200 s without a report; a flush reports
    // every cycle.
    static constexpr double PrimeReportBound = 300.0;
    static constexpr double PurgeOrFlushReportBound = 120.0;

    // ---- The instrument's recipe commands ----------------------------------
    // Each returns the link's error text (empty on success) and, on failure,
    // shows the status text of the instrument's report.
    QString DefineRecipe(const QString& name, const QString& recipeText);
    QString ClearAssociationTable();
    QString AppendToAssociation(const QString& entries);
    // `unanswered` (when given) tells a start whose acknowledgement never
    // came from one the instrument refused with a status.
    QString StartRun(bool* unanswered = nullptr);
    // "Stop the run!" for a start whose acknowledgement never came (it may
    // be running all the same); whatever the instrument still sends is read
    // and ignored for StoppedRunBound. False when the window went meanwhile.
    bool StopUnansweredRun();
    // Characters 5 up to the ";" that ends the status text of a status
    // report go into lblK731InstrumentStatusString; a report without one
    // leaves the label as it is.
    void ShowInstrumentStatusText(const QString& statusReport);
    static QString DurationToRecipeTime(std::int32_t milliseconds);

    // ---- One protocol on the instrument ------------------------------------
    // The protocol held by the options editor and its workbook: injector
    // checks, kind, header block, recipes and association table. Its outcome
    // is left in CancelRequested (True: the caller must not go on) and
    // RunEndedAbnormally.
    void JustOneProtocol();
    // Appends the readings of one measured phase to RecipeText.
    void MeasurementToRecipe(std::int32_t dwell, std::int16_t sensors, std::int32_t delay2,
                             std::int32_t dwell2, const QString& tag);
    // Appends the kinetic loop to RecipeText and sizes the kinetic arrays;
    // ok is False (after a box and a log line) when they cannot be sized.
    void KineticMeasurementsToRecipe(std::int32_t dwell, std::int16_t rate, bool& ok);
    // The recipes of the protocol in the order they are defined; False when
    // a kinetic loop failed (its box and log line are shown).
    bool ProtocolRecipes(const Preparation::Inputs& inputs,
                         std::vector<Preparation::RecipeDefinition>& recipes);
    // Writes the protocol's header block into the workbook, moving iWasOK
    // through the block's checkpoints.
    void WriteProtocolHeaderBlock();
    // The error report of a failed protocol: logged with the last checkpoint,
    // a box, RunEndedAbnormally set.
    void JustOneProtocolErrorReport(int errorNumber, const QString& errorDescription);

    // ---- The runs of a protocol (RunLoop.cpp, RunDataAreas.cpp, HeaderBlock.cpp)
    // The protocol kind 1-13 of the protocol being prepared (0: none).
    std::int16_t ProtocolKind = 0;
    // The cells beside each run block that carry the run's date, time and,
    // from the second run on, its number (external addresses).
    QString RunHeaderTopLeft;
    QString RunHeaderBottomRight;
    // Where the next run's kinetic data and time columns start; the kinetic
    // column writer sets them, each run start clears them.
    QString NextKineticDataAddress;
    QString NextKineticTimeAddress;
    // The spreadsheet application has ended (ended by its watchdog, or
    // killed): nothing more can be written into the workbook.
    static bool OfficeLost();
    // True while the well writer is asked for the end-of-plate pass of a
    // complete run (the wells after the last one), not for LastWell.
    bool EndOfPlatePass = false;
    // How long the run loop waits, in clock seconds: for the next frame (plus
    // one well's delays, dwell and injection times); after the operator's
    // Cancel, for any frame before it stops the run itself; after the host
    // stopped a run, for the instrument's end report.
    static constexpr double RunReportBound = 60.0;
    static constexpr double CancelledRunBound = 15.0;
    static constexpr double StoppedRunBound = 10.0;
    // The template copy for one block of the run (nothing for an empty
    // address): the run's header cells beside it, and the caption formats
    // and the block itself where the next run's block goes.
    void PrepareNextRunBlock(const QString& address);
    // The incubation delay and the runs, after the association table.
    void RunProtocolOnInstrument(const Preparation::Inputs& inputs);
    // The run's data areas before the run (run: 1 for the first).
    void PrepareRunDataAreas(int run, bool preInjection, bool injection1, bool postInjection1,
                             bool injection2, bool postInjection2);
    // The data-storage pointers moved on to the next run's blocks.
    void MoveDataStoragePointers();

    // ---- Placement of the office ---------------------------------------------
    // The window's rectangle on the screen in pixels, frame included, as the
    // window system reports it: right and bottom are the first pixel column
    // and row past the window.
    struct ScreenRectangle {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
    };
    ScreenRectangle WindowRect() const;
    // The screen the window is on (the primary screen before it is placed).
    QScreen* Screen() const;

    // The window's designed width in pixels; its height is the least its
    // controls need.
    static constexpr int DesignWidth = 1000;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Widens the window while a priming or flushing frame shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmLumiTerm(QWidget* parent = nullptr);
    void fitStepFrames();
    void buildControls();
    QWidget* buildInjectorPanels();
    void ShowPumpPanel(int index);
    bool OpenPortAndConnect(bool bLookForNewerFirmwareOrSoftlogic);
    void WriteStatusLine(const QString& sMsg, const QString& prefix, const QColor& colour);
    void setStatusLineRow(int row, const QString& text);
    void setStatusTopRow(int row);
    void setStatusLineColor(const QColor& colour);
    // The steps of the first activation.
    void placeOffice();
    void connectionDialogue();
    void maintenanceReminder();
    bool choosePort();
    // The run of the Start click (RunStart.cpp): the instrument checked, the
    // run constants set, the protocol reloaded and run, the microplate ended.
    void cmdStart();
    // The pump bookkeeping, the office's busy state ended, the workbook's
    // end-of-microplate macro or the motion-failure box.
    void endOfMicroplate(std::int16_t& checkpoint);
    // The sub-protocols of a super-protocol; False when the start goes on
    // to its closing steps without the end of the microplate.
    bool RunSuperProtocol(std::int16_t& checkpoint);
    struct SuperProtocolMerge;
    bool MergeSubProtocols(SuperProtocolMerge& merge, std::int16_t& checkpoint);
    void setRunMenusEnabled(bool enabled);
    // Injector maintenance: the clicks wired, the report loop of a pump run.
    void connectInjectorMaintenance();
    enum class PumpRunKind { Prime, ReversePurge, Flush };
    enum class PumpRunEnd { Completed, Failed, NoReport };
    PumpRunEnd PumpRunReports(PumpRunKind kind, const QString& successLine,
                              const QString& failureLine, QString& noReportText);
    QString definePumpRecipes(PumpRunKind kind, int& checkpoint);
    bool stopUnansweredPumpRun(const QString& procedure, const QString& failure);
    class InstrumentOperation;
    // The preparation's steps (JustOneProtocol).
    void prepareProtocol();
    bool refuseForInjectors(const Preparation::Inputs& inputs);
    bool defineRecipe(const Preparation::RecipeDefinition& recipe);
    bool appendToAssociation(const QString& entries, const QString& failure);
    void abandonStart(const QString& failure, const QString& error);

    bool loaded_ = false;
    QColor startCancelColor_;
};

#pragma once

// The read-head test: a technician adjusts a read head (part 7731-208) in its
// test fixture (part 604-3352) beside the instrument. A bench multimeter, the
// DMM, reads the test point under adjustment over a second serial port; the
// window guides the hand on R19 (low voltage, TP3) and R6 (high voltage,
// TP2), records the count rate against the high voltage, lets the test
// workbook choose the final high voltage, searches the final low voltage by
// the read head's current and records dark and drift values. Every target
// comes from, and every result goes to, the test workbook made from
// ReadHeadTests/ReadHeadTest.xlt.
//
// A step timer drives the test from the DMM port's choice on: step 0 checks
// that the DMM answers in volts, steps 1 and 2 set the initial voltages,
// step 3 scans the high voltage, step 4 sets the final high voltage and
// step 5 searches the final low voltage. The timer's interval is clock time
// (basic::Clock), so tests run the steps fast.
//
// The window reads, writes, saves and closes only the workbook it made, by
// its handle, whichever workbook the operator has made active meanwhile.

#include "excel/Workbook.h"
#include "serial/CommControl.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>

class frmCalibrateReadHead : public QDialog {
    Q_OBJECT
public:
    // Tools > Calibrate Read Head: the window, modal, centred on the screen;
    // refused while a run is in progress.
    static void Showform();
    // The window loaded and shown without waiting for it to close (tests,
    // and Showform before it waits). Nothing while a run is in progress.
    static frmCalibrateReadHead* Load();
    // The window while it is loaded; nullptr otherwise.
    static frmCalibrateReadHead* Loaded();
    // Closes the window and forgets it; safe from inside its own handlers
    // and while one of them waits.
    static void Unload();

    // ---- controls
    QGroupBox fraWelcome;
    QLineEdit txtNameOfTechnician;
    QLineEdit txtSerialNumberOfReadHead;
    QPushButton cmdProcedureOK;
    QGroupBox fraComPort;
    static constexpr int PortOptionCount = 4;
    std::array<QRadioButton*, PortOptionCount> optComPort{}; // COM 1 to COM 4
    QPushButton cmdPortOK;
    QGroupBox fraSetupTestEquipment;
    QGroupBox fraSetInitialLowVoltage;
    QGroupBox fraSetInitialHighVoltage;
    QGroupBox fraTurnOnTheLight;
    QPushButton cmdLightIsTurnedOn;
    QGroupBox fraScanThroughHighVoltageRange;
    QLabel lblMaxHighVoltage;
    QLabel lblDesiredHighVoltageStep;
    QLabel lblCounts;
    QGroupBox fraSetFinalHighVoltage;
    QGroupBox fraSetFinalLowVoltage;
    QLabel lblCurrent;
    QGroupBox fraDarkMeasurements;
    QPushButton cmdLightSourceOFF;
    QGroupBox fraDriftMeasurements;
    QPushButton cmdLightSourceON;
    QGroupBox fraExitThisTest;
    QPushButton cmdTestIsDone;
    QGroupBox fraAdjustVoltageSetting;
    QLabel lblDesiredVoltage;
    QLabel imgMore;
    QLabel imgLess;
    QLabel imgStop;
    QGroupBox fraTurnDialBackToVoltage;
    QPushButton cmdCancel;
    QPushButton cmdEndOfRangeOnPotentiometer;
    QTimer tmrReadHeadTest;
    serial::CommControl comPort; // the DMM's port, not the instrument's

    // ---- window variables
    std::int16_t TestStep = 0;
    std::int16_t SilentTicks = 0;
    std::int16_t GoodReadings = 0;
    QString DMMBuffer;
    bool CancelRequested = false;
    bool RunInProgress = false;
    bool WorkbookCreated = false;
    bool EndOfRangeClicked = false;
    bool EndOfRangeReached = false;

    // The DMM never fills the buffer with more than this many characters
    // (a meter that sends no CR keeps only its latest characters).
    static constexpr qsizetype DMMBufferLimit = 4096;
    // Bounds: a frame of a run may take the recipe's reading time and this
    // much more; the workbook's macro has this long to assign the final
    // high voltage (clock seconds).
    static constexpr double RunReportMargin = 30.0;
    static constexpr double MacroResultBound = 30.0;

    // ---- handlers and procedures
    void cmdProcedureOK_Click();
    void cmdPortOK_Click();
    void tmrReadHeadTest_Timer();
    void cmdLightIsTurnedOn_Click();
    void cmdLightSourceOFF_Click();
    void cmdLightSourceON_Click();
    void cmdTestIsDone_Click();
    void cmdCancel_Click();
    void cmdEndOfRangeOnPotentiometer_Click();
    bool ReadingFromDMM(float& value, QString& unit);
    bool TrackVoltage(float desired, float tolerance, float& reading);
    // Starts the recipe defined last and follows the run: the readings of
    // the counts and the currents as comma-separated lists; False with the
    // error text (empty: cancelled) or with `reported` set when the window's
    // error box has already shown the failure. Each frame is awaited for the
    // recipe's reading time plus RunReportMargin at most.
    bool StartRunAndGetMeasurements(QString& counts, QString& currents, QString& errorText,
                                    double readingSeconds, bool& reported);
    // The recipe "Dummy" as the only entry at T0: empty or an error text.
    QString DefineOnlyRecipe(const QString& recipe);

    // What a frame or icon shows, whether or not the window is on screen.
    bool Shown(const QWidget& control) const { return !control.isHidden(); }
    // The test workbook, once made.
    const excel::Workbook& TestWorkbook() const { return workbook_; }
    // The step timer's interval, clock milliseconds.
    int StepInterval() const { return intervalMs_; }
    bool StepTimerOn() const { return tmrReadHeadTest.isActive(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    frmCalibrateReadHead();
    ~frmCalibrateReadHead() override;
    void Form_Load();
    void BuildControls();

    // Steps.
    void CheckDMM();
    void SetInitialLowVoltage();
    void SetInitialHighVoltage();
    void ScanThroughHighVoltageRange();
    void SetFinalHighVoltage();
    void SetFinalLowVoltage();
    void ShowTurnOnTheLight();
    void MeasureDarkValues();
    void MeasureDrifts();
    void ShowExitThisTest();
    // The dark and the drift readings: the run, its counts and currents into
    // their two columns, then the next step; a failure or Cancel told.
    struct ColumnsMeasurement {
        QPushButton& button;
        QGroupBox& frame;
        double readingSeconds;
        QString countsName;
        QString currentsName;
        QString routine;
        QString cancelled;
        QString errorTitle;
        void (frmCalibrateReadHead::*next)();
    };
    void MeasureIntoColumns(const ColumnsMeasurement& m);
    void CloseTest();

    void ShowMore();
    void ShowStop();
    void ShowLess();
    void HideAdjustVoltageSetting();

    // Helpers.
    void ShowFrame(QGroupBox& frame);
    void SetStepInterval(int clockMilliseconds);
    void StepTimerOnOff(bool on);
    void NewRequest();
    void WriteToDMM();
    bool Connect();
    QVariant ReadName(const QString& name);
    float ReadSingle(const QString& name);
    QVariant RangeValue(const QString& name);
    void WriteName(const QString& name, const QVariant& value);
    void WriteColumn(const QString& name, const QString& list);
    void WorkbookWindowState(std::int16_t state);
    void ErrorBox(const QString& procedure, int checkpoint);
    bool Closing() const { return closing_; }
    // After a wait: true when the window must stop (closed meanwhile, or a
    // Cancel came during the wait, which then closes it).
    bool StopAfterWait();

    // The memory of each step between its calls.
    struct StepMemory {
        bool busy = false;
        bool prepared = false;
        float target = 0;
        float tolerance = 0;
    };
    StepMemory checkDMM_;
    StepMemory initialLow_;
    StepMemory initialHigh_;
    StepMemory scan_;
    StepMemory finalHigh_;
    StepMemory finalLow_;
    // Scan (step 3).
    float scanMaximum_ = 0;
    float scanStep_ = 0;
    std::int32_t smallestRate_ = 0;
    std::int32_t largestRate_ = -1;
    // Final low-voltage search (step 5).
    float desiredCurrent_ = 0;
    float currentTolerance_ = 0;
    float voltageStep_ = 0;
    float voltageTolerance_ = 0;
    float searchVoltage_ = 0;
    float tooHighVoltage_ = 0;
    float tooLowVoltage_ = 0;
    float lastCurrent_ = 0;
    // The tracking routine's previous in-band reading.
    float previousInBand_ = 0;

    excel::Workbook workbook_;
    int intervalMs_ = 500;
    int checkpoint_ = 0;

    // Handlers of this window on the stack; see Unload.
    class Busy {
    public:
        explicit Busy(frmCalibrateReadHead* window);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        frmCalibrateReadHead* window_;
    };
    int busy_ = 0;
    bool closing_ = false;
    // Waits other than a run's (connecting, the workbook's macro) under way,
    // and a Cancel that came during one of them.
    int waits_ = 0;
    bool cancelAfterWait_ = false;
};

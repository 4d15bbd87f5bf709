#pragma once

// The final test and initialization of a newly built instrument: a fixed
// sequence of steps, each a frame with its instruction and buttons, all in
// one place of the window; a step that succeeds puts the next one in its
// place. Every result goes into the final-test log (FinalTestLog); a failed
// step writes the FAILED banner and ends the test through Exit.
//
// The window's work is spread over four files: the window, the log, the
// first steps up to the supplies and the initial scan, and Exit
// (frmTestFullSystem.cpp); the lid, tray and head photointerrupter tests
// (frmTestFullSystemInterrupters.cpp); the two power cycles with the service
// tools and the checks of what they leave (frmTestFullSystemCalibrations.cpp);
// the presence check, the serial number and the pass
// (frmTestFullSystemSerialNumber.cpp).

#include "manufacturing/FinalTestLog.h"
#include "manufacturing/TestWindow.h"

#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>

class frmTestFullSystem : public TestWindow {
    Q_OBJECT
public:
    // Tools > Test Full System: the window, modal, centred on the main
    // window; returns when it has closed. Refused while a run is in progress.
    static void Showform();
    // The window while it is open, else nullptr.
    static frmTestFullSystem* Current();

    // One step of the test: its frame, the frame's caption, the instruction
    // and its controls. A control is "cmd" (a button), "txt" (an entry box
    // with its label) or "lbl" (a label), with its name, its caption and, for
    // an entry, its length limit (0: none).
    struct FinalTestControl {
        const char* kind;
        const char* name;
        const char* caption;
        int maxLength;
    };
    struct FinalTestStep {
        const char* frame;
        const char* caption;
        const char* instruction;
        std::array<FinalTestControl, 6> controls;
    };
    static constexpr int StepCount = 14;
    static const std::array<FinalTestStep, StepCount> Steps;

    // ---- controls
    QStackedWidget StepFrames;
    std::array<QGroupBox*, StepCount> Frames{};
    QGroupBox fraTessarelSystemInformation;
    QLineEdit txtBoardNumber;
    QLineEdit txtBoardRevision;
    QLineEdit txtSoftLogicRevision;
    QLineEdit txtFirmwareRevision;
    QLineEdit txtBootstrapRevision;
    QGroupBox fraModelOfTessarel;
    std::array<QFrame*, 6> shpOptoInterrupter{};
    std::array<QLabel*, 6> lblOptoInterrupter{};
    QPushButton cmdCancel;

    // The step controls by name ("cmdEnterName", "txtPumpSerialNumber0"...).
    QPushButton* Button(const QString& name) const;
    QLineEdit* Entry(const QString& name) const;

    // ---- state
    // The shown step, 1 to 14.
    int CurrentStep = 1;
    QString ResultsFolder;
    bool VoltageError = false;
    bool ScanStop = false;
    // The photointerrupter status last read by the initial scan.
    std::int16_t InterrupterStatus = 0;
    std::array<QLineEdit*, 6> txtPowerSupplyVoltages{};
    std::array<QLabel*, 6> lblPowerSupplyErrors{};
    FinalTestLog Log;

    // ---- handlers
    void Form_Activate() override;
    void cmdEnterName_Click();
    void RecordUnitNumbers();
    void cmdInstrumentIsOn_Click();
    void cmdInstrumentIsReady_Click(int index);
    // Downloads "Softlogic" or "Firmware" from the program's firmware folder
    // and reconnects; false when the step has failed.
    bool DownloadNewFile(const QString& kind);
    void CheckSupplyVoltages();
    void cmdOverrideVoltageError_Click();
    void cmdPowerSupplyVoltages_Click();
    void cmdVerifyPhotointerruptersAreUnblocked_Click();
    void TestFailed();

    // ---- the lid, tray and head photointerrupters
    bool Done = false;
    void cmdStartVerifyLidPhotointerrupter_Click();
    void cmdDoneVerifyLidPhotointerrupter_Click();
    void cmdDoneVerifyTrayPhotointerrupters_Click();
    void cmdDoneVerifyHeadPhotointerrupters_Click();
    // The status changes until DONE, as two hexadecimal digits and ";" each;
    // false when a read failed (the step has then failed) or when Exit came
    // meanwhile (the window has then closed).
    bool RecordInterrupterSequence(QString& sequence);
    void cmdStartVerifyTrayPhotointerrupters_Click();
    void cmdStartVerifyHeadPhotointerrupters_Click();

private:
    // START hidden and DONE enabled while the step (7-9) records; the other
    // way round before it and after a Retry.
    void ShowRecording(int step, bool recording);
    // ReadInterrupterStatus with a broken line's error as its text.
    QString ReadRecordedStatus(std::int16_t& status);
    // Reads the status every 0.2 s and hands each reading to `seen` until
    // DONE. False when Exit came meanwhile (the window has ended) or a read
    // failed (the step has failed, logging `failureLine` and the error).
    bool RecordUntilDone(const std::function<void(std::int16_t)>& seen, const QString& failureLine);
    // Records the tray's (8) or head's (9) sequence; true when it is the
    // expected one. Otherwise the step has asked to repeat or has failed.
    bool VerifyAxisSequence(int step);
    bool recording_ = false;

public:
    // ---- the power cycles and the service tools
    void cmdFirstPowerCycling_Click();
    void cmdPowerCycleTheInstrument_Click();
    // The next non-empty tab-separated field of `line` from `position`, a
    // character position counted from 1; `position` is left at the tab after
    // the field, or 0 when it lay beyond the line or no tab follows it.
    static QString NextTabField(const QString& line, int& position);
    // Checks a values line ("Means:" or "%Cvs:", two tabs, the values): every
    // value (its absolute value with `absolute`) at most `limit`, in single
    // precision unless `doublePrecision`. `marks` receives two tabs and, per
    // value, "Bad" or nothing followed by `separator`. A field that does not
    // begin with a number, and a line without values, are Bad.
    static bool ValuesWithinLimit(const QString& line, double limit, bool absolute,
                                  bool doublePrecision, const QString& separator, QString& marks);
    // Copies and checks a Beacon test log; whether the test goes on.
    bool CheckBeaconLog(const QString& testName);

    // The service tools the power cycles open, each modal, returning once
    // its window has closed: the real tools unless a test puts stand-ins in
    // their place (RestoreServiceTools puts the real ones back).
    struct ServiceTools {
        std::function<void()> DarknessAndAxisSteps;
        std::function<void()> CalibrateXYPosition;
        std::function<void()> CenterOpticsOverWell;
        std::function<void()> PulsePairResolution;
        std::function<void()> StitchingRatio;
    };
    static ServiceTools& Tools();
    // One section of a service tool's log (its heading, values line and
    // limit), as the final test checks it.
    struct ToolLogSection;
    static void RestoreServiceTools();
    // Accepted axis offsets, and what an offset outside them is preset to.
    static constexpr std::int32_t HeadOffsetLow = 355, HeadOffsetHigh = 455, HeadOffsetPreset = 405;
    static constexpr std::int32_t TrayOffsetLow = 867, TrayOffsetHigh = 967, TrayOffsetPreset = 917;
    static constexpr float PresenceWaitSeconds = 5;

    // ---- presence, serial number and the pass
    // Runs the presence recipe; the plate's letter ("T", "F") in `letter`,
    // an error text or an empty one. Exit or the close box meanwhile stops
    // the check (and the instrument's run): the caller then finds the exit
    // requested and exits without going on.
    QString DetectMicroplatePresence(QString& letter);
    void cmdVerifyBigMicroplateFitsTray_Click();
    void cmdAssignSerialNumber_Click();
    void cmdTestSuccess_Click();
    // The recipe of the presence check, bound to well A2.
    static const QString PresenceRecipe;
    // The presence check gives up when its run sends nothing for this long.
    static constexpr double PresenceFrameBoundSeconds = 30.0;
    // The recipe takes a few seconds; its whole run never longer than this.
    static constexpr double PresenceRunBoundSeconds = 120.0;
    // Parameter 12 as the test leaves it.
    static constexpr float FinalSpikeRatioThreshold = 10.0F;
    // The log of a unit whose serial number names it; empty when none is
    // entered (blanks alone are none).
    QString SerialNumberLogPath(const QString& serialNumber) const;
    // Writes the final parameters in their order: the first error text, or
    // an empty one.
    QString WriteFinalParameters(const QString& serialNumber);
    // From the goodbye to the reminder: the PASSED lines, the log closed and
    // copied under the new serial number.
    void RecordThePass(const QString& serialNumber, const QString& newLogPath);
    static const QString sNotRecordedAsPassed;
    void cmdCancel_Click() override;
    void InitialScan();
    // The relative deviation of a supply's reading from its nominal value, in
    // single precision, and whether it is too large (above 0.1).
    static float Deviation(float volts, float nominal);
    static bool VoltageIsBad(float volts, float nominal);
    // The supply's volts from the converter's raw result (the -9 V channel
    // negative).
    static float SupplyVolts(int channel, std::int16_t raw);

    // Shows the status word's six bits on the indicator shapes.
    void ShowInterrupterStatus(std::int16_t status);
    bool ShapeFilled(int shape) const;
    // Step `step` (1-14) takes the place of the current one.
    void ShowStep(int step);

    // Registry values: the user's results folder, and the machine's default
    // for it.
    static constexpr const char* ResultsPathValue = "Final Test Results Path";
    static constexpr const char* DefaultResultsPathValue = "Default Final Test Results Path";
    // The default results folder when the machine names none.
    static QString DefaultResultsFolder();

    static const QString sLogFailure;
    static const QString sLogFailureTitle;
    static const QString sCloseFailedTitle;

private:
    explicit frmTestFullSystem(QWidget* owner);
    ~frmTestFullSystem() override;
    // Writes a log line; a line that cannot be written ends the test (after
    // the log box). False then: the caller stops.
    bool LogLine(const QString& line);
    void LogFailure();
    // The box, the log line, the banner and Exit of a failed step.
    void FailStep(const QString& prompt, const QString& title, const QString& logLine);
    bool ResultsFolderReady();
    // Reads the photointerrupter status: an empty text, or the link's error.
    QString ReadInterrupterStatus(std::int16_t& status);
    QLabel* StepLabel(const char* name) const;
    void Exit();
    void SetVisibleHidden(bool visible);
    // Connects to the instrument (no offer of newer firmware) with the
    // window hidden meanwhile. False when Exit came during the wait: the
    // window has then ended and the caller stops.
    bool ConnectWhileHidden(bool& connected);

    // The power cycles' pieces.
    enum class Copied { Found, Ended, Stopped };
    bool ReconnectAfterPowerCycle();
    // Shows a service tool; false when Exit came meanwhile (the window has
    // then exited). A test log the tool leaves is read only when it was
    // written while the tool was open.
    bool RunServiceTool(const std::function<void()>& tool, const QString& testName);
    bool OpenToolLog(const QString& testName, TextFile& file);
    Copied CopyToolLogUpTo(TextFile& file, const QString& marker, Qt::CaseSensitivity cs,
                           QString* found);
    Copied CopyToolLogLine(TextFile& file, QString* line);
    // Copies the tool's log into the final-test log while checking each
    // section's values (`bad` set when one is out of its limit), then closes
    // it. False when the step has ended (a log that stops early logs
    // `unfinished` and fails it).
    bool CopyAndCheckToolLog(TextFile& log, std::span<const ToolLogSection> sections,
                             const QString& unfinished, bool& bad);
    bool CheckAxisOffsets(std::int32_t& head, std::int32_t& tray);
    bool ReadRecommendedOffsets(std::int32_t& head, std::int32_t& tray);
    void AxisCalibrationError(const QString& error);
    // The start of a power-cycle step (10, 11): reconnected, the next step
    // waiting hidden in its place. False: the step stays or the test ended.
    bool ReconnectForTools(int step);
    void ShowStepAfterTools(int step);
    std::map<QString, QDateTime> toolLogBefore_;

    // Each file of the window connects its own steps' buttons.
    void ConnectInterrupterSteps();
    void ConnectCalibrationSteps();
    void ConnectSerialNumberSteps();

    std::map<QString, QPushButton*> buttons_;
    std::map<QString, QLineEdit*> entries_;
    // Handlers of this window that wait for the instrument; Exit meanwhile
    // only asks them to stop.
    int busy_ = 0;
    bool exitRequested_ = false;
};

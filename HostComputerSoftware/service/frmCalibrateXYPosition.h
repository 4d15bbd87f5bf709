#pragma once

// XY position calibration: the instrument holds the read head over well F6
// while the technician checks it against the alignment fixture; the head
// and tray axis offsets (parameters 14 and 15) are then accepted, nudged by
// counters, taken from a hand-centred head, or centred automatically on a
// 3-hole Beacon. Every change is written at once; Cancel restores the
// offsets read at the start.

#include "protocols/UpDownCounter.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>

class frmCalibrateXYPosition : public QDialog {
    Q_OBJECT
public:
    // Modal, centred on the screen; returns when the window has closed.
    static void Showform();
    // The window while it is shown (tests drive it through this).
    static frmCalibrateXYPosition* Current();

    static const QString sReminder;
    static constexpr std::int16_t HoldSeconds = 300;
    // Automatic centring moves an axis at most this many steps before the
    // readings are taken to be wrong.
    static constexpr int MostAutomaticSteps = 50;

    // ---- controls
    QGroupBox fraReadyToAdjust;
    QLabel lblWelcomeToXYCalibration;
    QPushButton cmdReady;
    QGroupBox fraIncrementalAdjustment;
    QLabel Label1, lblSecondsRemaining, lblDownCounter, Label4, Label2, Label3;
    QLabel Label6, lblHeadOffset, lblTray, lblTrayOffset;
    UpDownCounter updHeadOffset;
    UpDownCounter updTrayOffset;
    QGroupBox fraCommandButtons;
    QPushButton cmdOK, cmdAdjust, cmdManualSetting, cmdAutoSetting;
    QGroupBox fraManualSetting;
    QLabel Label5;
    QPushButton cmdSet;
    QGroupBox fraAutoAdjust;
    QLabel Label7;
    QPushButton cmdAutoAdjust;
    QPushButton cmdCancel;
    QTimer tmrIncrementalAdjustment;

    // ---- window state
    std::int32_t SavedHeadOffset = 0;
    std::int32_t SavedTrayOffset = 0;
    std::int32_t WorkingHeadOffset = 0;
    std::int32_t WorkingTrayOffset = 0;
    std::int16_t DownCounter = HoldSeconds;
    std::array<std::int32_t, 4> Readings{-1, -1, -1, -1};

    void cmdReady_Click();
    void tmrIncrementalAdjustment_Timer();
    void cmdAdjust_Click();
    void cmdManualSetting_Click();
    void cmdSet_Click();
    void cmdAutoSetting_Click();
    void cmdAutoAdjust_Click();
    void cmdCancel_Click();
    void cmdOK_Click();

    bool Closed() const { return closed_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    frmCalibrateXYPosition();
    void HoldAtWellF6();
    void WriteOffsetsAndHold();
    // False when the centring must end (the window is closing).
    bool ReadWellsNearB2();
    void FinishAutomaticCentring();
    void ReadingsLookWrong();
    void CalibrationError();
    void ShowStatusError(int request, const QString& text);
    void EndTheHold();
    void Close();
    bool Gone() const;

    bool offsetsRead_ = false;
    bool holding_ = false;
    bool readingRun_ = false;
    bool closed_ = false;
};

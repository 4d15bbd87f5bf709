#pragma once

// The main control board test of production. With the board connected as the
// instrument, the window reads its revisions and measures its six supply
// voltages through the board's analogue-to-digital converter, pass after
// pass, until the operator has typed the board's identification and chosen
// to stop. It then stores the identification as the serial number, the
// voltages as record parameters 21 to 26, prints a one-page report and says
// goodbye. The whole test runs from the window's first activation.

#include "manufacturing/TestWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstdint>

class frmTestMainBoard : public TestWindow {
    Q_OBJECT
public:
    // Tools > Test Main Board: the window, modal, centred on the main window;
    // returns when it has closed. Refused while a run is in progress.
    static void Showform();
    // The window while it is open, else nullptr.
    static frmTestMainBoard* Current();

    static constexpr int ChannelCount = 6;

    // ---- controls
    QLabel lblBootstrapRevision;
    QLineEdit txtBootstrapRevision;
    QLabel lblFirmwareRevision;
    QLineEdit txtFirmwareRevision;
    QLabel lblSoftLogicRevision;
    QLineEdit txtSoftLogicRevision;
    QLabel lblBoardRevision;
    QLineEdit txtBoardRevision;
    QGroupBox Frame1;
    std::array<QLabel*, ChannelCount> lblPowerSupplies{};
    std::array<QLineEdit*, ChannelCount> txtPowerSupplyVoltages{};
    std::array<QLabel*, ChannelCount> lblPowerSupplyErrors{};
    QLabel Label6;
    QLineEdit txtBoardNumber;
    QLabel lblEnterBoardID;
    QLabel lblNumberOfRepetitions;
    QPushButton cmdLoopOrQuit;
    QPushButton cmdCancel;
    QTimer tmrCheckBoardNumber;

    // ---- window state
    bool LoopMode = false;
    bool WaitingForBoardID = true;
    bool CancelFlag = false;
    std::int16_t BlinkPhase = 0;
    // The lines of the report last composed (what went to the printer).
    QStringList ReportLines;

    // ---- handlers
    void Form_Load();
    void Form_Activate() override;
    void tmrCheckBoardNumber_Timer();
    void txtBoardNumber_Enter();
    void cmdLoopOrQuit_Click();
    void cmdCancel_Click() override;

    // The channel's nominal voltage: the number its caption begins with,
    // without sign.
    static float Nominal(int channel);
    // The voltage a raw conversion result stands for on the channel.
    static float Voltage(int channel, std::int16_t raw);
    // Whether the shown two-decimal text lies in the channel's pass band
    // (both ends included).
    static bool InBand(int channel, const QString& shown);
    static QString Caption(int channel);

    // The font size the report is printed in.
    static constexpr float ReportFontSize = 10.0F;

    // The texts of the failure boxes.
    static const QString sConnectionPrompt;
    static const QString sConnectionTitle;
    static const QString sProtocolTitle;
    static const QString sBoardNumberTitle;
    static const QString sVoltagesTitle;
    static const QString sHardcopyPrompt;

private:
    explicit frmTestMainBoard(QWidget* owner);
    ~frmTestMainBoard() override;
    // One pass over the six channels: an empty text, or the link's error.
    QString MeasurePass(bool& bad);
    QString StoreRecords();
    QStringList ComposeReport(bool failed) const;
    void PrintReport(bool failed);
    void SetBoxColour(QLineEdit& box, const QColor& colour);
    void Finish(bool sayGoodbye);
};

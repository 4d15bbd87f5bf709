#pragma once

// Dark and step-count test: with a black plate in the tray, the dark current
// and dark counts of each plate row and the motor steps between the
// photointerrupters of the tray and head axes. The step counts and their
// tolerances go into the instrument, everything into the test log
// "DarknessAndAxisSteps", which the final test reads back.

#include "core/OperatorDialog.h"
#include "core/TextFile.h"
#include "service/ServiceMeasurement.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

class frmDarknessAndAxisSteps : public OperatorDialog {
    Q_OBJECT
public:
    // Modal, centred on the screen; returns when the window has closed.
    static void Showform();
    // The window while it is shown (tests drive it through this).
    static frmDarknessAndAxisSteps* Current();

    static constexpr int RowCount = 8;
    static constexpr std::int32_t TrayStepTolerance = 12;
    static constexpr std::int32_t HeadStepTolerance = 8;
    static constexpr float WaitAfterEjectSeconds = 30;
    static const QString DarkCurrentRecipe; // one of the four copies
    static const QString TestName;
    static const QString sFailedTitle;

    // ---- controls
    QLabel lblVerifyBlackMicroplate;
    QPushButton cmdValidateDarkCurrents;
    QLabel lblMeasurementsInProgress;
    QPushButton cmdCancel;

    // ---- window state
    TextFile LogFile;
    std::int16_t TraySteps = 0;
    std::int16_t HeadSteps = 0;
    std::array<std::array<float, ServiceMeasurement::ReadingsPerRow>, RowCount> Currents{};
    std::array<std::array<std::int32_t, ServiceMeasurement::ReadingsPerRow>, RowCount> Counts{};
    std::array<RowStatistics, RowCount> Statistics{};
    QString Tag;

    void Form_Activate() override;
    void cmdValidateDarkCurrents_Click();
    void cmdCancel_Click() override;
    // Empty when the run completed, else the error text.
    QString StartRunAndCollectReadings(int expectedColumn);
    void ComputeRowStatistics();
    // The log's lines after a successful test.
    QStringList ResultLines() const;

private:
    frmDarknessAndAxisSteps();
    void FailureEnding(int checkpoint, const QString& errorText, bool showBox);
    void AbandonTest();
    bool OpenLog();
    QString TakeWellReport(const QString& payload, int expectedColumn);
    void TakeStepCounts(const QString& payload);

    // The serial number the open log was named after.
    QString logSerial_;
    bool closed_ = false;
    bool runGoing_ = false;
    // The first activation's motor release is waiting on the instrument.
    bool releasing_ = false;
};

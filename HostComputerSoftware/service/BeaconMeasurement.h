#pragma once

// The Beacon measurement shared by the pulse-pair resolution and the
// stitching ratio: the lit wells D2 and F2 of a 3-hole Beacon (and, for the
// stitching ratio, B2's dark-recipe currents) with each row's dark current,
// collected into a readings table, reduced to row statistics and printed
// into the tool's test log. Each tool adds what it computes and stores.

#include "core/OperatorDialog.h"
#include "core/TextFile.h"
#include "service/ServiceMeasurement.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

class BeaconMeasurement : public OperatorDialog {
    Q_OBJECT
public:
    // Rows B-F (index 0-4), columns 0-2.
    static constexpr int RowCount = 5;
    static constexpr int ColumnCount = 3;
    static constexpr int RowB = 0, RowD = 2, RowF = 4;
    // A row's dark current is the seventh reading of its column 0.
    static constexpr int DarkReading = 6;
    static const QString DarkRecipe; // one of the eight copies
    static const QString LitRecipe;  // one of the four copies

    // ---- controls
    QLabel lblInsertBeacon;
    QPushButton cmdMeasureBeacon;
    // "lblMeasurementsHaveStarted" or "lblMeasurementsAreUnderway" by window.
    QLabel lblMeasurementsInProgress;
    QPushButton cmdCancel;

    // ---- window state
    TextFile LogFile;
    using Currents = std::array<float, ServiceMeasurement::ReadingsPerRow>;
    using Counts = std::array<std::int32_t, ServiceMeasurement::ReadingsPerRow>;
    std::array<std::array<Currents, ColumnCount>, RowCount> CurrentReadings{};
    std::array<std::array<Counts, ColumnCount>, RowCount> CountReadings{};
    std::array<RowStatistics, RowCount> Statistics{};
    QString Tag;

    void Form_Activate() override;
    void cmdMeasureBeacon_Click();
    void cmdCancel_Click() override;
    QString StartRunAndCollectReadings();
    QString TakeWellReport(const QString& payload);

    // Mean and deviation: mean in single precision, the sum of squares in
    // double, the deviation from the absolute spread.
    static void MeanAndDeviation(const std::vector<float>& values, float& mean, float& deviation);
    // Subtracts each row's dark current from its column-2 currents (rows B,
    // D, F) and fills their current statistics; an error text when a row has
    // no dark current.
    QString SubtractDarkAndComputeCurrents();
    // The two tables; `rows` in print order.
    QStringList CurrentsTable(const std::vector<int>& rows) const;
    QStringList CountsTable(const std::vector<int>& rows) const;
    // An error text when a "%Cvs:" value of those rows would divide by 0.
    QString ZeroMeanCheck(const std::vector<int>& currentRows,
                          const std::vector<int>& countRows) const;
    static QString RowLetter(int row) { return QString(QChar('B' + row)); }
    static QString GeneralNumber(float value);

    const QString& TestName() const { return testName_; }
    const QString& FailedTitle() const { return failedTitle_; }

protected:
    BeaconMeasurement(const QString& name, const QString& caption, const QString& testName,
                      const QString& failedTitle);
    void FailureEnding(int checkpoint, const QString& errorText, bool showBox);
    void AbandonTest();
    bool Ended() const { return closed_; }

    // The tool's own entries after rows F and D (checkpoint numbers as the
    // tool sets them); empty on success.
    virtual QString AppendOwnEntries(int& checkpoint) = 0;
    // From checkpoint 110 on: statistics, result, log; empty on success.
    // `failureLogged` true: the tool has written its own failure line.
    virtual QString Conclude(int& checkpoint, bool& failureLogged) = 0;

    template <class Window> static void ShowModal(Window* window) {
        window->adjustSize();
        window->CentreOnScreen();
        window->exec();
        window->LogFile.close();
        delete window;
    }
    void CentreOnScreen();

private:
    QString testName_;
    QString failedTitle_;
    QString logSerial_;
    bool closed_ = false;
    bool runGoing_ = false;
};

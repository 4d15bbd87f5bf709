#pragma once

// The final test's power cycles: the window taken through its first three
// steps and put at step 10 or 11 (as it stands after the step before), the
// service tools replaced by stand-ins that count their showings and do what
// the test asks (leave a canned test log, set the offsets, write an optics
// workbook). The program's clock runs at real speed: each power cycle
// reconnects, and a faster clock would shorten the bounds within which the
// instrument must answer until a loaded machine misses them.

#include "FinalTestFixture.h"
#include "core/TextFile.h"

#include <QFileInfo>
#include <functional>

namespace finaltest {

inline const QString DarkTest = QStringLiteral("DarknessAndAxisSteps");
inline const QString PulsePairTest = QStringLiteral("PulsePairResolution");
inline const QString StitchingTest = QStringLiteral("StitchingRatio");
inline const QString DarkCurrentMeans = QStringLiteral("0.100");
inline const QString DarkCountMeans = QStringLiteral("1.00");
inline const QString ReconnectTitle = QStringLiteral("ERROR: Cannot reconnect with Aldera");

// The dark and step-count log as the tool writes it, with the first row's
// current mean and count mean given (empty: the line holds no values).
inline QStringList DarkLog(const QString& currentMean, const QString& countMean) {
    const QString rows = QStringLiteral("A\tB\tC\tD\tE\tF\tG\tH\t");
    const auto row = [](const QString& first, const QString& others) {
        return first.isEmpty() ? QString() : first + QLatin1Char('\t') + others.repeated(7);
    };
    QStringList lines = {
        QStringLiteral("Steps along TRAY axis: 2338; tray step tolerance: 12"),
        QStringLiteral("Steps along HEAD axis: 1145; head step tolerance: 8"),
        QStringLiteral("Dark measurements, repeating the recipe: MD; T1s,1;W1; Rd,D,2s,1; MP; "
                       "T1s,1;W1; Rp,P,1s,1; "),
        QStringLiteral("Currents, row:\t") + rows,
    };
    for (int i = 0; i < 8; ++i)
        lines << QStringLiteral("\t\t") + row(QStringLiteral("0.100"), QStringLiteral("0.100\t"));
    lines << QStringLiteral("Means:\t\t") + row(currentMean, QStringLiteral("0.100\t"))
          << QStringLiteral("Std Devs:\t") + row(QStringLiteral(".0010"), QStringLiteral(".0010\t"))
          << QStringLiteral(" ") << QStringLiteral("Counts, row:\t") + rows;
    for (int i = 0; i < 8; ++i)
        lines << QStringLiteral("\t\t") + row(QStringLiteral("1"), QStringLiteral("1\t"));
    lines << QStringLiteral("Means:\t\t") + row(countMean, QStringLiteral("1.00\t"))
          << QStringLiteral("Std Devs:\t") +
                 row(QStringLiteral("0.000"), QStringLiteral("0.000\t"));
    return lines;
}

// A Beacon log (pulse-pair resolution) with the first column's coefficients
// of variation given.
inline QStringList BeaconLog(const QString& currentCv, const QString& countCv) {
    QStringList lines = {
        QStringLiteral("Pulse Pair Resolution, seconds: 2.5E-08"),
        QStringLiteral("Lighted well measurements repeat the recipe: MP; T1s,1;W1; Rp,P,1s,1; MD; "
                       "T1s,1;W1; Rd,D,1s,1; "),
        QStringLiteral("Dark current measurements for each row repeat the recipe: MD; "
                       "T1s,1;W1; Rz,D,2s,1;"),
        QStringLiteral("Tabulated currents have dark current subtracted; counts are raw values."),
        QStringLiteral("Currents, row:\tF\t\tD\t\t"),
        QStringLiteral("Dark:\t\t0.010\t\t0.010\t\t"),
    };
    for (int i = 0; i < 8; ++i)
        lines << QStringLiteral("\t\t12.345\t\t6.789\t\t");
    lines << QStringLiteral("Means:\t\t12.345\t\t6.789\t\t")
          << QStringLiteral("%Cvs:\t\t") + currentCv + QStringLiteral("\t\t.2000\t\t")
          << QStringLiteral(" ") << QStringLiteral("Counts, row:\tF\t\tD\t\t");
    for (int i = 0; i < 8; ++i)
        lines << QStringLiteral("\t\t123456.\t54321.\t");
    lines << QStringLiteral("Means:\t\t123456.\t54321.\t")
          << QStringLiteral("%Cvs:\t\t") + countCv + QStringLiteral("\t\t0.2000\t\t");
    return lines;
}

class FinalTestCalibrations : public FinalTest {
protected:
    // What the stand-ins do, and how often each was shown.
    struct StandIns {
        std::function<void()> dark, xy, centring, pulsePair, stitching;
        int calls = 0;
        int centrings = 0;
        int stitchings = 0;
    };

    void SetUp() override {
        FinalTest::SetUp();
        dialogs->answerAnyWithDefault();
        const auto standIn = [this](std::function<void()> StandIns::*tool, int* count) {
            return [this, tool, count] {
                ++tools.calls;
                if (count)
                    ++*count;
                if (tools.*tool)
                    (tools.*tool)();
            };
        };
        Window::Tools() = {standIn(&StandIns::dark, nullptr), standIn(&StandIns::xy, nullptr),
                           standIn(&StandIns::centring, &tools.centrings),
                           standIn(&StandIns::pulsePair, nullptr),
                           standIn(&StandIns::stitching, &tools.stitchings)};
    }
    void TearDown() override {
        Window::RestoreServiceTools();
        FinalTest::TearDown();
    }

    // A fresh test of the same unit: no log, no test logs, no boxes, the
    // stand-ins doing nothing.
    void RestartTest() {
        QFile::remove(LogPath());
        for (const QString& test : {DarkTest, PulsePairTest, StitchingTest})
            QFile::remove(ToolLogPath(test));
        dialogs.reset();
        dialogs = std::make_unique<ScriptedDialogs>();
        dialogs->answerAnyWithDefault();
        modQlon::ForgetConnection();
        const StandIns none;
        tools.dark = tools.xy = tools.centring = tools.pulsePair = tools.stitching = {};
        tools.calls = none.calls;
        tools.centrings = none.centrings;
        tools.stitchings = none.stitchings;
    }

    // Steps 1-3 through the operator, then the window as the step before
    // `step` leaves it: the instrument told goodbye. `atStep4` runs first,
    // while the instrument is still connected.
    void ToStep(Operator& op, int step, std::function<void(Window&)> atStep4 = {}) {
        FirstTwoSteps(op);
        op.when(AtStep(3), [](Window& w) {
              Button(w, "cmdInstrumentIsOn").click();
          }).when(AtStep(4), [step, atStep4](Window& w) {
            if (atStep4)
                atStep4(w);
            if (modQlon::Connected)
                modQlon::Goodbye();
            w.ShowStep(step);
        });
    }

    // The simulated unit's test logs.
    static QString ToolLogPath(const QString& testName) {
        QString path;
        modShell::TestLogPath(QStringLiteral("K001"), testName, path);
        return path;
    }
    static void WriteToolLog(const QString& testName, const QStringList& lines) {
        const QString path = ToolLogPath(testName);
        QDir().mkpath(QFileInfo(path).path());
        TextFile file;
        ASSERT_TRUE(file.open(path, TextFile::Mode::Output));
        for (const QString& line : lines)
            ASSERT_TRUE(file.printLine(line));
        ASSERT_TRUE(file.close());
    }
    // A file from an hour ago.
    static void MakeOld(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
    }

    QString LogPath() const { return QDir(results).filePath("K001FinalTestLog.txt"); }
    QString LogText() const { return QString::fromLatin1(Read(LogPath())); }
    // The log after the connection's line of step 3.
    QString ConnectedTail() const {
        const QString connected = QStringLiteral(
            "At power-up, LEDs properly indicate waiting for communication with PC\r\n");
        const QString text = LogText();
        const qsizetype at = text.indexOf(connected);
        return at < 0 ? QStringLiteral("(no connection line)") : text.mid(at + connected.size());
    }
    bool EndsFailed() const {
        static const QRegularExpression banner(
            QStringLiteral("\\*{47}\r\n\\*{6} Test FAILED at: [^\r]+\r\n\\*{47}\r\n$"));
        return banner.match(LogText()).hasMatch();
    }
    int ReToggleBoxes() const { return Boxes(ReconnectTitle, {}); }
    // Boxes "Further testing abandoned" with the exclamation icon and OK.
    int OutOfSpecBoxes(const QString& prompt) const {
        int count = 0;
        for (const ui::MessageBoxRequest& box : dialogs->boxes())
            count += box.title == "Further testing abandoned" && box.prompt == prompt &&
                     box.style == (ui::vbOKOnly | ui::vbExclamation);
        return count;
    }
    int Boxes(const QString& title, const QString& prompt) const {
        int count = 0;
        for (const ui::MessageBoxRequest& box : dialogs->boxes())
            count += box.title == title && (prompt.isNull() || box.prompt == prompt);
        return count;
    }

    StandIns tools;
};

} // namespace finaltest

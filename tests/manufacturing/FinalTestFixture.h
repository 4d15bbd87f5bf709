#pragma once

// The final test's fixture: the simulated instrument on a pseudo-terminal,
// the results folder and settings in temporary folders, message boxes and
// the folder dialog scripted, and an operator who works through the steps.

#include "LinkTestSupport.h"
#include "WindowOperator.h"
#include "core/RegistryStore.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "link/modQlon.h"
#include "manufacturing/FinalTestLog.h"
#include "manufacturing/frmTestFullSystem.h"
#include "runtime/Clock.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

namespace finaltest {

using testsupport::ScriptedDialogs;
using Window = frmTestFullSystem;
using Operator = WindowOperator<Window>;

inline const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");

inline QLineEdit& Box(Window& w, const char* name) {
    return *w.Entry(QString::fromLatin1(name));
}
inline QPushButton& Button(Window& w, const char* name) {
    return *w.Button(QString::fromLatin1(name));
}
inline Operator::Condition AtStep(int step) {
    return [step](Window& w) { return w.CurrentStep == step && w.isVisible(); };
}
// The voltage step once its check is over (its OK or Abort button shown).
inline Operator::Condition SuppliesChecked() {
    return [](Window& w) {
        return w.CurrentStep == 5 &&
               w.Button(QStringLiteral("cmdPowerSupplyVoltages"))->isVisible();
    };
}

// Name and unit numbers typed as an operator does, then Exit.
inline void FirstTwoSteps(Operator& op, const QString& name = QStringLiteral("Ann")) {
    op.when(AtStep(1), [name](Window& w) {
          Operator::Type(Box(w, "txtName"), name);
      }).when(AtStep(2), [](Window& w) {
        Box(w, "txtPumpSerialNumber0").setText(QStringLiteral("P-1"));
        Box(w, "txtReadHeadNumber").setText(QStringLiteral("RH1"));
        Operator::Type(Box(w, "txtShopOrderNumber"), QStringLiteral("SO1"));
    });
}

class FinalTest : public linktest::PtyLinkTest {
protected:
    void SetUp() override {
        linktest::PtyLinkTest::SetUp();
        modQlon::RunInProgress = false;
        modQlon::SerialNumber = QStringLiteral("K001");
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, folder_.filePath("data"));
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, folder_.filePath("Documents"));
        for (const char* sub : {"data/EventLogs", "data/DarkCurrents", "data/StepCounts",
                                "data/RejectedData", "Documents", "results"})
            ASSERT_TRUE(QDir().mkpath(folder_.filePath(QString::fromLatin1(sub))));
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, folder_.filePath("Machine.reg"));
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, folder_.filePath("User.reg"));
        previousKeyPath_ = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = KeyPath;
        results = folder_.filePath(QStringLiteral("results"));
        SetResultsPath(results);
        dialogs = std::make_unique<ScriptedDialogs>();
        // Whatever the instrument owes is waited for with the clock still.
        ledger.HoldClockWhileOwed();
    }
    void TearDown() override {
        linktest::ExpectNoViolations(simulator);
        dialogs.reset();
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, {});
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        modXlate::RegistryKeyPath = previousKeyPath_;
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
        basic::Clock::SetSpeed(1.0);
        linktest::PtyLinkTest::TearDown();
    }

    static void SetResultsPath(const QString& folder) {
        ASSERT_TRUE(modRegistry::CreateKey(registry::HKEY_CURRENT_USER, KeyPath));
        ASSERT_TRUE(modRegistry::SetValueUnderKey(registry::HKEY_CURRENT_USER, KeyPath,
                                                  QString::fromLatin1(Window::ResultsPathValue),
                                                  folder));
    }
    static QString ResultsPathValue() {
        QVariant value;
        modRegistry::QueryValueUnderKey(registry::HKEY_CURRENT_USER, KeyPath,
                                        QString::fromLatin1(Window::ResultsPathValue), value);
        return value.toString();
    }
    // The logs in a folder, by name.
    static QStringList Logs(const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("*FinalTestLog.txt")}, QDir::Files,
                                      QDir::Name);
    }
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString results;
    std::unique_ptr<ScriptedDialogs> dialogs;
    QTemporaryDir folder_;

private:
    QString previousKeyPath_;
};

inline const QRegularExpression FirstLine(QStringLiteral(
    "^Aldera system initialization and test on: \\d\\d/\\d\\d/\\d{4} at \\d\\d:\\d\\d:\\d\\d "
    "[AP]M by: Ann\r\n"));
inline const QByteArray UnitLines =
    "under shop order number: SO1, using read head PC board number: RH1\r\n"
    "Pump #1: serial # P-1\t; Pump #2: Not installed\t\r\n"
    " \r\n";

// Through the first steps to the supplies: the instrument keeps its firmware
// and softlogic, the voltages are logged with their basis; OK goes on to the
// scan, which waits for a clear status; Abort after a bad supply fails the
// test; the override logs its lines and goes on.
class FinalTestVoltageStep : public FinalTest {
protected:
    void SetUp() override {
        FinalTest::SetUp();
        // Newer than any file of the program: "leave them unchanged!" is offered.
        simulator.update([](sim::Instrument& i) {
            i.softlogicVersion = "9901";
            i.firmwareVersion = "990f";
            i.interrupterByte = 0x08;
        });
        modQlon::ForgetConnection();
        dialogs->answerAnyWithDefault();
    }
    // Steps 1 to 4, then "leave them unchanged!".
    void UpToTheSupplies(Operator& op) {
        FirstTwoSteps(op);
        op.when(AtStep(3), [](Window& w) {
              Button(w, "cmdInstrumentIsOn").click();
          }).when(AtStep(4), [](Window& w) {
            ASSERT_TRUE(Button(w, "cmdInstrumentIsReady1").isVisible());
            Button(w, "cmdInstrumentIsReady1").click();
        });
    }
    QString LogText() const {
        return QString::fromLatin1(Read(QDir(results).filePath("K001FinalTestLog.txt")));
    }
};

inline const QString SupplyLines =
    QStringLiteral("Power supply voltage measurements are:\r\n"
                   "+2.5V:\t\t+3.3V:\t\t+12V:\t\t+5V:\t\t+11.5V Analog:\t-9V Analog:\r\n"
                   "%1\t\t3.30\t\t12.00\t\t5.00\t\t11.50\t\t-9.00\t\t\r\n"
                   "Acceptable values are within 10% of the expected readings:\r\n"
                   "2.50\t\t3.30\t\t12.00\t\t5.00\t\t11.50\t\t-9.00\t\t\r\n");

} // namespace finaltest

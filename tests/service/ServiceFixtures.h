#pragma once

// The parameter editor's tests: the simulated instrument on a
// pseudo-terminal, connected, with the factory serial number "K001"; the
// editor's connect routine answers from the test; message boxes and file
// dialogs scripted.

#include "LinkTestSupport.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "service/InstrumentConnection.h"
#include "service/frmEditParameters.h"
#include "support/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <memory>
#include <string>

namespace servicetest {

class EditorTest : public linktest::PtyLinkTest {
protected:
    void SetUp() override {
        linktest::PtyLinkTest::SetUp();
        modQlon::SerialNumber = QStringLiteral("K001");
        modQlon::RunInProgress = false;
        InstrumentConnection::SetRoutine([this](bool) { return instrumentAnswers; });
        dialogs = std::make_unique<testsupport::ScriptedDialogs>();
        // Whatever the instrument owes is waited for with the clock still.
        ledger.HoldClockWhileOwed();
    }
    void TearDown() override {
        linktest::ExpectNoViolations(simulator);
        frmEditParameters::Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmEditParameters::SetModelCodeForList({});
        InstrumentConnection::SetRoutine({});
        modQlon::RunInProgress = false;
        dialogs.reset();
        basic::Clock::SetSpeed(1.0);
        linktest::PtyLinkTest::TearDown();
    }

    // The parameter requests the instrument received: "C1" reads and "C3"
    // writes, each as type + payload ("C105", "C30C000003E8").
    QStringList Requests(const char* type) const {
        QStringList requests;
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.frame.type == type)
                requests << QString::fromStdString(frame.frame.type + frame.frame.payload);
        return requests;
    }

    // A silent instrument is waited for through the program's clock; run it
    // faster than the instrument's real replies need.
    static void QuickerBounds() { basic::Clock::SetSpeed(10.0); }

    bool instrumentAnswers = true;
    std::unique_ptr<testsupport::ScriptedDialogs> dialogs;
};

} // namespace servicetest

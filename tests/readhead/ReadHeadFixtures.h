#pragma once

// The read-head test's fixtures: the bench multimeter on a pseudo-terminal
// of its own (COM 2), the read-head test window loaded, message boxes
// scripted. The office tests add the instrument (COM 1) and the workbook.

#include "runtime/Clock.h"
#include "serial/PortMap.h"
#include "service/frmCalibrateReadHead.h"
#include "simulator/Multimeter.h"
#include "simulator/PtyServer.h"
#include "simulator/ReadHeadFixture.h"
#include "support/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace readheadtest {

inline constexpr int InstrumentPort = 1;
inline constexpr int MeterPort = 2;

// Processes events until `done` holds or `realSeconds` have passed; true
// when it holds.
inline bool WaitFor(const std::function<bool()>& done, double realSeconds = 20.0) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > realSeconds * 1000)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

class MeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        basic::Clock::Reset();
        dialogs = std::make_unique<testsupport::ScriptedDialogs>();
        fixture = std::make_shared<sim::ReadHeadFixture>();
        meter = std::make_unique<sim::Multimeter>(fixture);
        meterLine = std::make_unique<sim::PtyServer>(*meter);
        serial::PortMap::SetDevice(MeterPort, QString::fromStdString(meterLine->devicePath()));
    }
    void TearDown() override {
        frmCalibrateReadHead::Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialogs.reset();
        meterLine.reset();
        meter.reset();
        serial::PortMap::ClearDevices();
        basic::Clock::Reset();
    }

    // The window with its DMM port open on the meter, the step timer idle.
    frmCalibrateReadHead& WindowOnMeter() {
        frmCalibrateReadHead* window = frmCalibrateReadHead::Load();
        EXPECT_NE(window, nullptr);
        window->TestStep = 99;
        window->comPort.SetCommPort(MeterPort);
        window->comPort.SetSettings(QStringLiteral("2400,n,7,2"));
        window->comPort.SetPortOpen(true);
        return *window;
    }

    void Mute(bool silent = true) {
        sim::Multimeter::Faults faults = meter->faults();
        faults.silent = silent;
        meter->setFaults(faults);
    }

    std::unique_ptr<testsupport::ScriptedDialogs> dialogs;
    std::shared_ptr<sim::ReadHeadFixture> fixture;
    std::unique_ptr<sim::Multimeter> meter;
    std::unique_ptr<sim::PtyServer> meterLine;
};

} // namespace readheadtest

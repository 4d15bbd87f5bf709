// A short run of the simulated instrument over a pseudo-terminal, read as the
// run loop reads it (modQlon::ReceiveFrame): every frame the instrument sent
// reaches the program, and a cancel point is where the program's cancel ends
// the run.

#include "LinkTestSupport.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"

#include <gtest/gtest.h>

using namespace linktest;

namespace {

class PtyRunTest : public PtyLinkTest {
protected:
    void SetUp() override {
        PtyLinkTest::SetUp();
        // Whatever the instrument owes is waited for with the clock still.
        ledger.HoldClockWhileOwed();
        simulator.updatePlate([](sim::Plate& p) {
            p.usePreset("uniform");
            p.setNoise(false);
        });
        program("Dummy", "MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;");
        program("Recipe", "MP;Xq;T250m,2;W2;Xx;RA,P,100m,10;");
        QString reply;
        ASSERT_EQ(modK731::ClearAssociationTable(reply), QString());
        ASSERT_EQ(modK731::AppendToAssociation(QStringLiteral("A0Dummy; "), reply), QString());
        ASSERT_EQ(
            modK731::AppendToAssociation(QStringLiteral("A1Recipe; A2Recipe; A3Recipe; "), reply),
            QString());
    }
    void TearDown() override {
        ExpectNoViolations(simulator);
        PtyLinkTest::TearDown();
    }
    void program(const QString& name, const QString& text) {
        QString reply;
        ASSERT_EQ(modK731::DefineRecipe(name, text, reply), QString()) << reply.toStdString();
    }
    // Frames as the run loop takes them, until the run's end (a status report
    // with REQUEST 0 and INSTRUMENT 3, or REQUEST 9); each as it stood on the
    // line. `atCancelPoint` runs at every "q" checkpoint.
    QStringList receiveRun(const std::function<void()>& atCancelPoint = {}) {
        QStringList frames;
        for (int k = 0; k < 200; ++k) {
            QString payload;
            const QString type = modQlon::ReceiveFrame(payload);
            if (type.isEmpty())
                break;
            frames << QStringLiteral("(c") + type + payload;
            if (type == QStringLiteral("BN") && payload.endsWith(QStringLiteral(";qFFFF)")) &&
                atCancelPoint)
                atCancelPoint();
            if (type == QStringLiteral("B6") &&
                ((payload[0] == QLatin1Char('3') && payload[2] == QLatin1Char('0')) ||
                 payload[2] == QLatin1Char('9')))
                break;
        }
        return frames;
    }
    // What the instrument's record says it sent, as the line carried it.
    QStringList sent() const {
        QStringList frames;
        const std::vector<sim::RunRecord> runs = simulator.runs();
        for (const std::string& f : runs.back().frames)
            frames << QString::fromStdString(f).chopped(2);
        return frames;
    }
};

TEST_F(PtyRunTest, EveryFrameOfTheRunReachesTheProgram) {
    QString reply;
    ASSERT_EQ(modK731::StartRun(reply), QString()) << reply.toStdString();
    const QStringList frames = receiveRun();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last(), QStringLiteral("(cB63x0X;FFFF)"));
    EXPECT_EQ(frames, sent().mid(1)) << "all but the acknowledgement, which StartRun took";
    EXPECT_EQ(frames.filter(QStringLiteral("(cB4A0")).size(), 4) << "presence and three wells";
    EXPECT_EQ(simulator.violations(), std::vector<std::string>{});
}

// The run waits after each cancel point until the program's cancel has come,
// as the instrument's window after the point lets it: the cancel reaches the
// instrument before the well is measured, however slow the machine.
TEST_F(PtyRunTest, ACancelAtTheCancelPointEndsTheRunBeforeTheWell) {
    simulator.setCheckpointAwait('q', "B7");
    QString reply;
    ASSERT_EQ(modK731::StartRun(reply), QString()) << reply.toStdString();
    const QStringList frames = receiveRun([] { modQlon::CancelRecipe(); });
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last(), QStringLiteral("(cB63@9XRecipe cancelled by the host;FFFF)"));
    EXPECT_TRUE(frames.filter(QStringLiteral("(cB4A01")).isEmpty())
        << frames.join(' ').toStdString();
    EXPECT_FALSE(simulator.runInProgress(sim::Clock::now()));
}

} // namespace

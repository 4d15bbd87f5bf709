// The main() of every test binary: one QApplication (offscreen), the program
// folder of the build tree, then the tests.
#include "runtime/ProgramFolder.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    testing::InitGoogleTest(&argc, argv);
    // A box that no test scripted fails that test instead of waiting for a
    // click that never comes.
    testsupport::ScriptedDialogs unexpectedBoxesFail;
    return RUN_ALL_TESTS();
}

// The main() of every test binary: the binary's own display where its tests
// show windows, one QApplication (offscreen unless its widgets go to that
// display), the program folder of the build tree, then the tests.
#include "runtime/ProgramFolder.h"
#include "support/OwnDisplay.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>

#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A test binary that crashes prints where, with the thread that crashed:
// a crash seen once on a loaded machine can then be looked into.
void printBacktraceAndDie(int signal) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    constexpr char header[] = "\n*** fatal signal; the crashing thread's stack:\n";
    (void)!::write(STDERR_FILENO, header, sizeof header - 1);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

int main(int argc, char* argv[]) {
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        std::signal(signal, printBacktraceAndDie);
    bool listingOnly = false;
    for (int i = 1; i < argc; ++i)
        listingOnly = listingOnly || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    testsupport::StartOwnDisplay(listingOnly);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    testing::InitGoogleTest(&argc, argv);
    // A box that no test scripted fails that test instead of waiting for a
    // click that never comes.
    testsupport::ScriptedDialogs unexpectedBoxesFail;
    return RUN_ALL_TESTS();
}

// Windows centred on the thin main window at the screen's top, on a real
// display without a window manager (a virtual display of the binary's own):
// the parameter editor and the backup's save and open dialogs lie wholly on
// the screen.

#include "ServiceFixtures.h"
#include "core/frmMain.h"
#include "support/OwnDisplay.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <functional>

namespace servicetest {
namespace {

// This binary's windows go to its own display, not to the headless
// platform the other tests are given.
const bool WindowsOnTheDisplay = testsupport::UseOwnDisplay(testsupport::Widgets::OnTheDisplay);

bool DisplayMissing() {
    return !testsupport::HasOwnDisplay() || QGuiApplication::platformName() != QLatin1String("xcb");
}

// Lets the display's notices (the window mapped, moved) arrive.
void Settle(int milliseconds = 300) {
    const QDeadlineTimer bound(milliseconds);
    while (!bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QRect ScreenArea(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen->availableGeometry();
}

class WindowPlacement : public EditorTest {
protected:
    void SetUp() override {
        if (DisplayMissing()) {
            if (testsupport::DisplayRequired())
                FAIL() << "no display: " << testsupport::OwnDisplayProblem().toStdString();
            GTEST_SKIP() << "no display: " << testsupport::OwnDisplayProblem().toStdString();
        }
        EditorTest::SetUp();
        // The main window where the program opens it: a strip at the screen's
        // top. The editor is centred on it; the backup's dialogs, opened from
        // the hidden editor, on the active window, which a strip of the same
        // place stands for (showing the main window would start the program).
        MainWindow().setGeometry(0, 0, 900, 30);
        strip.setGeometry(0, 0, 900, 30);
        strip.show();
        Settle();
        previous = ui::SetDialogHandler(&realDialogs);
    }
    void TearDown() override {
        if (DisplayMissing())
            return;
        ui::SetDialogHandler(previous);
        strip.hide();
        EditorTest::TearDown();
    }

    // The strip becomes the application's active window. Set here rather than
    // asked of the display, whose input focus other programs on it may take.
    void ActivateStrip() {
        QApplication::setActiveWindow(&strip);
        ASSERT_TRUE(strip.isActiveWindow());
    }

    // Looks at the next file dialog once it is on the screen, then cancels it.
    void LookAtFileDialog(QRect& seen, QRect& area, QWidget*& owner) {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll, &seen, &area, &owner] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(window);
                if (!dialog || !dialog->isVisible())
                    continue;
                poll->stop();
                poll->deleteLater();
                Settle();
                seen = dialog->frameGeometry();
                area = ScreenArea(*dialog);
                owner = dialog->parentWidget();
                dialog->reject();
                return;
            }
        });
        poll->start();
    }

    QWidget strip;
    ui::QtDialogs realDialogs;
    ui::DialogHandler* previous = nullptr;
};

TEST_F(WindowPlacement, TheParameterEditorLiesOnTheScreen) {
    QRect seen;
    QRect area;
    QTimer::singleShot(0, [&] {
        frmEditParameters& w = frmEditParameters::Instance();
        Settle();
        seen = w.frameGeometry();
        area = ScreenArea(w);
        w.cmdQuitEditing.click();
    });
    frmEditParameters::Showform();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(area.contains(seen)) << "editor at " << seen.x() << "," << seen.y() << " "
                                     << seen.width() << "x" << seen.height();
    // As near the main window's centre as the screen allows.
    EXPECT_NEAR(seen.center().x(), MainWindow().frameGeometry().center().x(), 2);
    EXPECT_EQ(seen.top(), area.top());
}

TEST_F(WindowPlacement, TheBackupsDialogsLieOnTheScreen) {
    const struct {
        const char* what;
        std::function<void()> open;
    } cases[] = {
        {"save", [] { frmEditParameters::Save(); }},
        {"restore", [] { frmEditParameters::Restore(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QRect seen;
        QRect area;
        QWidget* owner = nullptr;
        ActivateStrip();
        LookAtFileDialog(seen, area, owner);
        c.open();
        EXPECT_EQ(owner, &strip) << "centred on the active window";
        EXPECT_FALSE(frmEditParameters::IsLoaded()) << "a cancel unloads the window";
        ASSERT_FALSE(seen.isEmpty()) << "no file dialog seen";
        EXPECT_TRUE(area.contains(seen)) << "dialog at " << seen.x() << "," << seen.y() << " "
                                         << seen.width() << "x" << seen.height();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
} // namespace servicetest

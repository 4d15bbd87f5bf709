#include "run/frmLumiTerm.h"

#include "core/frmMain.h"
#include "core/modXlate.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "serial/CommControl.h"
#include "ui/MsgBox.h"

#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QPointer<frmLumiTerm>& theWindow() {
    static QPointer<frmLumiTerm> window;
    return window;
}

} // namespace

frmLumiTerm& frmLumiTerm::Instance() {
    if (!theWindow())
        theWindow() = new frmLumiTerm;
    return *theWindow();
}

bool frmLumiTerm::IsLoaded() { return !theWindow().isNull(); }

void frmLumiTerm::Unload() { delete theWindow().data(); }

frmLumiTerm::frmLumiTerm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmLumiTerm"));
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < PumpPanelCount; ++i) {
        fraPumps[i] = new QFrame(this);
        fraPumps[i]->setObjectName(QStringLiteral("fraPumps%1").arg(i));
        fraPumps[i]->setVisible(false);
        layout->addWidget(fraPumps[i]);
    }
}

int frmLumiTerm::VisiblePumpPanel() const {
    for (int i = 0; i < PumpPanelCount; ++i) {
        if (!fraPumps[i]->isHidden())
            return i;
    }
    return -1;
}

void frmLumiTerm::ShowPumpPanel(int index) {
    if (!fraPumps[index]->isHidden())
        return;
    for (QFrame* panel : fraPumps)
        panel->setVisible(false);
    fraPumps[index]->setVisible(true);
}

namespace {

// The measurement window's texts for a connection that cannot be made.
QString lumiTermText(const char* key) {
    modXlate::SelectBlock(QStringLiteral("frmLumiTerm"));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QString::fromLatin1(key), text);
    modXlate::EndBlock();
    return text;
}

} // namespace

bool frmLumiTerm::ConnectToAlderaAndShowPumpMaintenance(bool bLookForNewerFirmwareOrSoftlogic) {
    serial::CommControl& port = MainWindow().comPort;
    if (!port.PortOpen()) {
        try {
            port.SetSettings(QStringLiteral("9600,n,8,1"));
            port.SetInputMode(serial::InputMode::Text);
            port.SetRThreshold(0);
            port.SetInputLen(0);
            port.SetPortOpen(true);
        } catch (const serial::PortError& error) {
            ui::MsgBox(lumiTermText("sCannotOpenComPort") + basic::Str(port.CommPort()) +
                           QStringLiteral("\r\n") + error.Description(),
                       ui::vbExclamation, lumiTermText("sConnectionFailed"));
            return false;
        }
    }
    modQlon::FlushInput();
    if (modQlon::AssureConnectionToQuillon(bLookForNewerFirmwareOrSoftlogic) !=
        modQlon::ConnectResult::Connected) {
        ui::MsgBox(lumiTermText("sNoAnswerFromInstrument"), ui::vbExclamation,
                   lumiTermText("sConnectionFailed"));
        return false;
    }
    const int pumps = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
    ShowPumpPanel(std::clamp(pumps, 0, 2));
    return true;
}

void frmLumiTerm::ShowPumpsUnknown() {
    for (int i = 0; i < 3; ++i)
        fraPumps[i]->setVisible(false);
    fraPumps[3]->setVisible(true);
}

frmLumiTerm::ScreenRectangle frmLumiTerm::WindowRect() const {
    QRect frame = frameGeometry();
    if (!isWindow())
        frame.moveTopLeft(parentWidget()->mapToGlobal(frame.topLeft()));
    return {frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()};
}

QScreen* frmLumiTerm::Screen() const {
    QScreen* onScreen = screen();
    return onScreen ? onScreen : QGuiApplication::primaryScreen();
}

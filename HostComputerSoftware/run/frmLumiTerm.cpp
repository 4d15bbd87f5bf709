#include "run/frmLumiTerm.h"

#include "core/Common.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modXlate.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "serial/CommControl.h"
#include "ui/MsgBox.h"

#include <QGuiApplication>
#include <QTimer>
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

bool frmLumiTerm::IsLoaded() {
    return !theWindow().isNull();
}

void frmLumiTerm::Unload() {
    delete theWindow().data();
}

frmLumiTerm::frmLumiTerm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmLumiTerm"));
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < PumpPanelCount; ++i) {
        fraPumps[i] = new QFrame(this);
        fraPumps[i]->setObjectName(QStringLiteral("fraPumps%1").arg(i));
        fraPumps[i]->setVisible(false);
        layout->addWidget(fraPumps[i]);
    }
    createStartCancelButtons(layout);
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

void frmLumiTerm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Tag.isEmpty())
        QTimer::singleShot(0, this, &frmLumiTerm::Form_Activate);
}

namespace {
// Twips of the designed layout: 15 to a pixel.
constexpr int TwipsPerPixel = 15;
} // namespace

void frmLumiTerm::Form_Activate() {
    if (!Tag.isEmpty())
        return;
    Tag = QStringLiteral("Active");
    if (!modExcel::ExcelApp)
        return;
    // The office's windows go beside and below this one. The window's height
    // is changed for a moment so that the office's size and place follow from
    // the screen this window leaves free.
    const bool wasVisible = isVisible();
    const int savedHeight = height();
    try {
        modExcel::SetExcelWindowState(excel::xlNormal);
        hide();
        const int screenHeight = Screen() ? Screen()->geometry().height() : savedHeight;
        resize(width(), std::max(1, screenHeight - savedHeight - 400 / TwipsPerPixel));
        modExcel::SetExcelWindowSize(1.055 * Common::PixelsToPointsX(width()), 0.9 * Common::PixelsToPointsY(height()));
        resize(width(), savedHeight + 800 / TwipsPerPixel);
        modExcel::SetExcelPosition(2.5, Common::PixelsToPointsY(height()));
        resize(width(), savedHeight);
        setVisible(wasVisible);
        modExcel::ExcelApp->SetDisplayScrollBars(true);
        modExcel::SetExcelWindowState(excel::xlMinimized);
    } catch (const excel::ExcelError& error) {
        resize(width(), savedHeight);
        setVisible(wasVisible);
        modLog::LogError(QStringLiteral("in frmLumiTerm:Form_Activate, cannot lay out the spreadsheet windows: ") +
                         error.description());
    }
}

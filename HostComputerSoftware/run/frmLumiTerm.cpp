#include "run/frmLumiTerm.h"

#include "core/Common.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "excel/Application.h"
#include "excel/Constants.h"

#include <QGuiApplication>
#include <QTimer>
#include <QPointer>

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

#pragma once

#include "excel/Workbook.h"

#include <QMargins>
#include <QRect>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace excel {

// Commands given in a workbook's office window, as the operator gives them
// with the office's menus and the window's close button: ".uno:CloseWin",
// ".uno:Save", ".uno:SaveAs" (with "URL" and "FilterName" arguments no
// dialog opens), ".uno:Quit". The command runs on a thread of its own, as the
// operator's command reaches the program from the office; the calling (GUI)
// thread keeps processing its events until the office has carried the
// command out, at most `bound`. Returns false when the bound ran out.
// Tests act as the operator with it.
// `whileWaiting`, when given, runs on the calling thread between rounds of
// event processing (tests keep the GUI thread busy with office calls in it).
bool SendWindowCommand(const Workbook& workbook, const QString& command,
                       const QVariantMap& arguments = {},
                       std::chrono::milliseconds bound = std::chrono::seconds(30),
                       const std::function<void()>& whileWaiting = {});

class Application;

// Answers the next dialog the office shows (its question about unsaved work,
// its file dialog) as the operator does: types `fields` into the dialog's
// fields by their names ("file_name"), then presses the button named
// `button` ("save", "discard", "cancel", "open"). Waits on a thread of its
// own, so the caller may be blocked in the office call that shows the dialog;
// gives up after `bound`. `delay` keeps the dialog up that long before it is
// answered. The result is the names of the dialog's parts seen when it was
// answered (empty when no dialog with that button came). Needs a display.
std::future<QStringList>
AnswerOfficeDialog(const Application& app, const QString& button, const QVariantMap& fields = {},
                   std::chrono::milliseconds bound = std::chrono::seconds(60),
                   std::chrono::milliseconds delay = {});

// Answers the office's next dialogs one after the other, each as
// AnswerOfficeDialog does with the button named in turn in `buttons`, once
// the one before was answered. The result is the names of the last dialog's
// parts (empty when one of the dialogs did not come).
std::future<QStringList> AnswerOfficeDialogs(const Application& app, const QStringList& buttons,
                                             std::chrono::milliseconds bound = std::chrono::seconds(60));

// A document the operator makes in the office (as with File > New in its
// window), with `text` typed into its first cell: the program knows nothing
// of it. Tests act as the operator with it. Its text is read back from the
// office; once the office has closed it (or has ended), IsOpen is false.
class OperatorDocument {
public:
    OperatorDocument(const Application& app, const QString& text);
    ~OperatorDocument();
    OperatorDocument(const OperatorDocument&) = delete;
    OperatorDocument& operator=(const OperatorDocument&) = delete;

    bool IsOpen() const;
    QString Text() const;     // its first cell
    QString Location() const; // the file it was saved to; empty while it has none
    // While held, the document refuses to close, as one busy with something
    // of the operator's does.
    void HoldOpen(bool hold);

private:
    struct Inside;
    std::unique_ptr<Inside> m;
};

// Whether the workbook's office window takes the operator's input, read from
// the window itself (Application.Interactive False turns it off).
bool WindowTakesInput(const Workbook& workbook);

// Whether the workbook's office window is on the screen: mapped on the
// display, as the display itself tells (not as the office believes). Needs a
// display.
bool WindowOnScreen(const Workbook& workbook);

// The workbook's office window on the display (the window the office draws
// the workbook into, an X window), for tests that act on it as the window
// system and the operator do. Needs a display.
unsigned long WindowHandle(const Workbook& workbook);

// Whether the office itself takes the workbook's window as its current one:
// the one the focus of its windows went to last. ActiveWorkbook does not
// follow it (it follows the program's activations and the operator's hand).
bool OfficeTakesAsCurrent(const Workbook& workbook);

// A top-level window of the display as the display itself tells, in screen
// pixels: its own area and, once a window manager has taken it on, the
// frame the manager put around it (title bar and borders). A window no
// manager has taken on (not yet, or there is none) has no frame: its outer
// rectangle is its own area.
struct DisplayFrame {
    QRect client;
    QRect outer;
    bool managed = false;
    // Mapped on the screen with everything around it.
    bool viewable = false;
    // How far the frame reaches beyond the window's own area on each side.
    QMargins decoration() const {
        return {client.left() - outer.left(), client.top() - outer.top(),
                outer.right() - client.right(), outer.bottom() - client.bottom()};
    }
};
// The frame of the top-level window that holds the display's window
// `window` (the window itself or one drawn inside it). Empty rectangles when
// the display does not know the window. Needs a display.
DisplayFrame FrameOfDisplayWindow(unsigned long window);
// The frame of the workbook's office window. Needs a display.
DisplayFrame WindowFrame(const Workbook& workbook);
// Whether a window manager looks after the display's windows (false too
// without a display).
bool WindowManagerRunning();

} // namespace excel

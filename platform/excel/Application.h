#pragma once

#include "excel/ExcelError.h"
#include "excel/Range.h"
#include "excel/Workbook.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <memory>

namespace excel {

namespace detail {
struct Session;
}

// How the office is started.
struct StartOptions {
    // Headless: no windows, a private profile in a temporary folder. The
    // default is headless when no display is there.
    enum class Display { Auto, Headless, Visible };
    Display display = Display::Auto;
    // The longest wait for the office to start and accept the connection.
    std::chrono::milliseconds startTimeout{60000};
    // The office's program folder (soffice.bin); empty: the installed office.
    QString officeProgramFolder;
    // Folders of Basic text sources (*.bas) loaded at start as the program's
    // own macro library; empty: the program folder's "Macros" folder.
    QStringList macroFolders;
    // Folders whose workbooks' macros run without asking; empty: the
    // program folder's "Templates" and "ReadHeadTests".
    QStringList trustedFolders;
    // The office's own profile, kept between starts (its window places and
    // recent files); empty: a temporary one, removed when the office ends.
    // Never the operator's office profile.
    QString profileFolder;
    // The longest an office call of the GUI thread may go unanswered before
    // the office is taken for hung and ended (Run of a macro excepted); zero:
    // no bound.
    std::chrono::milliseconds callLimit{60000};
};

// WorksheetFunction: the few worksheet functions the program calls.
class WorksheetFunction {
public:
    // Turns a list of values into a column (a list of one-value rows), and a
    // 2-D array around.
    static QVariant Transpose(const QVariant& array);
};

// The spreadsheet application, as Excel's Application object. One instance
// starts and owns one office process; Quit (or the destructor) ends it. The
// office also ends when this process dies.
//
// Events: WorkbookBeforeClose and WorkbookBeforeSave are emitted on the
// thread that created the Application (the GUI thread), with Cancel by
// reference, for the program's own Close/Save/SaveAs/Quit and for the
// operator's closing and saving in the office's windows. While an event of
// the operator's action is being answered, the office waits for the answer:
// a handler decides from the program's own state and makes no office call
// (such a call raises error 1004 rather than hang); message boxes and office
// work go after the handler returns (e.g. QTimer::singleShot(0, ...)). When
// the GUI thread is itself busy inside an office call at that moment, the
// operator's action is refused and nothing is emitted: the operator tries
// again once the program is idle.
class Application : public QObject {
    Q_OBJECT

public:
    explicit Application(const StartOptions& options = StartOptions(), QObject* parent = nullptr);
    ~Application() override;

    bool IsRunning() const; // false after Quit or when the office is gone

    excel::Workbooks Workbooks() const;
    excel::Workbook ActiveWorkbook() const; // IsNothing when none
    excel::Worksheet ActiveSheet() const;
    // A range by Excel address ("$B$3", "Sheet1!$B$3", "[Book.xls]Sheet1!$B$3",
    // "$A:$A", "$65534:$65534") or by a name of the active workbook.
    excel::Range Range(const QString& address) const;
    excel::Range Selection() const;

    QString Version() const; // "16.0": one window per workbook
    QString Name() const { return QStringLiteral("Microsoft Excel"); }
    bool Visible() const;
    void SetVisible(bool visible);
    // Application geometry and state act on the active workbook's window.
    int WindowState() const;
    void SetWindowState(int state);
    double Left() const;
    void SetLeft(double points);
    double Top() const;
    void SetTop(double points);
    double Width() const;
    void SetWidth(double points);
    double Height() const;
    void SetHeight(double points);
    QString Caption() const;
    void SetCaption(const QString& caption);

    // StatusBar: the text shown, or false while the office shows its own.
    QVariant StatusBar() const;
    void SetStatusBar(const QVariant& textOrFalse);
    bool DisplayStatusBar() const;
    void SetDisplayStatusBar(bool display);
    // Interactive false keeps the operator out of the office's windows while
    // the program writes into them.
    bool Interactive() const;
    void SetInteractive(bool interactive);
    // StatusBar, DisplayStatusBar and Interactive set together, in one call
    // to the office instead of one each: the busy state the program puts
    // around each well it writes.
    void SetStatusBarAndInteractive(const QVariant& textOrFalse, bool display, bool interactive);
    // ScreenUpdating false suspends repainting of the workbooks' windows.
    bool ScreenUpdating() const;
    void SetScreenUpdating(bool updating);
    bool DisplayScrollBars() const;
    void SetDisplayScrollBars(bool display);
    QVariant International(int index) const; // xlListSeparator (5): ","
    QString StartupPath() const;             // the office user's start-up folder
    bool DisplayAlerts() const;
    void SetDisplayAlerts(bool display);

    // Runs a Basic macro: "Name", "Module.Name" or "Book.xls!Name"; looks in
    // the active workbook, then the other open workbooks, then the program's
    // own library. Error 1004 when it is not found or may not run.
    // The macro works on the workbook it is run for, as its ThisComponent:
    // a macro of the program's library on the active workbook (with or
    // without a display), a workbook's own macro on that workbook (the one
    // named in "Book.xls!Name"). A macro that stops with a run-time error
    // raises that error (its Basic number and text) to the caller.
    QVariant Run(const QString& macro, const QVariantList& arguments = QVariantList());

    // Decides whether the office will quit, before anything is closed: with
    // a display, the office asks the operator about each open workbook with
    // unsaved changes (but those in `unasked`), as Excel's Quit does. Yes
    // saves it, No lets it close unsaved at Quit, Cancel puts every workbook
    // back as it was and returns false. Without a display (or with
    // DisplayAlerts off) nobody is asked and it returns true: whoever can ask
    // does so before Quit.
    bool PrepareQuit(const QList<excel::Workbook>& unasked = {});
    // Whether the office asks the operator its own questions (a display and
    // DisplayAlerts on); where it does not, the program asks before Quit.
    bool ShowsQuestions() const;

    // The program's Exit, with a display: prepares the quit by asking, in
    // the layer's own box (Yes, No, Cancel) in the document's window, about
    // every document of the office with unsaved changes (but those in
    // `unasked`): the program's workbooks and the documents the operator
    // made in the office alike. Yes saves (through the office's Save As for a
    // document without a file, or one opened read-only); No lets it go
    // unsaved. Cancel at any question, or a Save As cancelled, gives
    // Cancelled with every document as it was. After the answers the
    // operator's own documents close; one that will not close keeps the
    // office from ending: OfficeRefuses, with the documents not closed yet
    // as they were. Ready: Quit then ends the office without asking.
    enum class ExitPreparation { Ready, Cancelled, OfficeRefuses };
    ExitPreparation PrepareExit(const QList<excel::Workbook>& unasked = {});
    // Withdraws a prepared quit: every workbook stays open as it is, and the
    // next quit or close asks about each unsaved one again.
    void CancelQuit();

    // Prepares the quit where that was not done (PrepareQuit), then closes
    // the workbooks one by one, each right after its WorkbookBeforeClose (a
    // cancel stops Quit there, leaves the rest open and returns false), and
    // ends the office. Changes not saved at the question are dropped. An
    // office that refuses to end (a dialog of its own still open, a document
    // that will not close) is not killed: it goes on running, Quit returns
    // false and OfficeRefusedToEnd says so.
    bool Quit();
    bool OfficeRefusedToEnd() const;

    excel::WorksheetFunction WorksheetFunction() const { return {}; }

    // Identifies the office process (for supervision and tests).
    qint64 OfficeProcessId() const;
    QString ProfileFolder() const; // the office's profile folder

    std::shared_ptr<detail::Session> session() const { return m_session; }

signals:
    void WorkbookBeforeClose(excel::Workbook Wb, bool& Cancel);
    void WorkbookBeforeSave(excel::Workbook Wb, bool SaveAsUI, bool& Cancel);
    // The office stopped answering a call and was ended (the call itself
    // failed with the "stopped answering" error); `why` is for the log.
    void OfficeStoppedAnswering(const QString& why);

private:
    std::shared_ptr<detail::Session> m_session;
};

// The number of calls into the office made so far by this process (for the
// benchmarks' counts).
long long OfficeCallsMade();

} // namespace excel

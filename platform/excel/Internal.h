#pragma once
// The layer's inside: UNO references behind the public handles. Included by
// the layer's own sources only.

#include "excel/Application.h"
#include "excel/ExcelError.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XDispatchProviderInterceptor.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XNumberFormatter.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <rtl/ustring.hxx>
#include <thread>
#include <vector>

namespace excel::detail {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

inline QString q(const rtl::OUString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}
inline rtl::OUString u(const QString& s) {
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}
css::beans::PropertyValue prop(const char* name, const css::uno::Any& value);
QString fileUrl(const QString& path);
QString localPath(const QString& url);
// The process's own UNO run-time, from the office installation in
// `programFolder`: made at the first call, the same one after.
Reference<css::uno::XComponentContext> LocalUnoRuntime(const QString& programFolder);

struct Book;
struct Sheet;
struct Session;

// Ends an office that leaves a call of the GUI thread unanswered for longer
// than the limit (how: Watchdog.cpp).
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, qint64 pid,
             Reference<css::uno::XComponentContext> context,
             std::function<void(const QString&)> ended);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void enter(); // the GUI thread begins an office call
    void leave();
    void exempt(bool on);
    bool fired() const; // the office was ended

private:
    void watch();
    bool officeAnswers(std::chrono::milliseconds bound);

    const std::chrono::milliseconds m_limit;
    const qint64 m_pid;
    Reference<css::uno::XComponentContext> m_context;
    std::function<void(const QString&)> m_ended;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_depth = 0;
    int m_exempt = 0;
    std::chrono::steady_clock::time_point m_callStart;
    bool m_stop = false;
    bool m_fired = false;
    // Ready once the latest probe's thread has let go of the office.
    std::shared_future<void> m_probeEnded;
    std::thread m_thread;
};

// Puts the GUI thread's office calls of its scope under the watchdog (the
// layer's own work outside OfficeCall: closing everything at the end).
class WatchedCall {
public:
    explicit WatchedCall(Session& session);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

private:
    Session& m_session;
    bool m_watched = false;
};

// A call that may take as long as it needs (a macro the program runs).
class WatchdogExemption {
public:
    explicit WatchdogExemption(Session& session);
    ~WatchdogExemption();
    WatchdogExemption(const WatchdogExemption&) = delete;
    WatchdogExemption& operator=(const WatchdogExemption&) = delete;

private:
    Session& m_session;
};

// One office process and the connection to it.
struct Session : std::enable_shared_from_this<Session> {
    QPointer<Application> app;
    StartOptions options;
    bool headless = true;
    QString programFolder;
    std::unique_ptr<QTemporaryDir> profile; // a temporary profile, removed at the end
    QString profilePath;                    // the office's profile folder
    std::unique_ptr<QProcess> process;
    QString pipeName;
    Reference<css::uno::XComponentContext> context; // the office's
    Reference<css::lang::XMultiComponentFactory> factory;
    Reference<css::frame::XDesktop2> desktop;
    Reference<css::lang::XComponent> bridge; // the connection's, the session's own
    bool running = false;
    std::unique_ptr<Watchdog> watchdog;

    // The list of open workbooks belongs to the GUI thread; a bridge thread
    // that needs it takes a copy under this lock. The activation order is
    // changed by the program on the GUI thread and by the operator's input
    // on a bridge thread: both, and its readers, hold the lock.
    mutable std::recursive_mutex booksMutex;
    std::vector<std::shared_ptr<Book>> books; // in opening order
    // Every workbook the session opened that is still referred to anywhere
    // in the program, closed ones too: let go of the office when it is gone.
    std::vector<std::weak_ptr<Book>> everyBook;
    // Most recently active last: the workbooks the program opened or
    // activated and those the operator clicked or typed in, in that order.
    // The office's own idea of its current window does not count.
    std::vector<std::weak_ptr<Book>> activation;
    std::shared_ptr<struct Cells> clipboard; // Copy without destination

    // Application state the office keeps no equivalent of.
    QVariant statusBar = false;
    bool displayStatusBar = true;
    bool interactive = true;
    bool screenUpdating = true;
    bool displayScrollBars = true;
    bool displayAlerts = true;
    QString caption = QStringLiteral("Microsoft Excel");
    bool visible = false;
    QString basicLibrary; // the program's own macro library, empty when none

    // Threads: the GUI thread makes every office call; office listeners
    // arrive on bridge threads.
    Qt::HANDLE guiThread = nullptr;
    std::atomic<int> guiInOfficeCall{0};
    std::atomic<bool> answeringOperator{false};

    void start();
    void stop(bool gracefully);
    // The office is gone (ended, killed, or ended by the watchdog): the
    // session stops running and its connection's bridge is disposed, so that
    // every reference still held is let go without a call through it.
    void officeGone();
    void letGoOfOffice();
    void dropBridge();
    // Collects the process of an office the watchdog ended, so that no
    // defunct process of it is left while the program goes on.
    void reapEndedOffice();
    void closeAllAndStop(); // the workbooks unsaved, then the office
    // A quit the operator has been asked about: the workbooks whose windows
    // wait to close.
    bool quitPrepared = false;
    // The office's question about the workbook's unsaved changes, with its
    // window then waiting to close: false when the operator cancels.
    bool askToClose(const std::shared_ptr<Book>& book);
    // The question about the workbook's unsaved changes, the office's own or
    // the layer's once the office's is used up, with the window then waiting
    // to close: false when the operator cancels. Never on the GUI thread.
    bool questionLetsClose(const std::shared_ptr<Book>& book,
                           const Reference<css::frame::XController>& controller,
                           const QString& title);
    std::vector<std::weak_ptr<Book>> suspended;
    // The program's Exit: the layer's question about a document's unsaved
    // changes, asked from a thread of its own while the GUI thread serves
    // events (a save of the program's workbook asks the program).
    enum class ExitAnswer { Saved, Discard, Cancel };
    ExitAnswer askAtExit(const Reference<css::frame::XModel>& model);
    // The office's documents with unsaved changes but `unasked`: the
    // program's workbooks in opening order, then the operator's own.
    std::vector<Reference<css::frame::XModel>>
    unsavedDocuments(const std::vector<Reference<css::frame::XModel>>& unasked) const;
    // Ends the office gracefully; false (and the office left running) when
    // it refuses.
    bool terminateOffice();
    bool terminated = false;
    bool officeRefused = false;
    void loadMacroLibrary();
    void unloadMacroLibrary();
    // The layer's own Basic procedure that writes a batch of cells inside
    // the office (made at its first use, in a library of its own); nothing
    // when the office cannot run it, and the batch is then written cell by
    // cell.
    Reference<css::script::provider::XScript> cellWriter();
    Reference<css::script::provider::XScript> cellWriterScript;
    bool cellWriterTried = false;
    bool cellWriterLibrary = false; // the library was made and goes at the end
    void attachEvents(const std::shared_ptr<Book>& book);

    std::shared_ptr<Book> adopt(const Reference<css::lang::XComponent>& component,
                                bool fromTemplate);
    std::shared_ptr<Book> find(const Reference<css::frame::XModel>& model) const;
    void forget(const Book* book);
    void activate(const std::shared_ptr<Book>& book);
    std::shared_ptr<Book> activeBook() const;
    std::shared_ptr<Book> bookByName(const QString& name) const;

    // Events. Program actions: emitted directly on the GUI thread. Operator
    // actions: called on a bridge thread; the answer comes from the GUI
    // thread or, when it cannot answer, is a refusal.
    bool beforeClose(const std::shared_ptr<Book>& book);
    bool beforeSave(const std::shared_ptr<Book>& book, bool saveAsUI);
    enum class OperatorAction { Close, Save, SaveAs, QuitAll };
    bool operatorAsks(OperatorAction action, std::weak_ptr<Book> book);
    void bookClosedByOffice(std::weak_ptr<Book> book);
    void closeAllForOperator();
    std::vector<std::shared_ptr<Book>> openBooks() const; // a copy, safe on any thread
    void guardTermination();
    std::atomic<bool> quitting{false};
    Reference<css::uno::XInterface> terminateGuard;

    void applyInteractive();
    void applyScreenUpdating(const std::shared_ptr<Book>& book);
    void applyStatusBar();
};

// One open workbook.
struct Book : std::enable_shared_from_this<Book> {
    std::weak_ptr<Session> session;
    Reference<css::frame::XModel> model;
    Reference<css::sheet::XSpreadsheetDocument> document;
    Reference<css::frame::XFrame> frame;
    Reference<css::frame::XDispatchProviderInterceptor> interceptor;
    Reference<css::lang::XEventListener> closeWatch;
    // The operator's mouse and keys in the workbook's window (with a display),
    // and the controller they are watched in.
    Reference<css::uno::XInterface> inputWatch;
    Reference<css::uno::XInterface> inputWatched;
    QString untitledName;         // for a workbook without a file
    std::atomic<bool> open{true}; // read by bridge threads too
    // The office has asked about the workbook's unsaved changes and will not
    // ask again (Session::questionLetsClose). Read by bridge threads too.
    std::atomic<bool> questionUsedUp{false};
    bool readOnly = false;
    int rowCount = 1048576;
    int columnCount = 1024;
    std::map<sal_Int32, sal_Int16> formatTypes; // number format key -> type
    bool locked = false;                        // ScreenUpdating off
    Reference<css::uno::XInterface> statusIndicator;
    Reference<css::uno::XInterface> namedRanges; // the document's names, fetched once
    // The workbook's window as the program set it. A headless office has no
    // window to show, move or minimize (showing one ends the office): this is
    // then all the window there is, so that the program's window handling
    // behaves as with a display. With a display the office's window is on the
    // screen only while both it and the application are visible, as no
    // window of a hidden application shows; while it is off the screen its
    // state and placement wait here (in pixels) and are given to it when it
    // comes on the screen. A window off the screen is never touched: the
    // office puts a hidden window on the screen when asked to minimize it.
    struct KeptWindow {
        // Window.Visible as the program set it; unset for a window nobody
        // showed or hid, which is visible (and on the screen while the
        // application is).
        std::optional<bool> visible;
        std::optional<int> state; // xlNormal, xlMinimized, xlMaximized
        std::optional<int> x, y, width, height;
    } kept;
    // The place and size (pixels, the window manager's frame included) given
    // to the office's window before the window manager was done with it
    // (as it came on the screen): given again, frame and all, by
    // placeInFrame once it is, within a minute.
    std::optional<KeptWindow> framePending;
    QElapsedTimer framePendingSince;
    bool framePlacementScheduled = false;
    bool windowVisible() const; // Window.Visible as the program sees it
    bool onScreen() const;      // with a display, the office's window is to show
    // Shows or hides the office's window as the program and the
    // application's visibility want it, with what waited meanwhile.
    void fitWindow();
    void endStatusText(); // takes the program's status bar text away
    // Outside any office call: the place and size of framePending given to
    // the window once the window manager is done with it, around the frame
    // it put on; looked at again from the event loop until then.
    void placeInFrame();

    std::shared_ptr<Session> owner() const;
    QString name() const;
    QString url() const;
    Reference<css::sheet::XSpreadsheet> sheetByName(const QString& name) const;
    Reference<css::sheet::XSpreadsheet> activeSheet() const;
    sal_Int16 formatType(sal_Int32 key);
    // The office's number recognition for this workbook's formats.
    Reference<css::util::XNumberFormatter> numberFormatter();
    Reference<css::util::XNumberFormatter> formatter; // made at first use
    sal_Int32 standardFormat(sal_Int16 type);
    void detach();
    // Lets go of every reference into the office (the office is gone and
    // its bridge disposed): the workbook is closed, and nothing of it is
    // released later, when the office's run-time may have ended already.
    void cutLoose();
};

struct Sheet {
    std::shared_ptr<Book> book;
    Reference<css::sheet::XSpreadsheet> sheet;
    QString name() const;
    long index() const;
};

// A block of cells, 0-based and inclusive.
struct Cells {
    std::shared_ptr<Sheet> sheet;
    int col1 = 0, row1 = 0, col2 = 0, row2 = 0;
    mutable Reference<css::table::XCellRange> cached;

    Reference<css::table::XCellRange> range() const;
    Reference<css::beans::XPropertySet> props() const;
    // The block as the office addresses cell ranges.
    css::table::CellRangeAddress address() const;
    int rows() const { return row2 - row1 + 1; }
    int cols() const { return col2 - col1 + 1; }
    bool wholeRows() const { return col1 == 0 && col2 == sheet->book->columnCount - 1; }
    bool wholeColumns() const { return row1 == 0 && row2 == sheet->book->rowCount - 1; }
    Session& session() const;
};

std::shared_ptr<Cells> makeCells(std::shared_ptr<Sheet> sheet, int col1, int row1, int col2,
                                 int row2);
std::shared_ptr<Sheet> makeSheet(const std::shared_ptr<Book>& book,
                                 const Reference<css::sheet::XSpreadsheet>& sheet);

// Resolves an Excel address or a name of the active workbook to cells.
std::shared_ptr<Cells> resolve(Session& session, const QString& address,
                               const std::shared_ptr<Sheet>& defaultSheet);

// Whether the window manager is done with the workbook's office window
// (taken on, framed, fitted to the screen and mapped, and the office has
// caught up with where it put it); always so headless, off the screen or
// without a window manager. `decoration`: how far the manager's frame (title
// bar, borders) reaches beyond the window on each side, as the display
// tells; nothing before it has framed the window. Not inside an office call.
bool FrameSettled(const std::shared_ptr<Book>& book, QMargins& decoration);

// Every public member goes through here: it refuses calls after Quit and
// while the office waits for an answer from the GUI thread, counts the GUI
// thread's calls (so a listener knows not to wait for it), and turns UNO
// exceptions into ExcelError.
class OfficeCall {
public:
    explicit OfficeCall(Session& session);
    ~OfficeCall();
    OfficeCall(const OfficeCall&) = delete;
    OfficeCall& operator=(const OfficeCall&) = delete;

private:
    Session& m_session;
    bool m_counted = false;
    std::optional<WatchedCall> m_watch;
};

// Turns the exception in flight into ExcelError; an office that went away
// leaves the session not running.
[[noreturn]] void rethrowAsExcelError(Session& session);

template <class F> auto officeCall(Session& session, F&& f) -> decltype(f()) {
    OfficeCall guard(session);
    try {
        return f();
    } catch (const ExcelError&) {
        throw;
    } catch (...) {
        rethrowAsExcelError(session);
    }
}

// Texts of the errors the layer raises, in one place.
namespace errors {
ExcelError officeNotStarted(const QString& why);
ExcelError officeGone();
ExcelError objectRequired();
ExcelError subscriptOutOfRange();
ExcelError applicationDefined();
ExcelError answeringOperator();
ExcelError stoppedAnswering();
ExcelError notFound(const QString& path);
// A file that is there but that the office did not open, with the cause as
// the file system reports it (a sentence without its full stop).
ExcelError cannotOpen(const QString& path, const QString& why);
QString notAWorkbook(); // the cause for a file the office cannot read as one
ExcelError cannotSave(const QString& path, const QString& why);
ExcelError cannotRunMacro(const QString& macro);
// A macro that stopped with a run-time error: its number and text.
ExcelError macroFailed(const QString& macro, int number, const QString& text);
ExcelError badAddress(const QString& address);
ExcelError noSuchName(const QString& name);
ExcelError badDefinition(const QString& definition);
ExcelError unableToSet(const QString& property, const QString& object);
ExcelError unableToGet(const QString& property, const QString& object);
} // namespace errors

} // namespace excel::detail

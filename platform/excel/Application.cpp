/*
 * Keeps the list of workbooks and the order in which they were activated, and builds the
 * application-wide calls on top of it. All state lives in one shared Session: settings such as the
 * status bar are stored there first and then applied inside officeCall. A workbook enters through
 * adopt and leaves through forget or closeAllAndStop. Ending takes two stages: PrepareQuit or
 * PrepareExit collects the operator's answers and sets quitPrepared, then Quit closes the
 * workbooks and ends the office. CancelQuit withdraws the first stage.
 */
#include "excel/Internal.h"
#include "excel/Values.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <utility>

namespace excel {

using namespace detail;
using namespace com::sun::star;

// ---------------------------------------------------------------- Session

namespace detail {

// UNO references compare by object identity, so a model reached through another interface still
// matches. Null means the document is not one of the program's workbooks; PrepareExit relies on
// that to pick out the operator's own documents.
std::shared_ptr<Book> Session::find(const Reference<frame::XModel>& model) const {
    for (const auto& b : books)
        if (b->model == model)
            return b;
    return nullptr;
}

// Needs only the address, as the pointer is compared and not dereferenced. The sweep over
// activation also removes entries whose workbook is already destroyed.
void Session::forget(const Book* book) {
    std::lock_guard lock(booksMutex);
    std::erase_if(books, [&](const auto& b) { return b.get() == book; });
    std::erase_if(activation, [&](const auto& w) {
        auto b = w.lock();
        return !b || b.get() == book;
    });
    // A clipboard taken from this workbook goes with it, so that nothing later reaches the
    // forgotten workbook through its sheet.
    if (clipboard && clipboard->sheet->book.get() == book)
        clipboard.reset();
}

// Returns a copy made under the lock, so a caller such as Quit can close workbooks while it walks
// the result, even if books changes meanwhile.
std::vector<std::shared_ptr<Book>> Session::openBooks() const {
    std::lock_guard lock(booksMutex);
    std::vector<std::shared_ptr<Book>> open;
    for (const auto& b : books)
        if (b->open)
            open.push_back(b);
    return open;
}

// Moves the workbook to the end of the list, the place of the most recent one. Removing the old
// entry first keeps each workbook in it at most once: with A, B, C in the list, activating A gives
// B, C, A.
void Session::activate(const std::shared_ptr<Book>& book) {
    std::lock_guard lock(booksMutex);
    std::erase_if(activation, [&](const auto& w) {
        auto b = w.lock();
        return !b || b == book;
    });
    activation.push_back(book);
}

std::shared_ptr<Book> Session::activeBook() const {
    // The office's current document is not asked: it follows the focus
    // events of the office's windows, which the display delivers late (a
    // window the program showed a moment ago becomes current after the
    // program activated another) and which a hidden office keeps long after
    // the program opened another workbook. The program's activations and
    // the operator's clicks and keys decide.
    std::lock_guard lock(booksMutex);
    // Walks back from the latest activation and skips closed or destroyed workbooks. With A, B, C
    // activated in that order and C closed, the answer is B.
    for (auto it = activation.rbegin(); it != activation.rend(); ++it)
        if (auto b = it->lock(); b && b->open)
            return b;
    return nullptr;
}

// Case is ignored, as in Excel. If two workbooks share a name, the one earlier in the list wins.
std::shared_ptr<Book> Session::bookByName(const QString& name) const {
    for (const auto& b : books)
        if (b->name().compare(name, Qt::CaseInsensitive) == 0)
            return b;
    return nullptr;
}

// Turns a loaded document into a Book of this session: checks its type, reads its frame and grid
// size, names it, then registers and activates it. The session must itself be held by a
// shared_ptr, because shared_from_this is handed to the Book.
std::shared_ptr<Book> Session::adopt(const Reference<lang::XComponent>& component,
                                     bool fromTemplate) {
    auto book = std::make_shared<Book>();
    book->session = shared_from_this();
    book->model.set(component, UNO_QUERY);
    book->document.set(component, UNO_QUERY);
    // A document without the spreadsheet interface, such as a text document, is closed before the
    // error is thrown, since no Book will own it. Passing true to close leaves a party that vetoes
    // the closing responsible for closing it later.
    if (!book->model.is() || !book->document.is()) {
        Reference<util::XCloseable> closeable(component, UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        throw ExcelError(errApplicationDefined, QStringLiteral("The file is not a workbook"));
    }
    Reference<frame::XController> controller = book->model->getCurrentController();
    if (controller.is())
        book->frame = controller->getFrame();
    // The grid size is read once, from the first sheet, and kept for the whole workbook. A
    // spreadsheet document has at least one sheet, so index 0 exists.
    Reference<container::XIndexAccess> sheets(book->document->getSheets(), UNO_QUERY_THROW);
    Reference<table::XColumnRowRange> first(sheets->getByIndex(0), UNO_QUERY_THROW);
    book->rowCount = first->getRows()->getCount();
    book->columnCount = first->getColumns()->getCount();
    // A document without a URL has no file name to go by, and one made from a template must not
    // take the template's. The counter is static, so numbers run across all sessions of the
    // process and are not reused: after Book1 closes, the next one is still Book2.
    if (book->model->getURL().isEmpty() || fromTemplate) {
        static int counter = 0;
        book->untitledName = QStringLiteral("Book%1").arg(++counter);
    }
    attachEvents(book);
    {
        std::lock_guard lock(booksMutex);
        books.push_back(book);
        // everyBook holds weak references and forget leaves it alone, so dead entries are swept
        // here each time a workbook is added.
        std::erase_if(everyBook, [](const auto& w) { return w.expired(); });
        everyBook.push_back(book);
    }
    // activate takes booksMutex itself, so the block above has to release it first.
    activate(book);
    // The setters reach only the workbooks that exist when they are called. One opened while
    // ScreenUpdating or Interactive is off has to be given that state here.
    if (!screenUpdating)
        applyScreenUpdating(book);
    if (!interactive)
        applyInteractive();
    return book;
}

} // namespace detail

namespace detail {

// Ends the session without asking anybody: unsaved changes are dropped. The lists are emptied and
// stop is called even when the office is already gone.
void Session::closeAllAndStop() {
    const WatchedCall watched(*this);
    // A watchdog that has fired means the office stopped answering. Clearing running skips the
    // closing below, which would only call into it again.
    if (watchdog && watchdog->fired())
        running = false;
    if (running) {
        unloadMacroLibrary();
        for (const auto& b : books) {
            // Each workbook has its own try block, so one that fails to close does not keep the
            // others from being closed, and open is cleared in either case.
            try {
                b->detach();
                Reference<util::XModifiable> modifiable(b->model, UNO_QUERY);
                // With the modified flag cleared, unsaved changes no longer count when the
                // document closes.
                if (modifiable.is())
                    modifiable->setModified(false);
                Reference<util::XCloseable> closeable(b->model, UNO_QUERY);
                if (closeable.is())
                    closeable->close(true);
            } catch (...) {
                // The office is ending anyway.
            }
            b->open = false;
        }
    }
    {
        std::lock_guard lock(booksMutex);
        books.clear();
        activation.clear();
    }
    clipboard.reset();
    stop(true);
}

} // namespace detail

// ------------------------------------------------------------ Application

Application::Application(const StartOptions& options, QObject* parent) : QObject(parent) {
    // The session is created through make_shared because adopt later calls shared_from_this. The
    // thread that runs this constructor is recorded as the GUI thread, so it is set together with
    // the options before the office starts.
    m_session = std::make_shared<Session>();
    m_session->app = this;
    m_session->options = options;
    m_session->guiThread = QThread::currentThreadId();
    m_session->start();
}

Application::~Application() {
    // Without Quit, the workbooks go unsaved and unasked, as when a program
    // releases Excel.
    m_session->closeAllAndStop();
    // Other holders may share the session and outlive this object, so the pointer back to it is
    // cleared.
    m_session->app = nullptr;
}

// More than a plain query: when the process has ended, or running was already cleared, it calls
// officeGone before answering false. Before any process exists it answers false without that call.
bool Application::IsRunning() const {
    auto& process = m_session->process;
    if (!process)
        return false;
    if (m_session->running) {
        process->waitForFinished(0); // lets QProcess notice an office that ended
        if (process->state() == QProcess::Running)
            return true;
    }
    m_session->officeGone(); // found gone here, or by a failed call
    return false;
}

excel::Workbooks Application::Workbooks() const {
    return excel::Workbooks(m_session);
}

excel::Workbook Application::ActiveWorkbook() const {
    return officeCall(*m_session, [&] { return excel::Workbook(m_session->activeBook()); });
}

excel::Worksheet Application::ActiveSheet() const {
    return officeCall(*m_session, [&] {
        auto book = m_session->activeBook();
        if (!book)
            return excel::Worksheet();
        return excel::Worksheet(makeSheet(book, book->activeSheet()));
    });
}

excel::Range Application::Range(const QString& address) const {
    return officeCall(*m_session,
                      [&] { return excel::Range(resolve(*m_session, address, nullptr)); });
}

// Raises objectRequired when there is no active workbook or when the selection is not a cell
// range, for example a drawing shape. ActiveSheet, by contrast, returns an empty handle when there
// is no workbook.
excel::Range Application::Selection() const {
    return officeCall(*m_session, [&] {
        auto book = m_session->activeBook();
        if (!book)
            throw errors::objectRequired();
        Reference<view::XSelectionSupplier> selection(book->model->getCurrentController(),
                                                      UNO_QUERY_THROW);
        Reference<sheet::XCellRangeAddressable> cells(selection->getSelection(), UNO_QUERY);
        if (!cells.is())
            throw errors::objectRequired();
        const auto a = cells->getRangeAddress();
        // The address carries its own sheet index, so the range is built on the sheet that holds
        // the selection.
        Reference<container::XIndexAccess> sheets(book->document->getSheets(), UNO_QUERY_THROW);
        Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(a.Sheet), UNO_QUERY_THROW);
        return excel::Range(
            makeCells(makeSheet(book, sheet), a.StartColumn, a.StartRow, a.EndColumn, a.EndRow));
    });
}

QString Application::Version() const {
    return QStringLiteral("16.0");
}

bool Application::Visible() const {
    return m_session->visible;
}

void Application::SetVisible(bool visible) {
    officeCall(*m_session, [&] {
        m_session->visible = visible;
        // Each window as the program left it: one it hid stays hidden.
        for (const auto& b : m_session->books)
            b->fitWindow();
    });
    // Placing the windows happens after the office call has ended, on a copy of the list, so the
    // loop stays valid if books changes while it runs.
    const auto books = m_session->books;
    for (const auto& b : books)
        b->placeInFrame();
}

namespace {

// An empty result is what lets the window properties below fall back quietly instead of failing
// when no workbook is active.
std::optional<excel::Window> activeWindow(Session& s) {
    auto book = s.activeBook();
    if (!book)
        return std::nullopt;
    return excel::Window(book);
}

} // namespace

// Excel from version 15 on has no application window of its own: what the
// program sets on the application acts on the active workbook's window.
#define CORVIDA_WINDOW_PROPERTY(Getter, Setter, Type, Fallback)                                    \
    Type Application::Getter() const {                                                             \
        return officeCall(*m_session, [&]() -> Type {                                              \
            auto w = activeWindow(*m_session);                                                     \
            return w ? w->Getter() : Fallback;                                                     \
        });                                                                                        \
    }                                                                                              \
    void Application::Setter(Type value) {                                                         \
        officeCall(*m_session, [&] {                                                               \
            if (auto w = activeWindow(*m_session))                                                 \
                w->Setter(value);                                                                  \
        });                                                                                        \
    }

// Without an active workbook the getters return the fallback, xlNormal here and 0.0 for the
// geometry. The setters then drop the value: it is not remembered for a workbook opened later.
CORVIDA_WINDOW_PROPERTY(WindowState, SetWindowState, int, xlNormal)
CORVIDA_WINDOW_PROPERTY(Left, SetLeft, double, 0.0)
CORVIDA_WINDOW_PROPERTY(Top, SetTop, double, 0.0)
CORVIDA_WINDOW_PROPERTY(Width, SetWidth, double, 0.0)
CORVIDA_WINDOW_PROPERTY(Height, SetHeight, double, 0.0)
#undef CORVIDA_WINDOW_PROPERTY

QString Application::Caption() const {
    return m_session->caption;
}
void Application::SetCaption(const QString& caption) {
    m_session->caption = caption;
}

QVariant Application::StatusBar() const {
    return m_session->statusBar;
}

// Only a Boolean false hands the bar back to the office. Every other value becomes text: the
// number 0 shows "0", true shows "true", and an invalid QVariant gives an empty text, not false.
void Application::SetStatusBar(const QVariant& textOrFalse) {
    officeCall(*m_session, [&] {
        m_session->statusBar = textOrFalse.typeId() == QMetaType::Bool && !textOrFalse.toBool()
                                   ? QVariant(false)
                                   : QVariant(textOrFalse.toString());
        m_session->applyStatusBar();
    });
}

bool Application::DisplayStatusBar() const {
    return m_session->displayStatusBar;
}

void Application::SetDisplayStatusBar(bool display) {
    officeCall(*m_session, [&] {
        m_session->displayStatusBar = display;
        m_session->applyStatusBar();
    });
}

bool Application::Interactive() const {
    return m_session->interactive;
}

void Application::SetInteractive(bool interactive) {
    officeCall(*m_session, [&] {
        // applyInteractive takes no argument, so the new value has to be in the session before it
        // runs.
        m_session->interactive = interactive;
        m_session->applyInteractive();
    });
}

// All three values are stored before either apply call, so applyStatusBar sees the new text and
// the new display switch together. The conversion of the text is the one in SetStatusBar; a change
// to either belongs in both.
void Application::SetStatusBarAndInteractive(const QVariant& textOrFalse, bool display,
                                             bool interactive) {
    officeCall(*m_session, [&] {
        m_session->statusBar = textOrFalse.typeId() == QMetaType::Bool && !textOrFalse.toBool()
                                   ? QVariant(false)
                                   : QVariant(textOrFalse.toString());
        m_session->displayStatusBar = display;
        m_session->interactive = interactive;
        m_session->applyStatusBar();
        m_session->applyInteractive();
    });
}

bool Application::ScreenUpdating() const {
    return m_session->screenUpdating;
}

void Application::SetScreenUpdating(bool updating) {
    officeCall(*m_session, [&] {
        m_session->screenUpdating = updating;
        for (const auto& b : m_session->books)
            m_session->applyScreenUpdating(b);
    });
}

bool Application::DisplayScrollBars() const {
    return m_session->displayScrollBars;
}

// Sets every workbook in the list. The getter returns the stored value and does not ask the
// windows.
void Application::SetDisplayScrollBars(bool display) {
    officeCall(*m_session, [&] {
        m_session->displayScrollBars = display;
        for (const auto& b : m_session->books)
            excel::Window(b).SetDisplayScrollBars(display);
    });
}

// Only the three separators are answered; any other index gives an invalid QVariant, so callers of
// other indexes must check for that.
QVariant Application::International(int index) const {
    // The program formats and parses numbers with "." whatever the locale,
    // and the layer speaks Excel's formula dialect with ",".
    switch (index) {
    case xlDecimalSeparator:
        return QStringLiteral(".");
    case xlThousandsSeparator:
    case xlListSeparator:
        return QStringLiteral(",");
    default:
        return QVariant();
    }
}

// Only builds the path; the folder is not created and may not exist.
QString Application::StartupPath() const {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Corvida/XLSTART"));
}

bool Application::DisplayAlerts() const {
    return m_session->displayAlerts;
}
void Application::SetDisplayAlerts(bool display) {
    m_session->displayAlerts = display;
}

// 0 stands for no process, both before one is created and after QProcess has seen it end.
qint64 Application::OfficeProcessId() const {
    return m_session->process ? m_session->process->processId() : 0;
}

QString Application::ProfileFolder() const {
    return m_session->profilePath;
}

// Returns true at once when the quit is already prepared, so a program that calls this first and
// then Quit has its operator asked only once.
bool Application::PrepareQuit(const QList<excel::Workbook>& unasked) {
    auto& s = *m_session;
    if (!s.running)
        return true;
    if (s.quitPrepared)
        return true;
    if (!s.headless && s.displayAlerts) {
        // Unsaved changes are never dropped silently when someone can be
        // asked: the office asks the operator as Excel does. An answered
        // question leaves the workbook's window waiting to close; Cancel
        // there puts every window back as it was.
        for (const auto& b : s.openBooks()) {
            // Empty handles in unasked are passed over, so the caller need not filter them out.
            bool skip = false;
            for (const auto& wb : unasked)
                skip = skip || (!wb.IsNothing() && wb.book() == b);
            if (skip)
                continue;
            // Only this query runs as an office call here; a document that cannot report a
            // modified state counts as unmodified and is not asked about.
            const bool modified = officeCall(s, [&] {
                Reference<util::XModifiable> modifiable(b->model, UNO_QUERY);
                return modifiable.is() && modifiable->isModified();
            });
            if (!modified)
                continue;
            // A workbook whose question was answered is kept in suspended so that its window can
            // be resumed. If A and B are answered and C is cancelled, CancelQuit resumes A and B;
            // C was never added.
            const bool keep = !s.askToClose(b);
            if (!keep)
                s.suspended.push_back(b);
            if (keep) {
                CancelQuit();
                return false;
            }
        }
    }
    s.quitPrepared = true;
    return true;
}

// Works in three stages: ask about every unsaved document, close the operator's own ones, then set
// quitPrepared. Only the first stage can be cancelled.
Application::ExitPreparation Application::PrepareExit(const QList<excel::Workbook>& unasked) {
    auto& s = *m_session;
    // Reset before the early returns, so that a refusal from an earlier attempt is not reported
    // for this one.
    s.officeRefused = false;
    if (!s.running || s.quitPrepared)
        return ExitPreparation::Ready;
    if (s.headless || !s.displayAlerts) {
        s.quitPrepared = true;
        return ExitPreparation::Ready;
    }
    // Kept as models and not as workbooks, because the documents compared with them below may have
    // no Book at all.
    std::vector<Reference<frame::XModel>> skipped;
    for (const auto& wb : unasked)
        if (!wb.IsNothing() && wb.IsOpen())
            skipped.push_back(wb.book()->model);
    const auto documents = officeCall(s, [&] { return s.unsavedDocuments(skipped); });
    // Every answer first: Cancel anywhere leaves everything as it was (what
    // an earlier Yes saved stays saved).
    std::vector<Reference<frame::XModel>> discarded;
    for (const auto& model : documents) {
        switch (s.askAtExit(model)) {
        case Session::ExitAnswer::Saved:
            break;
        case Session::ExitAnswer::Discard:
            // Only noted for now. The document keeps its modified flag until it is closed, so a
            // Cancel at a later question has nothing to undo here.
            discarded.push_back(model);
            break;
        case Session::ExitAnswer::Cancel:
            return ExitPreparation::Cancelled;
        }
    }
    // The operator's own documents close now, as answered, so that the
    // office is known to end before the program lets anything go; the
    // program's workbooks close at Quit.
    const bool refused = officeCall(s, [&] {
        const Reference<container::XEnumeration> all =
            s.desktop->getComponents()->createEnumeration();
        // The operator's documents are collected before any is closed, since closing one changes
        // the set being enumerated. Components that are not documents fail the query for XModel
        // and are left out.
        std::vector<Reference<frame::XModel>> operators;
        while (all->hasMoreElements()) {
            const Reference<frame::XModel> model(all->nextElement(), UNO_QUERY);
            if (model.is() && !s.find(model) &&
                std::find(skipped.begin(), skipped.end(), model) == skipped.end())
                operators.push_back(model);
        }
        for (const auto& model : operators) {
            const Reference<util::XModifiable> modifiable(model, UNO_QUERY);
            const bool discard =
                std::find(discarded.begin(), discarded.end(), model) != discarded.end();
            if (modifiable.is() && modifiable->isModified() && !discard)
                return true; // changed again since the question
            try {
                // The flag is cleared just before closing, and only for a document whose changes
                // the operator gave up.
                if (discard && modifiable.is())
                    modifiable->setModified(false);
                Reference<util::XCloseable> closeable(model, UNO_QUERY_THROW);
                // With false, the ownership stays here: a party that vetoes is not expected to
                // close the document later on its own.
                closeable->close(false);
            } catch (const util::CloseVetoException&) {
                // The document stays open after the veto, so its changes must count as unsaved
                // again.
                if (discard && modifiable.is())
                    modifiable->setModified(true);
                return true;
            }
        }
        return false;
    });
    if (refused) {
        s.officeRefused = true;
        return ExitPreparation::OfficeRefuses;
    }
    s.quitPrepared = true;
    return ExitPreparation::Ready;
}

bool Application::OfficeRefusedToEnd() const {
    return m_session->officeRefused;
}

bool Application::ShowsQuestions() const {
    return !m_session->headless && m_session->displayAlerts;
}

void Application::CancelQuit() {
    auto& s = *m_session;
    // The list is emptied before the loop, so a second call finds nothing to resume twice.
    // quitPrepared is cleared even when the office is gone.
    const auto suspended = std::exchange(s.suspended, {});
    s.quitPrepared = false;
    if (!s.running)
        return;
    for (const auto& weak : suspended) {
        auto b = weak.lock();
        // Workbooks closed or destroyed since the question have no window left to resume.
        if (!b || !b->open)
            continue;
        try {
            // The window takes input again. The office will not ask about
            // this workbook again; the layer does (Session::questionLetsClose).
            officeCall(s, [&] {
                Reference<frame::XController> controller = b->model->getCurrentController();
                if (controller.is())
                    controller->suspend(false);
            });
        } catch (const ExcelError&) {
            // A window the office took down needs no resuming.
        }
    }
}

// Returns true when the office is already stopped. False means that it still runs, either because
// a question or a closing was cancelled or because the office refused to end.
bool Application::Quit() {
    auto& s = *m_session;
    if (!s.running)
        return true;
    // After PrepareExit or an earlier PrepareQuit, quitPrepared is set and this returns at once.
    // Otherwise it asks about every unsaved workbook, with none excepted.
    if (!PrepareQuit())
        return false;
    // Each workbook hears WorkbookBeforeClose just before it closes, as in
    // Excel: a veto stops the quit there and leaves the later workbooks open
    // and guarded as they were.
    for (const auto& b : s.openBooks()) {
        // The list is a snapshot, and a handler that ran for an earlier workbook may have closed
        // this one since.
        if (!b->open)
            continue;
        // The questions are already answered, so the workbook closes without saving. On a veto,
        // the ones closed before it stay closed.
        if (!excel::Workbook(b).Close(false)) {
            CancelQuit();
            return false;
        }
    }
    s.suspended.clear();
    s.quitPrepared = false;
    // An office that refuses to end now is left running, never killed: what
    // it holds stays the operator's.
    s.officeRefused = false;
    // The macro library is unloaded before the office is asked to end. If the office stays, the
    // library is loaded again so that the program can go on using it.
    const bool ended = officeCall(s, [&] {
        s.unloadMacroLibrary();
        if (s.terminateOffice())
            return true;
        // The program goes on with it as before.
        s.cellWriterTried = false;
        // A failed reload is swallowed, so Quit still reports the refusal through its return value
        // instead of an exception.
        try {
            s.loadMacroLibrary();
        } catch (...) {
        }
        return false;
    });
    if (!ended) {
        s.officeRefused = true;
        return false;
    }
    s.closeAllAndStop();
    return true;
}

// A flat list becomes a column, so 1, 2, 3 gives {1}, {2}, {3}. A list of rows is turned around,
// so {1, 2}, {3, 4} gives {1, 3}, {2, 4}.
QVariant WorksheetFunction::Transpose(const QVariant& array) {
    const QVariantList outer = array.toList();
    // A value that is not a list converts to an empty one, so single values and empty lists come
    // back unchanged.
    if (outer.isEmpty())
        return array;
    // The first element alone decides which case applies.
    const bool twoD = outer.front().typeId() == QMetaType::QVariantList;
    if (!twoD) {
        QVariantList column;
        for (const auto& v : outer)
            column.push_back(QVariantList{v});
        return column;
    }
    const auto rows = outer.size();
    const auto cols = outer.front().toList().size();
    QVariantList result;
    for (qsizetype c = 0; c < cols; ++c) {
        QVariantList row;
        for (qsizetype r = 0; r < rows; ++r) {
            const auto line = outer[r].toList();
            // The first row sets the width. Shorter rows are filled with invalid values and longer
            // ones are cut: {1, 2}, {3} gives {1, 3}, {2, invalid}.
            row.push_back(c < line.size() ? line[c] : QVariant());
        }
        result.push_back(row);
    }
    return result;
}

} // namespace excel

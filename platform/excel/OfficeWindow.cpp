/*
 * Drives the office's windows from the program's side and reads back how they stand on the X
 * display. Questions about documents and frames go over UNO, mostly through officeCall, while
 * geometry, mapping and window manager state come from short-lived Xlib connections opened for one
 * question each. WindowHandle links the two: it turns a workbook into the display's window id,
 * which the frame and visibility checks then follow. Commands and dialog answers run beside the
 * calling thread, so a dialog raised by one call can be answered by another. The Xlib checks share
 * one error counter and the process-wide error handler, so they must not overlap on several
 * threads.
 */
#include "excel/OfficeWindow.h"

#include "excel/Application.h"
#include "excel/Internal.h"
#include "excel/Values.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <com/sun/star/awt/AsyncCallback.hpp>
#include <com/sun/star/awt/SystemDependentXWindow.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XCallback.hpp>
#include <com/sun/star/awt/XExtendedToolkit.hpp>
#include <com/sun/star/awt/XSystemDependentWindowPeer.hpp>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/SystemDependent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/ui/test/XUIObject.hpp>
#include <com/sun/star/ui/test/XUITest.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseListener.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>
#include <thread>
#include <vector>
// Last: the display's own header defines names the others use.
#include <X11/Xlib.h>

namespace excel {

using namespace detail;
using namespace com::sun::star;

namespace {

// Wraps a plain function as a UNO callback object. It is reference counted, so whatever the
// function captures lives until the last holder, here or in the office, lets go of it.
class CommandCallback : public cppu::WeakImplHelper1<awt::XCallback> {
public:
    explicit CommandCallback(std::function<void()> run) : m_run(std::move(run)) {}
    // The call comes in through the bridge, not on the thread that waits in SendWindowCommand. The
    // function may therefore touch only what it captured, plus state made for several threads,
    // such as the atomic flag.
    void SAL_CALL notify(const uno::Any&) override { m_run(); }

private:
    std::function<void()> m_run;
};

// The display's default answer to an error is to end the whole program; a
// window the office has just destroyed is no reason for that.
int displayErrors = 0;
// Returning lets Xlib carry on: the failed request then reports failure through its own result,
// and the counter tells the caller afterwards that something went wrong. Xlib ignores the value
// returned.
int countDisplayError(Display*, XErrorEvent*) {
    ++displayErrors;
    return 0;
}

} // namespace

// Returns true once the command has run to its end, even if it threw inside the office, and false
// when the bound passed first. False does not cancel the command: it may still take effect later.
// The calling thread keeps handling events throughout, so slots can run before this returns.
bool SendWindowCommand(const Workbook& workbook, const QString& command,
                       const QVariantMap& arguments, std::chrono::milliseconds bound,
                       const std::function<void()>& whileWaiting) {
    auto book = workbook.book();
    auto session = book->owner();
    Reference<frame::XDispatchProvider> provider(book->frame, UNO_QUERY_THROW);
    Reference<frame::XDispatchHelper> helper = frame::DispatchHelper::create(session->context);
    std::vector<beans::PropertyValue> props;
    // Each map key becomes the name of one command argument. Strings are converted here to UNO
    // strings; values of other types go through toAny.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        beans::PropertyValue p;
        p.Name = u(it.key());
        p.Value = it.value().typeId() == QMetaType::QString ? uno::Any(u(it.value().toString()))
                                                            : toAny(it.value());
        props.push_back(p);
    }
    // Shared with the callback because that can outlive this function: after a timeout it still
    // has a flag to set. Atomic because it is set on one thread and read on another.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The office's own main thread gives the command, as when the operator
    // clicks: it holds the office's lock while the program answers.
    Reference<awt::XCallback> callback(
        new CommandCallback([provider, helper, command, props, done] {
            try {
                helper->executeDispatch(
                    provider, u(command), "_self", 0,
                    uno::Sequence<beans::PropertyValue>(props.data(), props.size()));
            } catch (...) {
                // The window may be gone with the command.
            }
            *done = true;
        }));
    Reference<awt::XRequestCallback> mainThread = awt::AsyncCallback::create(session->context);
    // The request is made on a thread of its own, because the call into the office may block, and
    // this thread has to go on handling events and calling whileWaiting.
    std::thread worker([mainThread, callback] { mainThread->addCallback(callback, uno::Any()); });
    QElapsedTimer clock;
    clock.start();
    // Each round runs the caller's hook, handles events for up to 10 ms and sleeps 1 ms. The bound
    // is tested between rounds, so a slow hook or slot can stretch the wait beyond it.
    while (!*done && clock.elapsed() < bound.count()) {
        if (whileWaiting)
            whileWaiting();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    if (!*done) {
        // Joining could block for as long as the office does, and destroying a thread that is
        // still joinable would end the program. The worker holds its own references, so it can
        // finish alone.
        worker.detach();
        return false;
    }
    worker.join();
    // Let the office's own notices (a window that went away) arrive.
    QCoreApplication::processEvents();
    return true;
}

// Watches from a background thread for a focused dialog that has the named button, fills the
// fields and clicks it. The result is the list of the dialog's child names, or an empty list when
// no answer was completed. The future comes from std::async, so destroying it waits for the watch
// to end: a caller that drops it at once blocks here instead of running alongside.
std::future<QStringList> AnswerOfficeDialog(const Application& app, const QString& button,
                                            const QVariantMap& fields,
                                            std::chrono::milliseconds bound,
                                            std::chrono::milliseconds delay) {
    // Taken on the calling thread, so that the task holds the context itself and does not reach
    // back into the application object.
    Reference<uno::XComponentContext> context = app.session()->context;
    return std::async(std::launch::async, [context, button, fields, bound, delay] {
        QStringList seen;
        if (!context.is())
            return seen;
        // The bound limits the search, not the answer. With a bound of 2000 ms and a delay of 500
        // ms, a dialog found at 1900 ms is clicked at about 2400 ms, and the wait for it to close
        // comes on top.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        try {
            // The office's own test service reaches its dialogs' buttons by name.
            Reference<ui::test::XUITest> uiTest(
                context->getServiceManager()->createInstanceWithContext(
                    "org.libreoffice.uitest.UITest", context),
                UNO_QUERY_THROW);
            while (std::chrono::steady_clock::now() < deadline) {
                Reference<ui::test::XUIObject> dialog = uiTest->getTopFocusWindow();
                if (dialog.is()) {
                    const auto children = dialog->getChildren();
                    QStringList names;
                    for (const auto& c : children)
                        names << q(c);
                    // A window without the button is left alone and looked at again 50 ms later,
                    // so another window that has the focus first does not use up the answer.
                    if (names.contains(button)) {
                        std::this_thread::sleep_for(delay);
                        for (auto it = fields.begin(); it != fields.end(); ++it) {
                            Reference<ui::test::XUIObject> field = dialog->getChild(u(it.key()));
                            const beans::PropertyValue text =
                                prop("TEXT", uno::Any(u(it.value().toString())));
                            // Replaces what the field holds, as the operator's typing
                            // over a selected proposal does.
                            const beans::PropertyValue selectAll =
                                prop("KEYCODE", uno::Any(rtl::OUString("CTRL+A")));
                            field->executeAction(
                                "TYPE", uno::Sequence<beans::PropertyValue>(&selectAll, 1));
                            field->executeAction("TYPE",
                                                 uno::Sequence<beans::PropertyValue>(&text, 1));
                        }
                        // The dialog is gone before the answer counts as given:
                        // an answer to the next one, looked for then, never
                        // reaches this one while it is still closing.
                        const Reference<awt::XExtendedToolkit> toolkit(
                            awt::Toolkit::create(context), UNO_QUERY_THROW);
                        // Counted before the click, so that closing shows as a drop: with 2 top
                        // windows now, the wait below ends when the count reaches 1, or after 10
                        // seconds if it does not fall.
                        const sal_Int32 shown = toolkit->getTopWindowCount();
                        dialog->getChild(u(button))->executeAction(
                            "CLICK", uno::Sequence<beans::PropertyValue>());
                        const auto closing =
                            std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        while (toolkit->getTopWindowCount() >= shown &&
                               std::chrono::steady_clock::now() < closing)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return names;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } catch (const uno::Exception& e) {
            qWarning("No answer to the office's dialog: %s", qPrintable(q(e.Message)));
        }
        return seen;
    });
}

// Answers a series of dialogs in order, one button for each. Every watch has the full bound to
// itself, so three buttons with 5 seconds each may search for 15 seconds in all. The result is
// that of the last watch made. The application is captured by reference and must outlive the
// future.
std::future<QStringList> AnswerOfficeDialogs(const Application& app, const QStringList& buttons,
                                             std::chrono::milliseconds bound) {
    // The first is watched for at once: it may come before this returns.
    auto first = AnswerOfficeDialog(app, buttons.value(0), {}, bound);
    return std::async(std::launch::async,
                      [&app, buttons, bound, first = std::move(first)]() mutable {
                          QStringList seen = first.get();
                          // An empty result means the previous dialog was not answered, so the
                          // later buttons are not tried: they belong to dialogs that would follow
                          // it.
                          for (qsizetype i = 1; i < buttons.size() && !seen.isEmpty(); ++i)
                              seen = AnswerOfficeDialog(app, buttons.at(i), {}, bound).get();
                          return seen;
                      });
}

namespace {

// Refuses the document's close while held.
class CloseRefusal : public cppu::WeakImplHelper1<util::XCloseListener> {
public:
    // Atomic because HoldOpen sets it on the caller's thread while the office's question may come
    // in on another.
    std::atomic<bool> hold{false};
    // Throwing the veto is how a UNO close listener says no. The ownership flag is ignored, so
    // closing again later is left to whoever asked.
    void SAL_CALL queryClosing(const lang::EventObject&, sal_Bool) override {
        if (hold)
            throw util::CloseVetoException("held open", nullptr);
    }
    void SAL_CALL notifyClosing(const lang::EventObject&) override {}
    void SAL_CALL disposing(const lang::EventObject&) override {}
};

} // namespace

// Sharing the session keeps it alive as long as this object. The listener is held by its own class
// rather than its interface, so that its hold flag can be reached.
struct OperatorDocument::Inside {
    std::shared_ptr<Session> session;
    Reference<frame::XModel> model;
    rtl::Reference<CloseRefusal> refusal;
};

// Opens a new spreadsheet document beside the workbooks and writes the text into the first cell of
// its first sheet. It is hidden only when the office runs headless. The close listener goes on
// last and starts out not refusing, so the document can be closed until HoldOpen(true).
OperatorDocument::OperatorDocument(const Application& app, const QString& text)
    : m(std::make_unique<Inside>()) {
    m->session = app.session();
    officeCall(*m->session, [&] {
        Reference<frame::XComponentLoader> loader(m->session->desktop, UNO_QUERY_THROW);
        const beans::PropertyValue hidden = prop("Hidden", uno::Any(m->session->headless));
        m->model.set(loader->loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                                  uno::Sequence<beans::PropertyValue>(&hidden, 1)),
                     UNO_QUERY_THROW);
        Reference<sheet::XSpreadsheetDocument> document(m->model, UNO_QUERY_THROW);
        Reference<container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
        Reference<table::XCellRange> first(sheets->getByIndex(0), UNO_QUERY_THROW);
        Reference<text::XText>(first->getCellByPosition(0, 0), UNO_QUERY_THROW)->setString(u(text));
        m->refusal = new CloseRefusal;
        Reference<util::XCloseable>(m->model, UNO_QUERY_THROW)
            ->addCloseListener(Reference<util::XCloseListener>(m->refusal.get()));
    });
}

// Withdraws the refusal but does not close the document. The office may keep the listener after
// this object is gone, and a hold left on would then have nobody to lift it.
OperatorDocument::~OperatorDocument() {
    if (m->refusal.is())
        m->refusal->hold = false;
}

// An ended office counts as closed: the flag is tested first because an office call would raise an
// error then. Otherwise the document is looked for among the desktop's components; one that is not
// a document model queries to an empty reference and does not match.
bool OperatorDocument::IsOpen() const {
    if (!m->session->running)
        return false;
    return officeCall(*m->session, [&] {
        const Reference<container::XEnumeration> all =
            m->session->desktop->getComponents()->createEnumeration();
        while (all->hasMoreElements())
            if (Reference<frame::XModel>(all->nextElement(), UNO_QUERY) == m->model)
                return true;
        return false;
    });
}

QString OperatorDocument::Text() const {
    return officeCall(*m->session, [&] {
        Reference<sheet::XSpreadsheetDocument> document(m->model, UNO_QUERY_THROW);
        Reference<container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
        Reference<table::XCellRange> first(sheets->getByIndex(0), UNO_QUERY_THROW);
        return q(
            Reference<text::XText>(first->getCellByPosition(0, 0), UNO_QUERY_THROW)->getString());
    });
}

// Empty for a document that has not been saved yet, since it has no URL; otherwise the URL as a
// local path.
QString OperatorDocument::Location() const {
    return officeCall(*m->session, [&] {
        const QString url = q(m->model->getURL());
        return url.isEmpty() ? QString() : localPath(url);
    });
}

void OperatorDocument::HoldOpen(bool hold) {
    m->refusal->hold = hold;
}

bool WindowTakesInput(const Workbook& workbook) {
    auto book = workbook.book();
    return officeCall(*book->owner(), [&] {
        if (!book->frame.is())
            throw errors::objectRequired();
        Reference<awt::XWindow2> window(book->frame->getContainerWindow(), UNO_QUERY_THROW);
        return static_cast<bool>(window->isEnabled());
    });
}

// Raises the object-required error when the workbook has no frame, when the office's answer holds
// no X window, or when the handle is 0. Callers can thus pass the result to Xlib without testing
// it.
unsigned long WindowHandle(const Workbook& workbook) {
    auto book = workbook.book();
    const sal_uInt64 handle = officeCall(*book->owner(), [&] {
        if (!book->frame.is())
            throw errors::objectRequired();
        Reference<awt::XSystemDependentWindowPeer> peer(book->frame->getContainerWindow(),
                                                        UNO_QUERY_THROW);
        // The office hands out its windows' display handles whatever process
        // asks.
        const uno::Sequence<sal_Int8> process(16);
        awt::SystemDependentXWindow window;
        if (!(peer->getWindowHandle(process, lang::SystemDependent::SYSTEM_XWINDOW) >>= window))
            throw errors::objectRequired();
        return static_cast<sal_uInt64>(window.WindowHandle);
    });
    if (handle == 0)
        throw errors::objectRequired();
    return static_cast<unsigned long>(handle);
}

// Both sides are compared as document models. The test for an empty reference keeps a missing
// current component from matching a workbook whose model is empty too.
bool OfficeTakesAsCurrent(const Workbook& workbook) {
    auto book = workbook.book();
    auto session = book->owner();
    return officeCall(*session, [&] {
        const Reference<frame::XModel> current(session->desktop->getCurrentComponent(), UNO_QUERY);
        return current.is() && current == book->model;
    });
}

namespace {

// Whether the display's window carries the property.
bool hasProperty(Display* display, ::Window window, Atom property) {
    // A missing property still gives Success but leaves the type at None, so both are tested. The
    // value does not matter, which is why the smallest length is asked for; the buffer Xlib
    // returns must be freed here.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 1, False,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    if (data)
        XFree(data);
    return status == Success && type != None;
}

} // namespace

// Measures a window as the display sees it: the client area, the outer frame, whether a manager
// took it on and whether it is viewable. A default frame comes back when the display cannot be
// opened or any request failed, so a half-measured result does not get out.
DisplayFrame FrameOfDisplayWindow(unsigned long window) {
    DisplayFrame frame;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return frame;
    displayErrors = 0;
    const auto previous = XSetErrorHandler(countDisplayError);
    // From the window up to the one whose parent is the screen's root: the
    // window manager's frame when one took the window on, else the window's
    // own top-level window.
    std::vector<::Window> chain;
    ::Window current = static_cast<::Window>(window);
    // Builds the chain from the inside out. With window 10 inside 20 inside a manager's frame 30,
    // it ends as 10, 20, 30, and the last is the top-level window. The limit of 32 keeps the walk
    // finite while windows are being moved between parents.
    for (int depth = 0; depth < 32 && current != None; ++depth) {
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        chain.push_back(current);
        if (parent == root || parent == None)
            break;
        current = parent;
    }
    if (!chain.empty() && displayErrors == 0) {
        // The window a manager took on carries WM_STATE; without one, the
        // top-level window is the client.
        const Atom wmState = XInternAtom(display, "WM_STATE", True);
        ::Window client = chain.back();
        // In that example WM_STATE sits on 20, so 20 is the client and 30 its frame. The atom is
        // None when no program on the display has created it, and then no window can carry it.
        for (::Window w : chain)
            if (wmState != None && hasProperty(display, w, wmState)) {
                client = w;
                frame.managed = true;
                break;
            }
        XWindowAttributes own{};
        XWindowAttributes top{};
        int x = 0;
        int y = 0;
        ::Window child = None;
        // A window's own x and y count from its parent, so the client's corner is translated to
        // the root. The top window's parent is the root already. Its size excludes the border: a
        // width of 800 with a border of 1 makes 802 outside.
        if (XGetWindowAttributes(display, client, &own) &&
            XGetWindowAttributes(display, chain.back(), &top) &&
            XTranslateCoordinates(display, client, own.root, 0, 0, &x, &y, &child)) {
            frame.client = QRect(x, y, own.width, own.height);
            frame.viewable = own.map_state == IsViewable;
            frame.outer = QRect(top.x, top.y, top.width + 2 * top.border_width,
                                top.height + 2 * top.border_width);
            // Without a separate frame window there is nothing around the client to measure, so
            // both rectangles are made equal.
            if (!frame.managed || client == chain.back())
                frame.outer = frame.client;
        }
    }
    // Waits until the display has answered everything, so that late errors still reach the
    // counting handler and not the one restored next.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    if (displayErrors > 0)
        return {};
    return frame;
}

DisplayFrame WindowFrame(const Workbook& workbook) {
    return FrameOfDisplayWindow(WindowHandle(workbook));
}

// Window managers that follow the desktop conventions put this property on the root window. If the
// atom does not exist, no root window can carry it.
bool WindowManagerRunning() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    const bool running =
        check != None && hasProperty(display, DefaultRootWindow(display), check);
    XCloseDisplay(display);
    return running;
}

namespace detail {

// Tells whether a position given to the window now would last. True also means there is nothing to
// wait for: headless, closed, off screen or no window manager. The decoration is zero unless a
// manager has taken the window on, and it is filled in even when the answer is still false.
bool FrameSettled(const std::shared_ptr<Book>& book, QMargins& decoration) {
    decoration = {};
    if (book->owner()->headless || !book->open || !book->frame.is() || !book->onScreen())
        return true;
    const auto handle = WindowHandle(Workbook(book));
    const DisplayFrame frame = FrameOfDisplayWindow(handle);
    if (frame.managed)
        decoration = frame.decoration();
    if (!WindowManagerRunning())
        return true;
    // A window just shown: the window manager takes it on, frames it, fits
    // it to the screen and maps it; the office then learns where the
    // manager put it. Only a place given after all that stays: one given
    // while the manager is still at work is undone by it or by the office's
    // own catching up.
    if (!frame.managed || !frame.viewable)
        return false;
    const awt::Rectangle r = officeCall(*book->owner(), [&] {
        return Reference<awt::XWindow2>(book->frame->getContainerWindow(), UNO_QUERY_THROW)
            ->getPosSize();
    });
    // The office's idea of the place must match the display's. If the manager put the client at
    // 5,29 and the office still reports 0,0, the move has not reached it yet.
    return QRect(r.X, r.Y, r.Width, r.Height) == frame.client;
}

} // namespace detail

// False means the window exists but it, or one around it, is not mapped. A window the display no
// longer knows raises an error instead, so the two cases stay apart.
bool WindowOnScreen(const Workbook& workbook) {
    const unsigned long handle = WindowHandle(workbook);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        throw errors::objectRequired();
    // The office draws into a window inside the frame's own top-level one:
    // viewable means that it and every window around it are mapped.
    XWindowAttributes attributes{};
    displayErrors = 0;
    const auto previous = XSetErrorHandler(countDisplayError);
    const bool known = XGetWindowAttributes(display, static_cast<::Window>(handle), &attributes);
    // Brings in outstanding errors while the counting handler is still in place; the count is
    // tested after the connection is closed, so that it is closed on the error path too.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    if (!known || displayErrors > 0)
        throw errors::objectRequired();
    return attributes.map_state == IsViewable;
}

} // namespace excel

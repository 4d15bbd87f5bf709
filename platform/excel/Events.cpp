// Workbook events: the program's own closes and saves, and the operator's in
// the office's windows.
#include "excel/Internal.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <com/sun/star/awt/MessageBoxButtons.hpp>
#include <com/sun/star/awt/MessageBoxResults.hpp>
#include <com/sun/star/awt/MessageBoxType.hpp>
#include <com/sun/star/awt/KeyEvent.hpp>
#include <com/sun/star/awt/MouseEvent.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XKeyHandler.hpp>
#include <com/sun/star/awt/XMouseClickHandler.hpp>
#include <com/sun/star/awt/XUserInputInterception.hpp>
#include <com/sun/star/awt/XMessageBox.hpp>
#include <com/sun/star/awt/XMessageBoxFactory.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/awt/XWindowPeer.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/DispatchResultState.hpp>
#include <com/sun/star/frame/TerminationVetoException.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatch.hpp>
#include <com/sun/star/frame/XDispatchProviderInterception.hpp>
#include <com/sun/star/frame/XLayoutManager.hpp>
#include <com/sun/star/frame/XNotifyingDispatch.hpp>
#include <com/sun/star/frame/XTerminateListener.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/task/XStatusIndicator.hpp>
#include <com/sun/star/task/XStatusIndicatorFactory.hpp>
#include <com/sun/star/util/URL.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <condition_variable>
#include <cppuhelper/implbase1.hxx>
#include <cppuhelper/implbase2.hxx>
#include <mutex>
#include <thread>

namespace excel::detail {

using namespace css;

namespace {

// The office commands by which the operator closes or saves a workbook.
struct Command {
    const char* url;
    Session::OperatorAction action;
};
constexpr Command kCommands[] = {
    {".uno:CloseDoc", Session::OperatorAction::Close},
    {".uno:CloseWin", Session::OperatorAction::Close},
    {".uno:CloseFrame", Session::OperatorAction::Close},
    {".uno:Save", Session::OperatorAction::Save},
    {".uno:SaveAs", Session::OperatorAction::SaveAs},
    {".uno:Quit", Session::OperatorAction::QuitAll},
};

const Command* commandFor(const rtl::OUString& url) {
    for (const auto& c : kCommands)
        if (url.equalsAscii(c.url))
            return &c;
    return nullptr;
}

// The layer's question about a document's unsaved changes: asked in the
// document's window, in Excel's words, with Yes, No and Cancel, titled with
// the application's caption, the document named as the office names it.
sal_Int16 askAboutChanges(const Reference<uno::XComponentContext>& context,
                          const Reference<frame::XFrame>& frame,
                          const Reference<frame::XModel>& model, const QString& caption) {
    const Reference<frame::XTitle> titled(model, UNO_QUERY);
    const QString name = titled.is() ? q(titled->getTitle()) : QString();
    const Reference<awt::XMessageBoxFactory> boxes(awt::Toolkit::create(context), UNO_QUERY_THROW);
    const Reference<awt::XWindowPeer> parent(
        frame.is() ? frame->getContainerWindow() : Reference<awt::XWindow>(), UNO_QUERY);
    const Reference<awt::XMessageBox> box = boxes->createMessageBox(
        parent, awt::MessageBoxType_QUERYBOX,
        awt::MessageBoxButtons::BUTTONS_YES_NO_CANCEL | awt::MessageBoxButtons::DEFAULT_BUTTON_YES,
        u(caption),
        u(QStringLiteral("Do you want to save the changes you made to '%1'?").arg(name)));
    sal_Int16 answer = awt::MessageBoxResults::CANCEL;
    try {
        answer = box->execute();
    } catch (...) {
        Reference<lang::XComponent>(box, UNO_QUERY_THROW)->dispose();
        throw;
    }
    // A box answered is gone, as the office's own question is: left to the
    // office, it would stay the window with the focus.
    Reference<lang::XComponent>(box, UNO_QUERY_THROW)->dispose();
    return answer;
}

// Saves as the office's own question does when the operator says Yes (its
// file dialog for a document without a file or opened read-only): true when
// nothing is left unsaved.
bool saveInOffice(const Reference<uno::XComponentContext>& context,
                  const Reference<frame::XFrame>& frame, const Reference<frame::XModel>& model) {
    const Reference<util::XModifiable> modifiable(model, UNO_QUERY);
    if (!frame.is())
        return false;
    const Reference<frame::XDispatchProvider> provider(frame, UNO_QUERY_THROW);
    frame::DispatchHelper::create(context)->executeDispatch(provider, ".uno:Save", "_self", 0,
                                                            {});
    return !modifiable.is() || !modifiable->isModified();
}

// The question about a workbook's unsaved changes once the office has used
// its own up (Book::questionUsedUp). Yes saves as the office's own question
// does. True when the workbook may close: nothing unsaved, No, or Yes and
// saved. Never on the GUI thread: the save asks the program.
bool askedAgainLetsClose(const Reference<uno::XComponentContext>& context,
                         const Reference<frame::XFrame>& frame,
                         const Reference<frame::XModel>& model, const QString& caption) {
    const Reference<util::XModifiable> modifiable(model, UNO_QUERY);
    if (!modifiable.is() || !modifiable->isModified())
        return true;
    const sal_Int16 answer = askAboutChanges(context, frame, model, caption);
    if (answer == awt::MessageBoxResults::NO)
        return true;
    if (answer != awt::MessageBoxResults::YES || !frame.is())
        return false;
    return saveInOffice(context, frame, model);
}

// Sits in front of a workbook window's command handling: the operator's
// close and save commands ask the program first.
class Interceptor
    : public cppu::WeakImplHelper2<frame::XDispatchProviderInterceptor, frame::XNotifyingDispatch> {
public:
    Interceptor(std::weak_ptr<Session> session, std::weak_ptr<Book> book)
        : m_session(std::move(session)), m_book(std::move(book)) {}

    // XDispatchProvider
    Reference<frame::XDispatch> SAL_CALL queryDispatch(const util::URL& url,
                                                       const rtl::OUString& target,
                                                       sal_Int32 flags) override {
        if (commandFor(url.Complete))
            return this;
        std::lock_guard lock(m_mutex);
        return m_slave.is() ? m_slave->queryDispatch(url, target, flags) : nullptr;
    }
    uno::Sequence<Reference<frame::XDispatch>> SAL_CALL
    queryDispatches(const uno::Sequence<frame::DispatchDescriptor>& requests) override {
        uno::Sequence<Reference<frame::XDispatch>> result(requests.getLength());
        auto* out = result.getArray();
        for (sal_Int32 i = 0; i < requests.getLength(); ++i)
            out[i] = queryDispatch(requests[i].FeatureURL, requests[i].FrameName,
                                   requests[i].SearchFlags);
        return result;
    }
    // XDispatchProviderInterceptor
    Reference<frame::XDispatchProvider> SAL_CALL getSlaveDispatchProvider() override {
        std::lock_guard lock(m_mutex);
        return m_slave;
    }
    void SAL_CALL setSlaveDispatchProvider(const Reference<frame::XDispatchProvider>& p) override {
        std::lock_guard lock(m_mutex);
        m_slave = p;
    }
    Reference<frame::XDispatchProvider> SAL_CALL getMasterDispatchProvider() override {
        std::lock_guard lock(m_mutex);
        return m_master;
    }
    void SAL_CALL setMasterDispatchProvider(const Reference<frame::XDispatchProvider>& p) override {
        std::lock_guard lock(m_mutex);
        m_master = p;
    }
    // XDispatch
    void SAL_CALL dispatch(const util::URL& url,
                           const uno::Sequence<beans::PropertyValue>& args) override {
        carryOut(url, args, nullptr);
    }
    // XNotifyingDispatch: the office's own callers (its question about
    // unsaved changes saving the workbook) learn whether the command was
    // carried out, and a refused save counts as not saved.
    void SAL_CALL
    dispatchWithNotification(const util::URL& url, const uno::Sequence<beans::PropertyValue>& args,
                             const Reference<frame::XDispatchResultListener>& listener) override {
        carryOut(url, args, listener);
    }
    void SAL_CALL addStatusListener(const Reference<frame::XStatusListener>& l,
                                    const util::URL& url) override {
        if (auto target = slaveDispatch(url); target.is())
            target->addStatusListener(l, url);
    }
    void SAL_CALL removeStatusListener(const Reference<frame::XStatusListener>& l,
                                       const util::URL& url) override {
        if (auto target = slaveDispatch(url); target.is())
            target->removeStatusListener(l, url);
    }

private:
    void carryOut(const util::URL& url, const uno::Sequence<beans::PropertyValue>& args,
                  const Reference<frame::XDispatchResultListener>& listener) {
        auto finished = [&](bool done) {
            if (!listener.is())
                return;
            frame::DispatchResultEvent result;
            result.Source = static_cast<cppu::OWeakObject*>(this);
            result.State =
                done ? frame::DispatchResultState::SUCCESS : frame::DispatchResultState::FAILURE;
            result.Result <<= done;
            listener->dispatchFinished(result);
        };
        const Command* command = commandFor(url.Complete);
        auto session = m_session.lock();
        if (command && session) {
            auto action = command->action;
            // Save As given a file name opens no dialog: Excel's SaveAsUI is false.
            if (action == Session::OperatorAction::SaveAs) {
                for (const auto& a : args)
                    if (a.Name == "URL")
                        action = Session::OperatorAction::Save;
            }
            if (session->operatorAsks(action, m_book))
                return finished(false);
            // The office belongs to the program as long as it runs: the
            // operator's Exit closes the workbooks, as Excel's does while a
            // program holds it, and leaves the office running.
            if (action == Session::OperatorAction::QuitAll) {
                session->closeAllForOperator();
                return finished(true);
            }
            // The operator's close of a workbook whose question the office
            // has used up: the layer asks before the office closes it unasked.
            if (!session->headless && action == Session::OperatorAction::Close) {
                if (auto book = m_book.lock(); book && book->questionUsedUp &&
                                               !askedAgainLetsClose(session->context, book->frame,
                                                                    book->model, session->caption))
                    return finished(false);
            }
            // A headless office's close commands leave hidden windows open:
            // with nobody to ask about changes, the layer closes it itself.
            if (session->headless && action == Session::OperatorAction::Close) {
                if (auto book = m_book.lock()) {
                    Reference<util::XCloseable> closeable(book->model, UNO_QUERY);
                    if (closeable.is())
                        closeable->close(true);
                }
                return finished(true);
            }
        }
        Reference<frame::XDispatch> target = slaveDispatch(url);
        if (!target.is())
            return finished(false);
        Reference<frame::XNotifyingDispatch> notifying(target, UNO_QUERY);
        if (listener.is() && notifying.is())
            notifying->dispatchWithNotification(url, args, listener);
        else {
            target->dispatch(url, args);
            finished(true);
        }
    }

    Reference<frame::XDispatch> slaveDispatch(const util::URL& url) {
        Reference<frame::XDispatchProvider> slave;
        {
            std::lock_guard lock(m_mutex);
            slave = m_slave;
        }
        return slave.is() ? slave->queryDispatch(url, "_self", 0) : nullptr;
    }

    std::weak_ptr<Session> m_session;
    std::weak_ptr<Book> m_book;
    std::mutex m_mutex;
    Reference<frame::XDispatchProvider> m_slave;
    Reference<frame::XDispatchProvider> m_master;
};

// Learns when the office has closed a workbook on its own (the operator's
// close that the program let pass).
class CloseWatch : public cppu::WeakImplHelper1<lang::XEventListener> {
public:
    CloseWatch(std::weak_ptr<Session> session, std::weak_ptr<Book> book)
        : m_session(std::move(session)), m_book(std::move(book)) {}
    void SAL_CALL disposing(const lang::EventObject&) override {
        if (auto s = m_session.lock())
            s->bookClosedByOffice(m_book);
    }

private:
    std::weak_ptr<Session> m_session;
    std::weak_ptr<Book> m_book;
};

// The operator's own hand in a workbook's window: a mouse button pressed or
// a key pressed there brings that workbook forward, as it does in Excel.
// Nothing else the office sees does: the focus its windows get and lose as
// they are shown, hidden and activated (late, as the display delivers it)
// leaves the workbook the program activated the active one. The events are
// only looked at, never taken from the office.
class InputWatch
    : public cppu::WeakImplHelper2<awt::XMouseClickHandler, awt::XKeyHandler> {
public:
    InputWatch(std::weak_ptr<Session> session, std::weak_ptr<Book> book)
        : m_session(std::move(session)), m_book(std::move(book)) {}

    sal_Bool SAL_CALL mousePressed(const awt::MouseEvent&) override {
        broughtForward();
        return false;
    }
    sal_Bool SAL_CALL mouseReleased(const awt::MouseEvent&) override { return false; }
    sal_Bool SAL_CALL keyPressed(const awt::KeyEvent&) override {
        broughtForward();
        return false;
    }
    sal_Bool SAL_CALL keyReleased(const awt::KeyEvent&) override { return false; }
    void SAL_CALL disposing(const lang::EventObject&) override {}

private:
    void broughtForward() {
        auto s = m_session.lock();
        auto b = m_book.lock();
        if (s && b && b->open)
            s->activate(b);
    }

    std::weak_ptr<Session> m_session;
    std::weak_ptr<Book> m_book;
};

// A question from a bridge thread to the GUI thread.
struct Question {
    enum class State { Pending, Answering, Answered, Abandoned };
    std::mutex mutex;
    std::condition_variable answered;
    State state = State::Pending;
    bool cancel = true;
};

// How long the office's request waits for the program's answer before the
// operator's action is refused; a handler that only looks at the program's
// state answers in microseconds.
constexpr auto kPendingBound = std::chrono::seconds(5);
constexpr auto kAnsweringBound = std::chrono::seconds(30);

} // namespace

void Session::attachEvents(const std::shared_ptr<Book>& book) {
    if (book->frame.is()) {
        Reference<frame::XDispatchProviderInterception> interception(book->frame, UNO_QUERY);
        if (interception.is()) {
            Reference<frame::XDispatchProviderInterceptor> interceptor(
                new Interceptor(weak_from_this(), book));
            interception->registerDispatchProviderInterceptor(interceptor);
            book->interceptor = interceptor;
        }
    }
    Reference<lang::XComponent> component(book->model, UNO_QUERY);
    if (component.is()) {
        book->closeWatch = new CloseWatch(weak_from_this(), book);
        component->addEventListener(book->closeWatch);
    }
    // A headless office takes no operator's input.
    if (!headless) {
        Reference<awt::XUserInputInterception> input(book->model->getCurrentController(),
                                                     UNO_QUERY);
        if (input.is()) {
            Reference<awt::XMouseClickHandler> watch(new InputWatch(weak_from_this(), book));
            input->addMouseClickHandler(watch);
            input->addKeyHandler(Reference<awt::XKeyHandler>(watch, UNO_QUERY_THROW));
            book->inputWatch = watch;
            book->inputWatched = input;
        }
    }
}

void Book::detach() {
    try {
        if (interceptor.is() && frame.is()) {
            Reference<frame::XDispatchProviderInterception> interception(frame, UNO_QUERY);
            if (interception.is())
                interception->releaseDispatchProviderInterceptor(interceptor);
        }
        if (closeWatch.is()) {
            Reference<lang::XComponent> component(model, UNO_QUERY);
            if (component.is())
                component->removeEventListener(closeWatch);
        }
        Reference<awt::XUserInputInterception> input(inputWatched, UNO_QUERY);
        Reference<awt::XMouseClickHandler> watch(inputWatch, UNO_QUERY);
        if (input.is() && watch.is()) {
            input->removeMouseClickHandler(watch);
            input->removeKeyHandler(Reference<awt::XKeyHandler>(watch, UNO_QUERY));
        }
    } catch (const uno::Exception&) {
        // A window the office already took down has nothing to detach.
    }
    interceptor.clear();
    closeWatch.clear();
    inputWatch.clear();
    inputWatched.clear();
}

void Book::cutLoose() {
    open = false;
    interceptor.clear();
    closeWatch.clear();
    statusIndicator.clear();
    namedRanges.clear();
    formatter.clear();
    frame.clear();
    document.clear();
    model.clear();
}

bool Session::beforeClose(const std::shared_ptr<Book>& book) {
    bool cancel = false;
    if (app)
        emit app->WorkbookBeforeClose(Workbook(book), cancel);
    return cancel;
}

bool Session::beforeSave(const std::shared_ptr<Book>& book, bool saveAsUI) {
    bool cancel = false;
    if (app)
        emit app->WorkbookBeforeSave(Workbook(book), saveAsUI, cancel);
    return cancel;
}

bool Session::operatorAsks(OperatorAction action, std::weak_ptr<Book> weakBook) {
    if (QThread::currentThreadId() == guiThread) {
        // The program itself sent the command: nobody waits on another thread.
        auto book = weakBook.lock();
        if (action == OperatorAction::QuitAll) {
            for (const auto& b : std::vector(books))
                if (beforeClose(b))
                    return true;
            return false;
        }
        if (!book)
            return false;
        return action == OperatorAction::Close ? beforeClose(book)
                                               : beforeSave(book, action == OperatorAction::SaveAs);
    }
    if (guiInOfficeCall > 0 || !app)
        return true;
    auto question = std::make_shared<Question>();
    auto self = shared_from_this();
    QMetaObject::invokeMethod(
        app,
        [self, question, action, weakBook] {
            {
                std::lock_guard lock(question->mutex);
                if (question->state != Question::State::Pending)
                    return;
                question->state = Question::State::Answering;
            }
            bool cancel = false;
            self->answeringOperator = true;
            try {
                auto book = weakBook.lock();
                if (action == OperatorAction::QuitAll) {
                    for (const auto& b : std::vector(self->books))
                        if ((cancel = self->beforeClose(b)))
                            break;
                } else if (book && book->open) {
                    cancel = action == OperatorAction::Close
                                 ? self->beforeClose(book)
                                 : self->beforeSave(book, action == OperatorAction::SaveAs);
                }
            } catch (...) {
                cancel = true;
            }
            self->answeringOperator = false;
            std::lock_guard lock(question->mutex);
            question->cancel = cancel;
            question->state = Question::State::Answered;
            question->answered.notify_all();
        },
        Qt::QueuedConnection);

    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(question->mutex);
    for (;;) {
        if (question->state == Question::State::Answered)
            return question->cancel;
        const auto waited = std::chrono::steady_clock::now() - start;
        const bool pending = question->state == Question::State::Pending;
        // The GUI thread waits inside an office call that the office cannot
        // serve while it waits for us: answer without it.
        if ((pending && (guiInOfficeCall > 0 || waited > kPendingBound)) ||
            waited > kAnsweringBound) {
            question->state = Question::State::Abandoned;
            return true;
        }
        question->answered.wait_for(lock, std::chrono::milliseconds(10));
    }
}

// Runs on the office's thread while the GUI thread may open and close
// workbooks: it works on a copy of the list taken under the list's lock.
void Session::closeAllForOperator() {
    for (const auto& book : openBooks()) {
        const Reference<frame::XModel> model = book->model;
        try {
            Reference<util::XModifiable> modifiable(model, UNO_QUERY);
            if (!headless && modifiable.is() && modifiable->isModified()) {
                // The operator is asked about unsaved changes; Cancel keeps this one.
                Reference<frame::XController> controller = model->getCurrentController();
                if (controller.is() && !questionLetsClose(book, controller, caption))
                    continue;
            }
            Reference<util::XCloseable> closeable(model, UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
        } catch (const uno::Exception&) {
            // A workbook that will not close stays open.
        }
    }
}

// The office asks about a workbook's unsaved changes once in the workbook's
// life: once answered, its window closes later without asking, even after
// new changes. A question used up for a close or a quit that then did not
// happen is asked by the layer, after which the office asks nothing more.
bool Session::questionLetsClose(const std::shared_ptr<Book>& book,
                                const Reference<frame::XController>& controller,
                                const QString& title) {
    if (book->questionUsedUp &&
        !askedAgainLetsClose(context, controller->getFrame(), book->model, title))
        return false;
    if (!controller->suspend(true))
        return false;
    book->questionUsedUp = true;
    return true;
}

// The question runs on a thread of its own while the GUI thread goes on
// serving events: the operator's Save there reaches the program as a
// WorkbookBeforeSave, which the GUI thread answers, as Excel raises it when
// the operator says Yes. The operator may take all the time needed; the
// watchdog still ends an office that stops answering meanwhile.
bool Session::askToClose(const std::shared_ptr<Book>& book) {
    const Reference<frame::XController> controller =
        officeCall(*this, [&] { return book->model->getCurrentController(); });
    if (!controller.is())
        return true;
    enum : int { Pending, Closing, Kept, Failed };
    auto outcome = std::make_shared<std::atomic<int>>(Pending);
    std::thread question([this, book, controller, outcome, title = caption] {
        try {
            *outcome = questionLetsClose(book, controller, title) ? Closing : Kept;
        } catch (...) {
            *outcome = Failed;
        }
    });
    {
        const WatchedCall watched(*this);
        while (*outcome == Pending)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    question.join();
    if (*outcome == Failed) {
        if (watchdog && watchdog->fired()) {
            running = false;
            reapEndedOffice();
            throw errors::stoppedAnswering();
        }
        throw errors::applicationDefined();
    }
    return *outcome == Closing;
}

Session::ExitAnswer Session::askAtExit(const Reference<frame::XModel>& model) {
    const Reference<frame::XController> controller =
        officeCall(*this, [&] { return model->getCurrentController(); });
    const Reference<frame::XFrame> frame =
        controller.is() ? officeCall(*this, [&] { return controller->getFrame(); }) : nullptr;
    enum : int { Pending, Saved, Discard, Cancel, Failed };
    auto outcome = std::make_shared<std::atomic<int>>(Pending);
    std::thread question([context = context, frame, model, outcome, title = caption] {
        try {
            const sal_Int16 answer = askAboutChanges(context, frame, model, title);
            if (answer == awt::MessageBoxResults::NO)
                *outcome = Discard;
            else if (answer == awt::MessageBoxResults::YES)
                *outcome = saveInOffice(context, frame, model) ? Saved : Cancel;
            else
                *outcome = Cancel;
        } catch (...) {
            *outcome = Failed;
        }
    });
    {
        const WatchedCall watched(*this);
        while (*outcome == Pending)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    question.join();
    switch (*outcome) {
    case Saved:
        return ExitAnswer::Saved;
    case Discard:
        return ExitAnswer::Discard;
    case Cancel:
        return ExitAnswer::Cancel;
    default:
        if (watchdog && watchdog->fired()) {
            officeGone();
            throw errors::stoppedAnswering();
        }
        throw errors::applicationDefined();
    }
}

std::vector<Reference<frame::XModel>>
Session::unsavedDocuments(const std::vector<Reference<frame::XModel>>& unasked) const {
    const auto modified = [](const Reference<frame::XModel>& model) {
        const Reference<util::XModifiable> modifiable(model, UNO_QUERY);
        return modifiable.is() && modifiable->isModified();
    };
    const auto skipped = [&](const Reference<frame::XModel>& model) {
        return std::find(unasked.begin(), unasked.end(), model) != unasked.end();
    };
    std::vector<Reference<frame::XModel>> documents;
    for (const auto& b : openBooks())
        if (b->model.is() && !skipped(b->model) && modified(b->model))
            documents.push_back(b->model);
    // The operator's own: whatever else the office has open.
    const Reference<container::XEnumeration> all = desktop->getComponents()->createEnumeration();
    while (all->hasMoreElements()) {
        const Reference<frame::XModel> model(all->nextElement(), UNO_QUERY);
        if (!model.is() || find(model) || skipped(model) || !modified(model))
            continue;
        documents.push_back(model);
    }
    return documents;
}

bool Session::terminateOffice() {
    if (terminated)
        return true;
    quitting = true;
    bool ended = true;
    try {
        ended = desktop->terminate();
    } catch (...) {
        // The connection went down with the office: it ended.
    }
    if (!ended) {
        quitting = false;
        return false;
    }
    terminated = true;
    return true;
}

namespace {

// Keeps the office alive while the program holds it: only the program's own
// Quit ends it.
class TerminateGuard : public cppu::WeakImplHelper1<frame::XTerminateListener> {
public:
    explicit TerminateGuard(std::weak_ptr<Session> session) : m_session(std::move(session)) {}
    void SAL_CALL queryTermination(const lang::EventObject&) override {
        auto s = m_session.lock();
        if (s && !s->quitting)
            throw frame::TerminationVetoException();
    }
    void SAL_CALL notifyTermination(const lang::EventObject&) override {}
    void SAL_CALL disposing(const lang::EventObject&) override {}

private:
    std::weak_ptr<Session> m_session;
};

} // namespace

void Session::guardTermination() {
    Reference<frame::XTerminateListener> guard(new TerminateGuard(weak_from_this()));
    terminateGuard = guard;
    desktop->addTerminateListener(guard);
}

void Session::bookClosedByOffice(std::weak_ptr<Book> weakBook) {
    auto self = shared_from_this();
    auto forgetIt = [self, weakBook] {
        if (auto book = weakBook.lock(); book && book->open) {
            book->open = false;
            book->interceptor.clear();
            book->closeWatch.clear();
            self->forget(book.get());
        }
    };
    if (QThread::currentThreadId() == guiThread)
        forgetIt();
    else if (app)
        QMetaObject::invokeMethod(app, forgetIt, Qt::QueuedConnection);
}

void Session::applyInteractive() {
    if (headless)
        return;
    for (const auto& b : books)
        if (b->frame.is())
            b->frame->getContainerWindow()->setEnable(interactive);
}

void Session::applyScreenUpdating(const std::shared_ptr<Book>& book) {
    if (screenUpdating == !book->locked)
        return;
    if (screenUpdating)
        book->model->unlockControllers();
    else
        book->model->lockControllers();
    book->locked = !screenUpdating;
}

void Session::applyStatusBar() {
    if (headless)
        return;
    const QString text =
        statusBar.typeId() == QMetaType::QString ? statusBar.toString() : QString();
    for (const auto& b : books) {
        if (!b->frame.is())
            continue;
        // The office's progress text shows the window it is in: a window off
        // the screen gets it when it comes on the screen.
        if (!b->onScreen()) {
            b->endStatusText();
            continue;
        }
        Reference<beans::XPropertySet> frameProps(b->frame, UNO_QUERY);
        Reference<frame::XLayoutManager> layout;
        if (frameProps.is())
            frameProps->getPropertyValue("LayoutManager") >>= layout;
        const rtl::OUString bar = "private:resource/statusbar/statusbar";
        if (layout.is()) {
            if (displayStatusBar || !text.isEmpty())
                layout->showElement(bar);
            else
                layout->hideElement(bar);
        }
        Reference<task::XStatusIndicator> indicator(b->statusIndicator, UNO_QUERY);
        if (!text.isEmpty()) {
            if (!indicator.is()) {
                Reference<task::XStatusIndicatorFactory> factory(b->frame, UNO_QUERY);
                if (factory.is()) {
                    indicator = factory->createStatusIndicator();
                    b->statusIndicator = indicator;
                    indicator->start(u(text), 0);
                }
            } else {
                indicator->setText(u(text));
            }
        } else {
            b->endStatusText();
        }
    }
}

void Book::endStatusText() {
    Reference<task::XStatusIndicator> indicator(statusIndicator, UNO_QUERY);
    statusIndicator.clear();
    if (indicator.is())
        indicator->end();
}

} // namespace excel::detail

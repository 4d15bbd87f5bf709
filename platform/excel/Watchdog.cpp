// The bound on every office call of the program's GUI thread.
//
// How a call is bounded: each public member enters the layer through
// OfficeCall (the layer's own closing work at the end through WatchedCall),
// which on the GUI thread marks the moment the outermost call began. A thread
// of the session's own looks at that mark four times per limit. When a call
// has run for longer than the limit, the office may still be alive and merely
// waiting for the operator (its question about unsaved work, its file
// dialog), so the watchdog first asks it something trivial that needs its
// main loop (the number of its top windows), from a thread of its own, and
// waits for the answer at most `kProbeBound`, generous for an office on a
// loaded machine. An office that answers is alive: the call gets another
// full limit. One that does not is stopped or stuck: the watchdog logs it
// and kills the office process. The office's connection then goes down, the
// call blocked in it returns with an exception, and OfficeCall turns that
// into the "stopped answering" error; the session is no longer running, so
// every later call reports that the office is gone. A call is thus ended
// after at most the limit plus `kProbeBound` (60 s + 10 s by default). Run of
// a macro is exempt (WatchdogExemption): a macro may take as long as it
// needs, and ending the office would lose the operator's unsaved workbooks.
#include "excel/Internal.h"

#include <QDebug>
#include <QThread>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XExtendedToolkit.hpp>
#include <csignal>
#include <future>
#include <thread>

namespace excel::detail {

using namespace css;

namespace {

// The longest the watchdog waits for the office to show that it is alive.
constexpr auto kProbeBound = std::chrono::seconds(10);

} // namespace

Watchdog::Watchdog(std::chrono::milliseconds limit, qint64 pid,
                   Reference<uno::XComponentContext> context,
                   std::function<void(const QString&)> ended)
    : m_limit(limit), m_pid(pid), m_context(std::move(context)), m_ended(std::move(ended)) {
    m_thread = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Watchdog::enter() {
    std::lock_guard lock(m_mutex);
    if (m_depth++ == 0)
        m_callStart = std::chrono::steady_clock::now();
}

void Watchdog::leave() {
    std::lock_guard lock(m_mutex);
    --m_depth;
}

void Watchdog::exempt(bool on) {
    std::lock_guard lock(m_mutex);
    m_exempt += on ? 1 : -1;
}

bool Watchdog::officeAnswers(std::chrono::milliseconds bound) {
    // The probe may itself hang in the stopped office: it runs on a thread of
    // its own, which the office's end releases. The thread lets go of its
    // references to the office before it says it has ended, so that nothing
    // of it reaches the office's connection once the watchdog is done.
    auto answered = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    auto future = answered->get_future();
    m_probeEnded = ended->get_future().share();
    std::thread([context = m_context, answered, ended]() mutable {
        try {
            Reference<awt::XExtendedToolkit> toolkit(awt::Toolkit::create(context),
                                                     UNO_QUERY_THROW);
            toolkit->getTopWindowCount(); // served by the office's main loop
            answered->set_value();
        } catch (...) {
            // No answer: the connection is gone.
        }
        context.clear();
        ended->set_value();
    }).detach();
    return future.wait_for(bound) == std::future_status::ready;
}

void Watchdog::watch() {
    const auto period = std::max(m_limit / 4, std::chrono::milliseconds(50));
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, period);
        if (m_stop || m_depth == 0 || m_exempt > 0)
            continue;
        const auto start = m_callStart;
        if (std::chrono::steady_clock::now() - start < m_limit)
            continue;
        lock.unlock();
        const bool alive = officeAnswers(kProbeBound);
        lock.lock();
        if (m_stop || m_depth == 0 || m_callStart != start || m_exempt > 0)
            continue;
        if (alive) {
            m_callStart = std::chrono::steady_clock::now();
            continue;
        }
        m_fired = true;
        const QString why =
            QStringLiteral("An office call did not return within %1 s and the office did not "
                           "answer: the office process (%2) was ended.")
                .arg(m_limit.count() / 1000.0)
                .arg(m_pid);
        qWarning().noquote() << why;
        if (m_pid > 0)
            ::kill(static_cast<pid_t>(m_pid), SIGKILL);
        // The office's end releases the probe blocked in it.
        if (m_probeEnded.valid())
            m_probeEnded.wait_for(kProbeBound);
        if (m_ended)
            m_ended(why);
        return;
    }
}

bool Watchdog::fired() const {
    std::lock_guard lock(m_mutex);
    return m_fired;
}

WatchedCall::WatchedCall(Session& session) : m_session(session) {
    if (session.watchdog && QThread::currentThreadId() == session.guiThread) {
        session.watchdog->enter();
        m_watched = true;
    }
}

WatchedCall::~WatchedCall() {
    // The watchdog goes with the office at its end, possibly inside this scope.
    if (m_watched && m_session.watchdog)
        m_session.watchdog->leave();
}

WatchdogExemption::WatchdogExemption(Session& session) : m_session(session) {
    if (session.watchdog)
        session.watchdog->exempt(true);
}

WatchdogExemption::~WatchdogExemption() {
    if (m_session.watchdog)
        m_session.watchdog->exempt(false);
}

} // namespace excel::detail

// The connection with the instrument: identifying it, connecting, reading its
// identity, the pump warning, the offers of newer files, the per-instrument
// files, goodbye.

#include "core/ProgramVersion.h"
#include "core/frmMain.h"
#include "core/modLog.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"
#include "ui/MsgBox.h"

#include <algorithm>
#include <array>
#include <exception>

namespace modQlon {
namespace {

const QString CrLf = QStringLiteral("\r\n");

// The identity request goes out whole, addressed with "@", the address of a
// host that is not connected yet.
const QString IdentityRequest = QStringLiteral("Who are you?(@A1FFFF)\r\n");
const QString ModelCode = QStringLiteral("K731");
const QString FirstKineticsFirmware = QStringLiteral("0.3.0e");

// How hard the program tries: identity requests, connect requests (counted
// on from the identity request that led to them), and the polls that wait
// for each answer.
constexpr int IdentifyAttempts = 3;
constexpr int ConnectAttempts = 10;
constexpr int PollsPerAttempt = 20;
constexpr float PollSeconds = 0.1f;
// An identity reply is usable only with at least this many characters
// from its "(" to its ")".
constexpr qsizetype UsableIdentityLength = 30;
// From this length on the reply carries three pump letters, below it one
// count character.
constexpr qsizetype PumpLettersLength = 32;
// An instrument that answers in its boot state is looked at twice in one
// connect, once for damaged firmware and once for damaged softlogic; one that
// is still in its boot state after both is not connected.
constexpr int BootStateRounds = 2;

// Goodbye: how long the instrument has to begin its answer, and how long
// the program drains what it sends.
constexpr int GoodbyeAnswerPolls = 25;
constexpr float GoodbyeDrainSeconds = 0.5f;
constexpr int GoodbyeDrainRounds = 20;

// Texts of the event log and of the error boxes.
const QString ConnectProcedure = QStringLiteral("AssureConnectionToQuillon");
const QString ErrorInModQlon = QStringLiteral("In modQlon, error in: ");
const QString LastCheckpoint = QStringLiteral("; last iWasOK:");
const QString CannotAccessPortLog =
    QStringLiteral("in modQlon:AssureConnectionToQuillon, cannot acces Com port #");
const QString CannotOpenDownloadFileLog =
    QStringLiteral("in modQlon:ConnectionIsOK, cannot open download data file: ");
const QString DownloadUnsuccessfulLog =
    QStringLiteral("in modQlon:ConnectionIsOK, downloading was unsuccessful: ");
const QString StaysInBootStateLog = QStringLiteral(
    "in modQlon:ConnectionIsOK, the instrument stays in its boot state after the repair offers");
const QString GoodbyeLineFailedLog =
    QStringLiteral("in modQlon:Goodbye, the line failed; the connection is forgotten: ");

// A run-time error of the connect operation, shown with its number.
struct RunTimeError {
    int number = 0;
    QString description;
};

// Basic's number for an error it cannot name otherwise.
constexpr int InternalError = 51;

// Shows the box of the connect operation's error trap.
void showErrorTrap(const RunTimeError& error, int iWasOK) {
    ui::MsgBox(QStringLiteral("Error #") + basic::Str(error.number) + QStringLiteral("; ") +
                   error.description,
               ui::vbOKOnly,
               ErrorInModQlon + ConnectProcedure + LastCheckpoint + basic::Str(iWasOK));
}

// Closing must not fail on a line that is already broken.
void closePortQuietly() {
    try {
        Port().SetPortOpen(false);
    } catch (const serial::PortError&) {
    }
}

// ---- The identity reply ---------------------------------------------------

bool isConnectedReply(const QString& text, qsizetype p, qsizetype pos) {
    return pos - p >= UsableIdentityLength &&
           QStringView(text).mid(p + 2, 2) == QLatin1String(FrameType::IdentityReply) &&
           QStringView(text).mid(p + 4, 4) == ModelCode && text.at(p + 25) == u'3';
}

// Reads the connected identity reply at p ("(") to pos (")").
void readConnectedReply(const QString& text, qsizetype p, qsizetype pos) {
    const qsizetype n = pos - p;
    BootVersion = FormatVersion(text.mid(p + 8, 4));
    FirmwareVersion = FormatVersion(text.mid(p + 12, 4));
    SoftlogicVersion = FormatVersion(text.mid(p + 16, 4));
    BoardRevision = text.mid(p + 20, 1);
    // The serial number stands as the instrument gives it; a control
    // character says the instrument has none.
    SerialNumber = text.at(p + 21).unicode() < 32 ? QString() : text.mid(p + 21, 4);
    if (n >= PumpLettersLength) {
        PumpStatus = text.mid(p + n - 7, 3);
        PumpsInitialized = QString::number(PumpStatus.size() - PumpStatus.count(u'X'));
    } else {
        PumpsInitialized = text.mid(p + n - 5, 1);
    }
    KineticsSupported = FirmwareVersion >= FirstKineticsFirmware;
}

// What one look at the receive buffer found.
struct Found {
    enum Kind {
        Nothing,
        ConnectedReply, // addressed to this host, state "3": read it
        ForThisHost,    // addressed to this host but not connected: connect
        Unconnected,    // "@", state "0" or "2", this model: connect
        BootState,      // "@", state "1"
    } kind = Nothing;
    qsizetype p = -1;
    qsizetype pos = -1;
};

// How far the identity check has looked at the receive buffer: each poll
// goes on after the last ")" it judged, so a line full of ")" or of frames
// for other hosts costs each poll only what arrived since the one before.
struct IdentityScan {
    qsizetype previous = -1; // the last ")" judged
    qsizetype searched = 0;  // no ")" after `previous` before this
    qsizetype knownSize = 0; // the buffer's size after the last look
};

// Judges each frame that ends at a ")" after the last one judged; a frame's
// start is looked for only between the ")" before it and its own. While
// identifying, replies to "@" are judged too; while connecting only frames
// addressed to this host count.
Found scan(IdentityScan& at, bool connecting) {
    const QString& text = ReceiveBuffer;
    Found found;
    for (qsizetype pos = text.indexOf(u')', std::max(at.previous + 1, at.searched)); pos >= 0;
         pos = text.indexOf(u')', pos + 1)) {
        const qsizetype after = at.previous + 1;
        const QStringView between = QStringView(text).mid(after, pos - after);
        at.previous = pos;
        const qsizetype marker = between.lastIndexOf(FrameMarker);
        if (marker >= 0) {
            if (isConnectedReply(text, after + marker, pos))
                return {Found::ConnectedReply, after + marker, pos};
            connecting = true;
            found.kind = Found::ForThisHost;
            continue;
        }
        if (connecting)
            continue;
        const qsizetype unaddressed = between.indexOf(QLatin1String("(@"));
        if (unaddressed < 0)
            continue;
        const qsizetype p = after + unaddressed;
        if (pos - p < UsableIdentityLength ||
            QStringView(text).mid(p + 2, 2) != QLatin1String(FrameType::IdentityReply))
            continue;
        const QChar state = text.at(p + 25);
        if (state == u'1')
            return {Found::BootState, p, pos};
        if ((state == u'0' || state == u'2') && QStringView(text).mid(p + 4, 4) == ModelCode)
            return {Found::Unconnected, p, pos};
    }
    at.searched = text.size();
    return found;
}

// The connect request's payload: the program's version as decimal digits,
// the host's identifier and the local time in seconds since 1970, hexadecimal.
QString connectPayload() {
    const ProgramVersion version = CurrentProgramVersion();
    const int digits = (version.major * 10 + version.minor) * 100 + version.revision;
    const std::int64_t seconds = basic::LocalUnixSeconds(basic::Clock::Now().addMSecs(500));
    return QString::number(digits) + HostId + basic::Hex(seconds);
}

struct Outcome {
    enum Kind { Connected, Failed, BootState } kind = Failed;
    QString frame; // a boot-state reply, from its "(" to its ")"
};

// Polls once: waits, reads the port, judges what arrived since the last poll.
Found poll(IdentityScan& at, bool connecting) {
    WaitSeconds(PollSeconds);
    // An event handler run during the wait changed the buffer: look again
    // from its start.
    if (ReceiveBuffer.size() != at.knownSize)
        at = IdentityScan{};
    const qsizetype dropped = ReadPortIntoBuffer();
    at.previous = std::max<qsizetype>(-1, at.previous - dropped);
    at.searched = std::max<qsizetype>(0, at.searched - dropped);
    const Found found = scan(at, connecting);
    at.knownSize = ReceiveBuffer.size();
    return found;
}

Outcome connectFrom(IdentityScan& at, int firstAttempt) {
    for (int attempt = firstAttempt; attempt <= ConnectAttempts; ++attempt) {
        WriteFrameUnstamped(QString::fromLatin1(Command::ConnectToMe.text),
                            QString::fromLatin1(Command::ConnectToMe.type), connectPayload());
        for (int i = 0; i < PollsPerAttempt; ++i) {
            const Found found = poll(at, true);
            if (found.kind == Found::ConnectedReply) {
                readConnectedReply(ReceiveBuffer, found.p, found.pos);
                return {Outcome::Connected, {}};
            }
        }
    }
    return {};
}

Outcome identifyAndConnect() {
    IdentityScan at;
    for (int attempt = 1; attempt <= IdentifyAttempts; ++attempt) {
        Port().Output(IdentityRequest);
        bool connecting = false;
        for (int i = 0; i < PollsPerAttempt; ++i) {
            const Found found = poll(at, connecting);
            switch (found.kind) {
            case Found::ConnectedReply:
                readConnectedReply(ReceiveBuffer, found.p, found.pos);
                return {Outcome::Connected, {}};
            case Found::BootState:
                return {Outcome::BootState, ReceiveBuffer.mid(found.p, found.pos - found.p + 1)};
            case Found::Unconnected:
                return connectFrom(at, 1);
            case Found::ForThisHost:
                connecting = true;
                break;
            case Found::Nothing:
                break;
            }
        }
        if (connecting)
            return connectFrom(at, attempt + 1);
    }
    return {};
}

// ---- Boot state and repair ------------------------------------------------

// The two checks of a boot-state reply: where the damage mark stands, the
// box's title and the file that repairs the damage.
struct RepairCheck {
    qsizetype markOffset;
    const char* mark;
    QString* title;
    const char* fileName;
};
const RepairCheck FirmwareCheck{12, "%%", &sFirmwareIsDamaged, "Firmware.hex"};
const RepairCheck SoftlogicCheck{16, "**", &sSoftlogicIsDamaged, "Softlogic.hex"};

bool repairByDownload(const RepairCheck& check) {
    const QString path = FirmwareFilePath(QString::fromLatin1(check.fileName));
    TextFile file;
    if (!file.open(path, TextFile::Mode::Input)) {
        modLog::LogError(CannotOpenDownloadFileLog + path + QStringLiteral("; ") +
                         file.lastError().description);
        ui::MsgBox(sCannotOpenDataFile, ui::vbExclamation);
        return false;
    }
    QString failure;
    try {
        failure = DownloadHexFile(file, false);
    } catch (const serial::PortError& error) {
        failure = error.Description();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (failure.isEmpty())
        return true;
    modLog::LogError(DownloadUnsuccessfulLog + failure);
    ui::MsgBox(failure, ui::vbExclamation, sDownloadingNotSuccessful);
    return false;
}

// ---- The connect operation's steps ------------------------------------------

// Opens the port when it is closed; shows what went wrong and returns False
// when it cannot be opened.
bool openPort() {
    serial::CommControl& port = Port();
    try {
        if (!port.PortOpen()) {
            port.SetSettings(QStringLiteral("9600,n,8,1"));
            port.SetInputMode(serial::InputMode::Text);
            port.SetRThreshold(0);
            port.SetPortOpen(true);
        }
        port.SetInputLen(0);
        return true;
    } catch (const serial::PortError& error) {
        const QString number = basic::Str(port.CommPort());
        if (error.Number() == serial::ErrorNumber::PortAlreadyOpen) {
            ui::MsgBox(sComPortNumber + number + QStringLiteral(" ") + sPortNumberAlreadyInUse,
                       ui::vbOKOnly, sCannotAccessComPort);
        } else {
            modLog::LogError(CannotAccessPortLog + number + QStringLiteral("; ") +
                             error.Description());
            ui::MsgBox(error.Description(), ui::vbOKOnly, sCannotAccessComPort);
        }
        return false;
    }
}

// The warning when the instrument reports fewer initialized pumps than it is
// configured for; False when the operator cancels.
bool pumpsAccepted(int& iWasOK) {
    std::int32_t word = 0;
    if (!ReadParameter(modK731::PARAMETER_NUMBER_OF_PUMPS, word).isEmpty())
        return true; // nothing to compare with: the connection proceeds
    iWasOK = 45;
    const int expected = word & modK731::PumpCountBits;
    const int reported = static_cast<int>(basic::Val(PumpsInitialized));
    if (reported >= expected)
        return true;
    iWasOK = 47;
    const QString warning =
        reported == 0
            ? sWarningNoneOfThe + basic::Str(expected) + QStringLiteral(" ") + sPumpsInitialized
            : sWarningOnly + basic::Str(reported) + QStringLiteral(" ") + sOf +
                  basic::Str(expected) + QStringLiteral(" ") + sPumpsInitialized;
    return ui::MsgBox(sClickOkOrCancel, ui::vbOKCancel | ui::vbExclamation, warning) == ui::vbOK;
}

enum class Offer { NotNewer, Declined, Downloaded, Failed };

// Offers the file of the Firmware folder when its version sorts after the
// instrument's, and downloads it on OK.
Offer offerNewerFile(const QString& fileName, const QString& instrumentVersion,
                     const QString& newVersionText, int& iWasOK, int openCheckpoint) {
    if (!(VersionOf(fileName) > instrumentVersion))
        return Offer::NotNewer;
    if (ui::MsgBox(newVersionText + CrLf + sClickOkToDownloadNow,
                   ui::vbOKCancel | ui::vbExclamation, sRequestingPermission) != ui::vbOK)
        return Offer::Declined;
    iWasOK = openCheckpoint;
    TextFile file;
    if (!file.open(FirmwareFilePath(fileName), TextFile::Mode::Input))
        throw RunTimeError{file.lastError().number, file.lastError().description};
    iWasOK = openCheckpoint + 4;
    const QString failure = DownloadHexFile(file, false);
    if (failure.isEmpty())
        return Offer::Downloaded;
    ui::MsgBox(failure, ui::vbOKOnly, sDownloadingNotSuccessful);
    return Offer::Failed;
}

void closeInstrumentFiles() {
    for (TextFile* file : {&DarkCurrentsFile, &EventLogFile, &RejectedDataFile})
        file->close();
    if (StepCountsFile.isOpen()) {
        if (!PendingStepCounts.isEmpty() && StepCountsFile.printLine(PendingStepCounts))
            PendingStepCounts.clear();
        StepCountsFile.close();
    }
}

// The per-instrument files in their opening order: folder, suffix, file.
struct InstrumentFile {
    const char* folder;
    const char* suffix;
    TextFile* file;
};
const std::array<InstrumentFile, 4> InstrumentFiles{{
    {"/DarkCurrents/", ".txt", &DarkCurrentsFile},
    {"/EventLogs/", ".txt", &EventLogFile},
    {"/EventLogs/", "RejectedData.txt", &RejectedDataFile},
    {"/StepCounts/", ".txt", &StepCountsFile},
}};

// Opens the four files of the connected instrument; on a failure closes the
// ones already opened. Nothing to open for an instrument without serial
// number.
bool openInstrumentFiles() {
    if (SerialNumber.isEmpty())
        return true;
    QString base;
    if (!modShell::GetFolderPath(modShell::CSIDL_COMMON_APPDATA, base))
        return false;
    base += QLatin1Char('/') + modXlate::CompanyName + QLatin1Char('/') + modXlate::ProductName;
    const QString serial = modShell::SerialForFileName(SerialNumber);
    for (const InstrumentFile& entry : InstrumentFiles) {
        const QString path =
            base + QLatin1String(entry.folder) + serial + QLatin1String(entry.suffix);
        if (!modShell::AppendingToFile(path, *entry.file)) {
            closeInstrumentFiles();
            return false;
        }
    }
    return true;
}

int failureExit() {
    closePortQuietly();
    Connected = false;
    return ConnectResult::NotOpened;
}

// Steps 5 to 8 of the connect operation, after the port is open.
int connectOnOpenPort(bool bLookForNewerFirmwareOrSoftlogic, int& iWasOK) {
    for (;;) {
        iWasOK = 30;
        if (!ConnectionIsOK()) {
            iWasOK = 35;
            FlushInput();
            closePortQuietly();
            return ConnectResult::NoAnswer;
        }
        iWasOK = 40;
        FlushInput();
        if (!pumpsAccepted(iWasOK)) {
            closePortQuietly();
            return ConnectResult::Cancelled;
        }
        if (!bLookForNewerFirmwareOrSoftlogic)
            break;
        iWasOK = 50;
        if (!SoftlogicOffered) {
            SoftlogicOffered = true;
            iWasOK = 52;
            if (offerNewerFile(QStringLiteral("Softlogic.hex"), SoftlogicVersion,
                               sNewVersionOfSoftlogic, iWasOK, 54) == Offer::Downloaded)
                continue;
        }
        iWasOK = 60;
        if (FirmwareOffered)
            break;
        FirmwareOffered = true;
        iWasOK = 62;
        if (offerNewerFile(QStringLiteral("Firmware.hex"), FirmwareVersion, sNewVersionOfFirmware,
                           iWasOK, 64) == Offer::Downloaded)
            continue;
        break;
    }
    iWasOK = 80;
    Connected = true;
    LastCommandTime = basic::Clock::Now();
    LastKeepAliveTime = LastCommandTime;
    MainWindow().EnableKeepAlive();
    if (!openInstrumentFiles())
        return failureExit();
    iWasOK = 99;
    RunInProgress = false;
    return ConnectResult::Connected;
}

} // namespace

QString FormatVersion(const QString& fourCharacters) {
    return fourCharacters.mid(0, 1) + QLatin1Char('.') + fourCharacters.mid(1, 1) +
           QLatin1Char('.') + fourCharacters.mid(2, 2);
}

int AssureConnectionToQuillon(bool bLookForNewerFirmwareOrSoftlogic) {
    int iWasOK = 0;
    try {
        iWasOK = 10;
        if (Connected) {
            if (ConnectionIsOK()) {
                iWasOK = 15;
                return ConnectResult::Connected;
            }
            iWasOK = 17;
            FlushInput();
            return ConnectResult::NoAnswer;
        }
        iWasOK = 19;
        LoadLinkTexts();
        iWasOK = 20;
        EnsureHostId();
        iWasOK = 29;
        if (!openPort())
            return failureExit();
        return connectOnOpenPort(bLookForNewerFirmwareOrSoftlogic, iWasOK);
    } catch (const serial::PortError& error) {
        showErrorTrap({error.NumberValue(), error.Description()}, iWasOK);
    } catch (const RunTimeError& error) {
        showErrorTrap(error, iWasOK);
    } catch (const std::exception& error) {
        showErrorTrap({InternalError, QString::fromLocal8Bit(error.what())}, iWasOK);
    }
    return failureExit();
}

bool ConnectionIsOK() {
    if (HostId.isEmpty() || FrameMarker.isEmpty())
        EnsureHostId();
    bool repairToggle = false;
    for (int bootRounds = 0;;) {
        const Outcome outcome = identifyAndConnect();
        if (outcome.kind == Outcome::Connected)
            return true;
        if (outcome.kind == Outcome::Failed)
            return false;
        FlushInput();
        if (++bootRounds > BootStateRounds) {
            modLog::LogError(StaysInBootStateLog);
            return false;
        }
        repairToggle = !repairToggle;
        const RepairCheck& check = repairToggle ? FirmwareCheck : SoftlogicCheck;
        if (QStringView(outcome.frame).mid(check.markOffset, 2) == QLatin1String(check.mark)) {
            if (ui::MsgBox(sBeginRepairViaDownload, ui::vbOKCancel, *check.title) != ui::vbOK)
                return false;
            if (!repairByDownload(check))
                return false;
        }
        ui::MsgBox(sPleaseRestoreParameters, ui::vbOKOnly, sForAdditionalSafety);
    }
}

bool Goodbye() {
    if (!Connected) {
        ForgetConnection();
        return true;
    }
    if (RunInProgress)
        return false;
    serial::CommControl& port = Port();
    try {
        FlushInput();
        WriteFrameUnstamped(QString::fromLatin1(Command::Goodbye.text),
                            QString::fromLatin1(Command::Goodbye.type), {});
        bool answered = false;
        for (int i = 0; i < GoodbyeAnswerPolls && !answered; ++i) {
            WaitSeconds(PollSeconds);
            answered = port.InBufferCount() > 0;
        }
        // Whatever the instrument still sends is taken frame by frame until
        // it falls silent; a line that keeps talking is left after a bound.
        for (int round = 0; answered && round < GoodbyeDrainRounds; ++round) {
            WaitSeconds(GoodbyeDrainSeconds);
            ReadPortIntoBuffer();
            const qsizetype close = ReceiveBuffer.indexOf(u')');
            if (close < 0)
                break;
            const QString taken = ReceiveBuffer.left(close + 1);
            RemoveFromReceiveBuffer(0, close + 1);
            const qsizetype open = taken.lastIndexOf(u'(');
            if (open >= 0 && close - open == 1)
                break;
        }
    } catch (const serial::PortError& error) {
        // The line broke: there is nobody to say goodbye to.
        modLog::LogError(GoodbyeLineFailedLog + error.Description());
    }
    ForgetConnection();
    return true;
}

void ForgetConnection() {
    closeInstrumentFiles();
    closePortQuietly();
    Connected = false;
    MainWindow().tmrConnectionWithQuillon.stop();
    BootVersion.clear();
    FirmwareVersion.clear();
    SoftlogicVersion.clear();
    SerialNumber.clear();
}

namespace {

const QString CommunicationError = QStringLiteral("Communication error. Please restart NIVALO.");
const QString CommunicationErrorTitle = QStringLiteral("Communication error");

// The link's times count in whole seconds.
QDateTime wholeSecond(const QDateTime& time) {
    return time.isValid() ? time.addMSecs(-time.time().msec()) : time;
}

} // namespace

bool KeepAlive() {
    if (!Connected)
        return false;
    // One reading for both times, so that a tick that sends is never taken
    // for a command sent after it.
    const QDateTime now = wholeSecond(basic::Clock::Now());
    if (wholeSecond(LastCommandTime) < wholeSecond(LastKeepAliveTime)) {
        LastCommandTime = now;
        serial::CommControl& port = Port();
        try {
            port.Output(QString::fromLatin1(Command::StillHere.text));
            port.Output(FrameMarker);
            port.Output(QString::fromLatin1(Command::StillHere.type));
            port.Output(QStringLiteral("FFFF)\r\n"));
        } catch (const serial::PortError& error) {
            try {
                port.SetPortOpen(false);
            } catch (const serial::PortError&) {
            }
            Connected = false;
            ui::MsgBox(CommunicationError + QStringLiteral("\r\n") + error.Description(),
                       ui::vbOKOnly | ui::vbCritical, CommunicationErrorTitle);
            return true;
        }
    }
    LastKeepAliveTime = now;
    return true;
}

} // namespace modQlon

#pragma once

// The instrument link: the frames the program and the luminometer exchange on
// the main window's serial port, the link's state, the receivers that take
// frames out of the receive buffer, waiting, and the single requests.
//
// Requests return a link result: an empty text on success, else a text ready
// to show to the operator. A closed or broken port raises serial::PortError
// from the first write or read; the caller reports it in its own words.

#include "core/TextFile.h"
#include "link/LinkBounds.h"
#include "link/LinkFrames.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace serial {
class CommControl;
}

namespace modQlon {

// ---- Link state -------------------------------------------------------

// True while a connection with the instrument is open.
inline bool Connected = false;
// The host's four-letter identifier, made once per program run; its last
// letter is the host's address character.
inline QString HostId;
// "(" followed by the host's address character.
inline QString FrameMarker;
// When the last frame went out (the keep-alive timer reads it).
inline QDateTime LastCommandTime;
// The keep-alive timer's previous tick.
inline QDateTime LastKeepAliveTime;
// True while the run engine runs a protocol; goodbye is refused meanwhile.
inline bool RunInProgress = false;
// Characters read from the port and not yet taken by a receiver. The
// receivers remember how far they have looked into it; text is taken out
// through RemoveFromReceiveBuffer or FlushInput (a change made otherwise is
// noticed by the buffer's size, and the receivers then look at it afresh).
inline QString ReceiveBuffer;

// Identity of the connected instrument (versions as a.b.cd).
inline QString BootVersion;
inline QString FirmwareVersion;
inline QString SoftlogicVersion;
inline QString BoardRevision;
inline QString SerialNumber;
inline QString PumpStatus;
inline QString PumpsInitialized;
inline bool KineticsSupported = false;
// Step counts collected by the run engine and not yet written.
inline QString PendingStepCounts;

// The per-instrument text files, open while a connection with an instrument
// of known serial number is open.
inline TextFile DarkCurrentsFile;
inline TextFile EventLogFile;
inline TextFile RejectedDataFile;
inline TextFile StepCountsFile;

// Newer softlogic and firmware files are offered once per program run.
inline bool SoftlogicOffered = false;
inline bool FirmwareOffered = false;

// ---- Message texts of the link (block "modQlon" of the translations) --

inline QString sWarningNoneOfThe, sPumpsInitialized, sWarningOnly, sOf, sClickOkOrCancel;
inline QString sNewVersionOfSoftlogic, sClickOkToDownloadNow, sRequestingPermission,
    sNewVersionOfFirmware;
inline QString sCannotAccessComPort, sComPortNumber, sPortNumberAlreadyInUse;
inline QString sBeginRepairViaDownload, sSoftlogicIsDamaged, sFirmwareIsDamaged,
    sPleaseRestoreParameters, sForAdditionalSafety, sDownloadingNotSuccessful, sCannotOpenDataFile;
inline QString sCannotEjectMechanismStuck, sCannotEjectRequestStatus;
inline QString sFileHasHeader, sClickOkToDownload, sVerifyFileSelection, sPowerCycleTheInstrument,
    sDownloadCompleted;

// Loads the texts above at the first operation that shows one.
void LoadLinkTexts();

// ---- Host identifier ----------------------------------------------------

// The identifier made from a GUID's first 32-bit field; "host" when no GUID
// could be made.
QString MakeHostId(std::optional<std::int32_t> guidFirstField);
// Makes HostId from a new GUID when it is empty, and sets FrameMarker.
void EnsureHostId();

// ---- Frames -------------------------------------------------------------

// The main window's serial port, which carries the link.
serial::CommControl& Port();

// Stamps LastCommandTime and writes one frame: command text, FrameMarker,
// frame type and payload, "FFFF)" and CR LF, with nothing in between.
void SendFrame(const QString& commandText, const QString& frameType, const QString& payload);
// Writes one frame without stamping LastCommandTime (identity, connect and
// goodbye frames do not count as commands).
void WriteFrameUnstamped(const QString& commandText, const QString& frameType,
                         const QString& payload);
void SendFrame(const HostCommand& command, const QString& payload);

// The receive buffer never grows beyond this many characters: frames for
// other hosts and noise are kept only until a flush, and a line that floods
// the program must not exhaust its memory. The oldest characters go first.
inline constexpr qsizetype ReceiveBufferLimit = 65536;

// Appends the characters waiting on the port to ReceiveBuffer; returns how
// many of the oldest buffered characters had to be dropped.
qsizetype ReadPortIntoBuffer();
// Removes characters from ReceiveBuffer. The receivers remember how far they
// have looked; this keeps their places right, so code that takes text out of
// the buffer goes through here.
void RemoveFromReceiveBuffer(qsizetype position, qsizetype count);

// The next complete frame addressed to this host: returns its two-character
// type and sets payload to the characters after the type up to and including
// ")". Frames for other hosts stay in the buffer; fragments are dropped.
// Returns an empty type when none arrived within maxWaitSeconds.
QString ReceiveFrame(QString& payload, double maxWaitSeconds = Bounds::Reply);
// The payload of the next Status report (B6) for this host whose tag is
// `tag`, up to and including ")". Other frames for this host stay; frames for
// other hosts and fragments are removed. Empty when the port is closed or
// nothing arrived within maxWaitSeconds.
QString ReceiveRequestReply(QChar tag, double maxWaitSeconds = Bounds::Reply);
// The next complete frame from any address, from the character after "("
// up to and including ")"; empty when none arrived within maxWaitSeconds.
QString ReceiveDownloadReply(double maxWaitSeconds = Bounds::Reply);

// ReceiveFrame that passes over the frame types listed (frames the request
// does not await but that may come at any time); the bound covers the whole
// wait.
QString ReceiveFrameSkipping(const QStringList& skippedTypes, QString& payload,
                             double maxWaitSeconds);

// Returns after the given clock seconds, processing GUI events meanwhile;
// zero or less returns at once.
void WaitSeconds(float seconds);
// Empties ReceiveBuffer and discards the characters waiting on the port.
void FlushInput();

// ---- Connection, identity and goodbye -----------------------------------

// What the connect operation returns.
namespace ConnectResult {
inline constexpr int Connected = 0;
// The instrument did not answer as required (the caller explains).
inline constexpr int NoAnswer = 2;
// The port or a per-instrument file was not opened, or an unexpected error
// occurred; a message has been shown.
inline constexpr int NotOpened = 3;
// The operator cancelled at the pump warning.
inline constexpr int Cancelled = 4;
} // namespace ConnectResult

// Opens the port when it is closed, identifies the instrument, connects,
// warns about pumps that are not initialized, offers newer softlogic and
// firmware files once per program run when asked to, opens the
// per-instrument files and starts the keep-alive. While a connection is open
// it only checks the instrument's identity again. Returns a ConnectResult.
int AssureConnectionToQuillon(bool bLookForNewerFirmwareOrSoftlogic);
// Identifies the instrument and connects to it when needed; True once a
// connected identity reply has been read into the link state. An instrument
// in its boot state is offered a repair download.
bool ConnectionIsOK();
// Says goodbye and forgets the connection; False, sending nothing, while a
// run is in progress.
bool Goodbye();
// Closes the per-instrument files (writing the pending step counts) and the
// port, stops the keep-alive and forgets the instrument's identity.
void ForgetConnection();
// The keep-alive's tick: while connected it sends "I'm still here." when no
// other frame went out since the previous tick, so that the instrument hears
// from the program at least every two intervals; a port that fails then is
// closed, the connection forgotten and the operator told. False when the
// link was not connected (the keep-alive stops).
bool KeepAlive();
// "abcd" as the text a.b.cd.
QString FormatVersion(const QString& fourCharacters);

// ---- Firmware and softlogic files ---------------------------------------

// The version in the header of a file in the program's Firmware folder;
// empty when the header names none or the file cannot be read (after a box).
QString VersionOf(const QString& fileName);
// Sends the Intel HEX file open for reading in `file` to the instrument; with
// confirmation the operator first sees its header. A link result; the file
// is closed in every case.
QString DownloadHexFile(TextFile& file, bool withConfirmation);
// The program folder's firmware files.
QString FirmwareFilePath(const QString& fileName);
// What a download asks of the measurement window, filled in at start-up:
// after a confirmed download's end its panel for pumps not known, and, once
// the operator has seen the file's header, the connection again (False when
// it could not be made). An empty call point does nothing; an empty
// connection is one not made.
struct DownloadSteps {
    std::function<void()> ShowPumpsUnknown;
    std::function<bool(bool bLookForNewerFirmwareOrSoftlogic)>
        ConnectToAlderaAndShowPumpMaintenance;
};
inline DownloadSteps MeasurementWindowSteps;
// True while DownloadHexFile runs: nothing may close the port meanwhile.
inline bool DownloadInProgress = false;
// How often the end record goes out before a download that the instrument
// does not complete is given up.
inline constexpr int EndRecordTries = 3;

// ---- Requests -----------------------------------------------------------

// The INSTRUMENT status digit of the reply to a status request (3 ready,
// 4 busy); 3 without sending anything when not connected; 0 when the reply
// is missing or unreadable.
int HowAreYou();
// Ejects the tray and waits while it moves.
QString EjectTray();
// Releases the motors and polls until they are released. A link result: the
// instrument-did-not-answer text (also logged) when a poll goes unanswered or
// the motors still move when the bound has passed.
QString ReleaseMotors();
// Reads instrument parameter `number`; value is set only on success.
QString ReadParameter(std::int16_t number, std::int32_t& value);
// Writes instrument parameter `number` and checks the echo (three sendings).
QString WriteParameter(std::int16_t number, std::int32_t value);
// Writes the serial number (parameter 9); sets SerialNumber on success.
QString WriteSerialNumber(const QString& serialNumber);
// Reads the instrument word at a five-digit hexadecimal address; word is
// four hexadecimal digits on success, empty on failure.
QString Peek(const QString& address, QString& word);
// Writes an instrument word and checks the echo (three attempts).
QString Poke(const QString& address, std::int16_t word);
// Tells the instrument to cancel the running recipe; awaits nothing.
void CancelRecipe();

// ---- The parameter exchange, shared with the command module -------------

enum class ParameterRequest { Read, Write };

// True when the last parameter request (a word or a record, read or write)
// got no reply within its bound: the instrument stopped answering, as
// opposed to refusing the request.
inline bool LastParameterRequestUnanswered = false;

// A parameter reply (C2): its payload as received, its data (without the
// trailer) and the failure text, empty when the echoed number and the status
// are right.
struct ParameterReply {
    QString payload;
    QString data;
    QString failure;
};

// Sends "Read Parameter:" or "Write Parameter:" with the number text and the
// values (eight digits a word), waits for the C2 reply passing over the
// frame types listed, and checks its echoed number and status.
ParameterReply ExchangeParameter(ParameterRequest request, const QString& numberText,
                                 const QString& values, const QStringList& skippedTypes);

// ---- Frame texts shared with the command module -------------------------

// The parameter number as two upper-case hexadecimal digits ("09", "3C").
QString ParameterNumberText(std::int16_t number);
// The 32-bit word as eight upper-case hexadecimal digits (two's complement).
QString WordText(std::int32_t word);
// The word of eight hexadecimal digits; nothing unless all eight are digits.
std::optional<std::int32_t> ParseWord(const QString& eightDigits);
// The value of one hexadecimal digit; nothing for anything else.
std::optional<int> HexDigit(QChar c);

// The serial number as the word of parameter 9: two hexadecimal digits per
// character, the fourth character first ("AB12" is 32314241).
QString SerialNumberWordText(const QString& serialNumber);

// "The luminometer did not answer <what> within <n> seconds."
QString NoAnswerText(const QString& what, double seconds);

// The payload of a reply without the instrument's four trailer characters
// and ")" (what the program reads of it).
QString ReplyData(const QString& payload);

} // namespace modQlon

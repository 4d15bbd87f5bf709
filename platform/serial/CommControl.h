#pragma once

// The serial communications control: the main window's comPort, the port
// dialog's comProbe and the read-head test's multimeter port. It keeps the
// control's properties and meanings: CommPort is a number 1-16, Settings a
// text such as "9600,n,8,1" or "2400,n,7,2", Output writes text, Input
// returns every waiting character, InBufferCount = 0 discards them. Text
// mode, polled: the control raises no receive events.
//
// Failures are raised as PortError with the control's error numbers; a port
// held by another control or program is ErrorNumber::PortAlreadyOpen (8005).

#include "serial/SerialLine.h"

#include <QObject>
#include <QString>
#include <memory>

namespace serial {

enum class InputMode { Text = 0 };

class CommControl : public QObject {
    Q_OBJECT
public:
    explicit CommControl(QObject* parent = nullptr);
    ~CommControl() override;

    // Port number 1-16; changing it while the port is open raises
    // PortAlreadyOpen, as the control did.
    int CommPort() const { return commPort_; }
    void SetCommPort(int commPort);

    // "baud,parity,data bits,stop bits"; a malformed text raises
    // InvalidPropertyValue. Applies at once to an open port.
    QString Settings() const { return settings_.Text(); }
    void SetSettings(const QString& settings);

    // Opening an open port raises PortAlreadyOpen; closing completes the
    // queued writes first.
    bool PortOpen() const { return line_ != nullptr; }
    void SetPortOpen(bool open);

    // Writes the text, one byte per character (Latin-1). PortNotOpen when
    // closed, LineFailed when the line broke.
    void Output(const QString& text);
    // The characters waiting (at most InputLen of them when it is not 0).
    QString Input();
    // Characters waiting; setting 0 discards them (other values are ignored,
    // as by the control). Both do nothing on a closed port.
    int InBufferCount();
    void SetInBufferCount(int count);
    // A poller's pause: returns as soon as a character is waiting, or after
    // at most the given real time in milliseconds (at once when the port is
    // closed); on the GUI thread, events that come meanwhile are processed.
    // Raises nothing: a failed line reports at the next Input.
    void WaitForInput(int milliseconds);

    // Flow control (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both) and the DTR and
    // RTS lines; once set, they apply at once to an open port and at every
    // opening (until then the line keeps its own). A value outside 0-3
    // raises InvalidPropertyValue.
    int Handshaking() const { return static_cast<int>(modem_.handshaking); }
    void SetHandshaking(int handshaking);
    bool DTREnable() const { return modem_.dtrEnable; }
    void SetDTREnable(bool enable);
    bool RTSEnable() const { return modem_.rtsEnable; }
    void SetRTSEnable(bool enable);

    int InputLen() const { return inputLen_; }
    void SetInputLen(int length);
    serial::InputMode InputMode() const { return InputMode::Text; }
    void SetInputMode(serial::InputMode) {}
    // Kept for the callers that set it; the control is always polled.
    int RThreshold() const { return rThreshold_; }
    void SetRThreshold(int threshold) { rThreshold_ = threshold; }

private:
    Line& openLine();
    void applyModemControl();

    int commPort_ = 1;
    LineSettings settings_;
    ModemControl modem_;
    bool modemSet_ = false;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    std::unique_ptr<Line> line_;
};

} // namespace serial

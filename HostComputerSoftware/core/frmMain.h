#pragma once

// The main window: the frame around the program's windows. It carries the
// instrument's serial port, comPort, and the keep-alive timer.

#include "serial/CommControl.h"

#include <QMainWindow>
#include <QTimer>

class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The instrument's serial port; the link carries all framed traffic on it.
    serial::CommControl comPort;
    // Keep-alive: 14000 ms of clock time, enabled while connected.
    QTimer tmrConnectionWithQuillon;

    static constexpr int KeepAliveIntervalMs = 14000;
};

// The program's one main window. The window that is alive is the one; when
// none has been made yet, the first call makes it.
frmMain& MainWindow();

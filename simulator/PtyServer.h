#pragma once

// A simulated device (the luminometer or the bench multimeter) on a
// pseudo-terminal: the program opens the device path as its serial port
// while the device answers on a thread of its own, so it keeps answering
// while the program's GUI thread sits in its wait loops.
//
//   sim::Simulator simulator;              // fast timing
//   sim::PtyServer line(simulator);        // serving from here on
//   port.setPortName(QString::fromStdString(line.devicePath()));

#include "simulator/Peer.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class PtyServer {
public:
    // Opens a pseudo-terminal in raw mode and starts serving it; throws
    // std::runtime_error when the system gives none.
    explicit PtyServer(Peer& peer);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // The device the program opens ("/dev/pts/7").
    std::string devicePath() const;
    // Makes a symbolic link at this path to the device (replacing an older
    // link there, never a file); it follows reopen() and goes with the server.
    void linkAs(const std::string& path);
    // Closes the line at once, as an unplugged cable or a dead instrument
    // would: the program's port reports an error from then on.
    void hangUp();
    // A fresh line after a hang-up; the device path changes, a link follows.
    void reopen();
    bool lineOpen() const { return lineOpen_; }

private:
    void open();
    void start();
    void stop();
    void serve();
    void closeLine();
    void updateLink();
    void makeLink(const std::string& link);
    void removeLink();

    Peer& simulator_;
    mutable std::mutex mutex_;
    std::string devicePath_;
    std::string linkPath_;
    int master_ = -1;
    int slaveHolder_ = -1; // keeps the line up between the program's opens
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lineOpen_{false};
    std::thread thread_;
};

} // namespace sim

#pragma once

// Small helpers of the simulator's tests: host frames as the program writes
// them, and the identity reply read as the program reads it.

#include "simulator/InProcessLink.h"
#include "simulator/Simulator.h"

#include <string>

namespace simtest {

// The host's address in these tests (host id "oHIc").
inline constexpr char Host = 'c';
inline const std::string HostId = "oHIc";

inline std::string Frame(std::string_view command, std::string_view type, std::string_view payload,
                         char address = Host) {
    return sim::HostFrameText(command, address, type, payload);
}

inline const std::string WhoAreYou = "Who are you?(@A1FFFF)\r\n";
inline std::string ConnectToMe(char address = Host, std::string hostId = HostId) {
    return Frame("Connect to me!", "A3", "1000" + hostId + "67A1B2C3", address);
}

// Writes, lets every queued reply go out, returns what came back.
inline std::string Exchange(sim::InProcessLink& link, const std::string& frames) {
    link.write(frames);
    return link.readAll();
}

// A connected session with host "c", logs cleared.
inline void Connect(sim::Simulator& simulator, sim::InProcessLink& link) {
    Exchange(link, WhoAreYou);
    Exchange(link, ConnectToMe());
    simulator.clearLogs();
}

// The identity reply as the program reads it: positions counted from "(",
// n the position of ")".
struct IdentityAsRead {
    bool usable = false;
    char address = 0;
    std::string model, boot, firmware, softlogic;
    char boardRevision = 0;
    std::string serialNumber;
    char state = 0;
    std::string pumpStatus; // long replies only
    std::string pumpsInitialized;
};

inline std::string FormatVersion(const std::string& v) {
    return std::string{v[0], '.', v[1], '.'} + v.substr(2, 2);
}

inline IdentityAsRead ReadIdentity(const std::string& reply) {
    IdentityAsRead r;
    const std::size_t p = reply.find('(');
    const std::size_t pos = reply.find(')', p);
    if (p == std::string::npos || pos == std::string::npos || pos - p < 30 ||
        reply.substr(p + 2, 2) != "A2")
        return r;
    const std::string f = reply.substr(p, pos - p + 1);
    const std::size_t n = pos - p;
    r.usable = true;
    r.address = f[1];
    r.model = f.substr(4, 4);
    r.boot = FormatVersion(f.substr(8, 4));
    r.firmware = FormatVersion(f.substr(12, 4));
    r.softlogic = FormatVersion(f.substr(16, 4));
    r.boardRevision = f[20];
    r.serialNumber = static_cast<unsigned char>(f[21]) < 32 ? std::string() : f.substr(21, 4);
    r.state = f[25];
    if (n >= 32) {
        r.pumpStatus = f.substr(n - 7, 3);
        int count = 0;
        for (char c : r.pumpStatus)
            count += c != 'X';
        r.pumpsInitialized = std::to_string(count);
    } else {
        r.pumpsInitialized = std::string(1, f[n - 5]);
    }
    return r;
}

} // namespace simtest

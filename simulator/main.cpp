// corvida-simulator: the simulated luminometer on a pseudo-terminal, for a
// person who wants to run the program without an instrument. Prints the
// device path, then serves until interrupted.

#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view Usage = R"(usage: corvida-simulator [options]

Serves a simulated luminometer on a pseudo-terminal and prints its device
path; point the program's serial port at it. Runs until interrupted.

  --link PATH           also make a symbolic link PATH to the device
  --parameters FILE     keep the instrument parameters in FILE (made when missing)
  --time-scale X        scale the instrument's delays (1 its own pace, 0 at once)
  --serial XXXX         serial number (instrument parameter 9)
  --boot-version VVVV   version fields of the identity reply, four characters
  --firmware VVVV       each (0302 is shown as 0.3.02)
  --softlogic VVVV
  --pumps LLL           pump letters: X none, N not initialized, Y initialized
  --pump-count          report the pump count instead of the letters (older firmware)
  --boot-state          start in boot state (firmware not running)
  --damaged-firmware    start with damaged firmware (boot state, "%%")
  --damaged-softlogic   start with damaged softlogic (boot state, "**")
  --lid-open            start with the lid open
  --erased N[,N...]     record parameters (20-60) erased: refused until written
  --trace               print every frame received and sent
  --help                this text
)";

[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "corvida-simulator: " << message << "\n\n" << Usage;
    std::exit(2);
}

} // namespace

int main(int argc, char* argv[]) {
    std::string link;
    std::string parameterFile;
    double scale = 1.0;
    bool trace = false;
    std::string serial;
    std::vector<int> erased;
    std::vector<std::function<void(sim::Instrument&)>> changes;

    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(std::string(option) + " needs a value");
            return argv[++i];
        };
        const auto version = [&]() {
            std::string v = value();
            if (v.size() != 4)
                Fail(std::string(option) + " takes four characters");
            return v;
        };
        if (option == "--help") {
            std::cout << Usage;
            return 0;
        } else if (option == "--link") {
            link = value();
        } else if (option == "--parameters") {
            parameterFile = value();
        } else if (option == "--time-scale") {
            try {
                scale = std::stod(value());
            } catch (const std::exception&) {
                Fail("--time-scale takes a number");
            }
            if (scale < 0)
                Fail("--time-scale cannot be negative");
        } else if (option == "--serial") {
            serial = value();
        } else if (option == "--boot-version") {
            changes.push_back([v = version()](sim::Instrument& i) { i.bootVersion = v; });
        } else if (option == "--firmware") {
            changes.push_back([v = version()](sim::Instrument& i) { i.firmwareVersion = v; });
        } else if (option == "--softlogic") {
            changes.push_back([v = version()](sim::Instrument& i) { i.softlogicVersion = v; });
        } else if (option == "--pumps") {
            std::string letters = value();
            if (letters.size() != 3 || letters.find_first_not_of("XNY") != std::string::npos)
                Fail("--pumps takes three of the letters X, N, Y");
            changes.push_back([letters](sim::Instrument& i) { i.pumpLetters = letters; });
        } else if (option == "--pump-count") {
            changes.push_back([](sim::Instrument& i) { i.pumpField = sim::PumpField::Count; });
        } else if (option == "--boot-state") {
            changes.push_back([](sim::Instrument& i) { i.bootState = true; });
        } else if (option == "--damaged-firmware") {
            changes.push_back([](sim::Instrument& i) { i.firmwareDamaged = true; });
        } else if (option == "--damaged-softlogic") {
            changes.push_back([](sim::Instrument& i) { i.softlogicDamaged = true; });
        } else if (option == "--lid-open") {
            changes.push_back([](sim::Instrument& i) { i.lidClosed = false; });
        } else if (option == "--erased") {
            const std::string list = value();
            std::size_t start = 0;
            while (start <= list.size()) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                const std::string item = list.substr(start, comma - start);
                int number = -1;
                if (!item.empty() && item.find_first_not_of("0123456789") == std::string::npos &&
                    item.size() <= 2)
                    number = std::stoi(item);
                if (number < sim::FirstRecordParameter || number > sim::LastParameter)
                    Fail("--erased takes record parameter numbers 20 to 60, separated by commas");
                erased.push_back(number);
                start = comma + 1;
            }
        } else if (option == "--trace") {
            trace = true;
        } else {
            Fail("unknown option " + std::string(option));
        }
    }

    // The serving thread must not take the signals that end the program.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        sim::Timing timing = sim::Timing::Realistic();
        timing.scale = scale;
        sim::Simulator simulator(timing, parameterFile);
        for (const auto& change : changes)
            simulator.update(change);
        if (!serial.empty())
            simulator.setParameter(sim::SerialNumberParameter, sim::TextWord(serial));
        for (const int number : erased)
            simulator.eraseRecord(number);
        std::mutex output;
        if (trace)
            simulator.setTrace([&output](const std::string& line) {
                std::lock_guard lock(output);
                std::cerr << line << '\n';
            });

        sim::PtyServer server(simulator);
        if (!link.empty())
            server.linkAs(link);
        std::cout << server.devicePath() << std::endl;
        if (!link.empty())
            std::cerr << "linked as " << link << '\n';

        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& error) {
        std::cerr << "corvida-simulator: " << error.what() << '\n';
        return 1;
    }
    return 0;
}

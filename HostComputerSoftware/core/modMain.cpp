#include "core/modMain.h"

#include "core/modExcel.h"
#include "excel/Application.h"

#include <cstdlib>

namespace modMain {
namespace {
std::function<void()>& endHandler() {
    static std::function<void()> handler;
    return handler;
}
} // namespace

void EndAtOnce() {
    if (endHandler()) {
        endHandler()();
        return;
    }
    // Ending the office process directly: a quit would ask about the
    // program's own workbooks, and nothing of this session is to be kept.
    delete modExcel::ExcelApp;
    modExcel::ExcelApp = nullptr;
    std::exit(EXIT_FAILURE);
}

void SetEndAtOnceHandler(std::function<void()> handler) { endHandler() = std::move(handler); }

} // namespace modMain

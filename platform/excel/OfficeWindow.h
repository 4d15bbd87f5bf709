#pragma once

#include "excel/Workbook.h"

#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>

namespace excel {

// Commands given in a workbook's office window, as the operator gives them
// with the office's menus and the window's close button: ".uno:CloseWin",
// ".uno:Save", ".uno:SaveAs" (with "URL" and "FilterName" arguments no
// dialog opens), ".uno:Quit". The command runs on a thread of its own, as the
// operator's command reaches the program from the office; the calling (GUI)
// thread keeps processing its events until the office has carried the
// command out, at most `bound`. Returns false when the bound ran out.
// Tests act as the operator with it.
// `whileWaiting`, when given, runs on the calling thread between rounds of
// event processing (tests keep the GUI thread busy with office calls in it).
bool SendWindowCommand(const Workbook& workbook, const QString& command,
                       const QVariantMap& arguments = {},
                       std::chrono::milliseconds bound = std::chrono::seconds(30),
                       const std::function<void()>& whileWaiting = {});

} // namespace excel

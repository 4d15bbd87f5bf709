#pragma once

// The program's version: major, minor and revision numbers, as the main
// window's caption, the About box, the event log and the instrument's connect
// request show them.

#include <QString>

struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;

    // "1.9.3": decimal, no leading zeros.
    QString text() const {
        return QString::number(major) + QLatin1Char('.') + QString::number(minor) +
               QLatin1Char('.') + QString::number(revision);
    }
};

// The version this program was built as.
ProgramVersion CurrentProgramVersion();

// The final test's power cycles: after the first the dark and step-count
// test, after the second the axis calibration, the optics centring and the
// Beacon measurements, each through its service tool, and the checks of the
// logs and workbook they leave.
//
// What a tool leaves is read only when this test's showing of the tool wrote
// it: a test log from an earlier test of the instrument, or an optics
// workbook of an earlier centring, would pass results off as this unit's.

#include "core/modExcel.h"
#include "core/modShell.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Workbook.h"
#include "link/modQlon.h"
#include "manufacturing/frmTestFullSystem.h"
#include "runtime/Basic.h"
#include "serial/SerialLine.h"
#include "service/frmCalibrateXYPosition.h"
#include "service/frmCenterOpticsOverWell.h"
#include "service/frmDarknessAndAxisSteps.h"
#include "service/frmPulsePairResolution.h"
#include "service/frmStitchingRatio.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <span>

namespace {

const QString sAbandonedTitle = QStringLiteral("Further testing abandoned");
// RunServiceTool, OpenToolLog and the deletion of the log must all be given this same name: it
// selects the log file and is also the key of the time remembered in toolLogBefore_.
const QString sDarkTest = QStringLiteral("DarknessAndAxisSteps");
const QString sOpticsWorkbook = QStringLiteral("CenterOpticsOverWell.xls");
const QString sOpticsFailed = QStringLiteral("Optical axis calibration failed or was cancelled.");

// One section of a tool's log (currents or counts): copied up to its
// heading, then up to its values line (and, in the dark log, one line more),
// whose values are checked against the limit.
} // namespace

// CopyAndCheckToolLog works through these rows in array order while reading the log once from top
// to bottom, so the rows of a table must stand in the order in which the sections appear in the
// log.
struct frmTestFullSystem::ToolLogSection {
    const char* heading;
    Qt::CaseSensitivity headingCase;
    const char* valuesLine;
    // True when one more line of the table follows the values. It is copied before the result is
    // logged, so the marks or the verdict come below it.
    bool lineAfterValues;
    double limit;
    bool absolute;
    // Single precision rounds the value before comparing: 12.0000001 becomes 12 and passes a limit
    // of 12, while in double precision 80.0000001 fails a limit of 80.
    bool doublePrecision;
    const char* separator;
    // Logged when every value of the section is within the limit; otherwise the line of "Bad"
    // marks is logged in its place.
    const char* verdict;
};

namespace {

using LogSection = frmTestFullSystem::ToolLogSection;

// The dark log: current means by their size, count means in double precision.
const LogSection DarkSections[] = {
    {"Currents,", Qt::CaseInsensitive, "Means:", true, 12, true, false, "\t",
     "Dark current mean values are within specification of: absolute value <= 12"},
    {"Counts,", Qt::CaseSensitive, "Means:", true, 80, false, true, "\t",
     "Dark counts mean values are within specification of: <= 80"},
};

// The Beacon logs: the coefficients of variation of currents and counts.
const LogSection BeaconSections[] = {
    {"Currents,", Qt::CaseInsensitive, "%Cvs:", false, 1.5, false, false, "\t",
     "Beacon current %Cvs are within specification of: <= 1.5"},
    {"Counts,", Qt::CaseSensitive, "%Cvs:", false, 0.5, false, false, "\t\t",
     "Beacon counts %Cvs are within specification of: <= 0.5"},
};

// A field that Val would read as a number rather than as the 0 of a text
// that begins with none ("n/a", "NaN", "").
bool BeginsWithNumber(const QString& field) {
    // An optional sign, with blanks allowed around it, must be followed by a digit or by a point
    // and a digit: "-.5" and "+ 3" match, "-" and "." do not. What follows the number is not
    // looked at.
    static const QRegularExpression number(QStringLiteral("^[ \\t]*[+-]?[ \\t]*(\\d|\\.\\d)"));
    return number.match(field).hasMatch();
}

QString LinkFailure(const serial::PortError& error) {
    return error.Description();
}

} // namespace

namespace {

frmTestFullSystem::ServiceTools RealServiceTools() {
    // The entries are assigned by position, so their order must follow the members of
    // ServiceTools; all have the same type, and the compiler would not notice two that were
    // swapped.
    return {&frmDarknessAndAxisSteps::Showform, &frmCalibrateXYPosition::Showform,
            &frmCenterOpticsOverWell::Showform, &frmPulsePairResolution::Showform,
            &frmStitchingRatio::Showform};
}

} // namespace

frmTestFullSystem::ServiceTools& frmTestFullSystem::Tools() {
    // Built at the first call and handed out by reference, so a replaced entry stays in force for
    // later calls until RestoreServiceTools overwrites the whole set.
    static ServiceTools tools = RealServiceTools();
    return tools;
}

void frmTestFullSystem::RestoreServiceTools() {
    Tools() = RealServiceTools();
}

void frmTestFullSystem::ConnectCalibrationSteps() {
    connect(Button(QStringLiteral("cmdFirstPowerCycling")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdFirstPowerCycling_Click);
    connect(Button(QStringLiteral("cmdPowerCycleTheInstrument")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdPowerCycleTheInstrument_Click);
}

// ---------------------------------------------------------------- tab fields

QString frmTestFullSystem::NextTabField(const QString& line, int& position) {
    const int length = static_cast<int>(line.size());
    const QChar tab = QLatin1Char('\t');
    // A position of 0, left by an earlier call that ran out of tabs, also ends up here, so calling
    // again after the end keeps returning an empty field.
    if (position < 1 || position > length) {
        position = 0;
        return {};
    }
    // A position inside a field skips the rest of that field: with "ab", tab, "cd", tab and
    // position 1, the result is "cd". Callers therefore start on a tab if they want the field that
    // follows it.
    if (line[position - 1] != tab) {
        const int next = static_cast<int>(line.indexOf(tab, position - 1));
        if (next < 0) {
            position = 0;
            return {};
        }
        position = next + 1;
    }
    // A run of tabs counts as one separator, so empty columns are passed over and never returned
    // as fields.
    while (position < length && line[position - 1] == tab)
        ++position;
    if (position >= length)
        return {};
    const int end = static_cast<int>(line.indexOf(tab, position - 1));
    if (end < 0) {
        const QString field = line.mid(position - 1);
        position = 0;
        return field;
    }
    const QString field = line.mid(position - 1, end - (position - 1));
    // The index counts from 0 and the position from 1, so this is the tab itself, where the next
    // call can start without losing a field.
    position = end + 1;
    return field;
}

bool frmTestFullSystem::ValuesWithinLimit(const QString& line, double limit, bool absolute,
                                          bool doublePrecision, const QString& separator,
                                          QString& marks) {
    // The two tabs stand in for the label and its tabs, so that the marks line up with the
    // columns. For currents with limit 12, the values 3, -15 and 4 give nothing, "Bad" and
    // nothing, each followed by the separator.
    marks = QStringLiteral("\t\t");
    // The added tab closes the last field. NextTabField returns nothing once it reaches the last
    // character, so a last value of one digit would otherwise go unchecked.
    const QString fields = line + QLatin1Char('\t');
    bool within = true;
    int values = 0;
    // Character 7 is a tab for both labels: the first tab after the six characters of "Means:",
    // the second after the five of "%Cvs:". If it fell inside a value, NextTabField would skip
    // that value.
    int position = 7;
    for (;;) {
        const QString field = NextTabField(fields, position);
        if (field.isEmpty())
            break;
        ++values;
        bool bad = !BeginsWithNumber(field);
        if (!bad) {
            double value = basic::Val(field);
            // With the absolute value, a dark current of -15 counts as 15 and exceeds the limit of
            // 12.
            if (absolute)
                value = std::abs(value);
            // A value equal to the limit passes. The limit is converted to single precision too,
            // so that both sides of that comparison are rounded alike.
            bad = doublePrecision ? value > limit : basic::CSng(value) > static_cast<float>(limit);
        }
        marks += (bad ? QStringLiteral("Bad") : QString()) + separator;
        within = within && !bad;
    }
    // A values line that holds none is no measurement that passed.
    if (values == 0) {
        marks += QStringLiteral("Bad") + separator;
        within = false;
    }
    return within;
}

// ---------------------------------------------------------------- shared pieces

bool frmTestFullSystem::ReconnectAfterPowerCycle() {
    // False has two meanings that callers treat alike: the window has ended through Exit, or the
    // connection failed and the step stays in place, so that its button can be pressed again after
    // the message.
    bool connected = false;
    if (!ConnectWhileHidden(connected))
        return false;
    if (connected)
        return true;
    // Not a failure of the unit: the operator switches it off and on again.
    ui::MsgBox(QStringLiteral("Please re-toggle the power switch."), ui::vbOKOnly,
               QStringLiteral("ERROR: Cannot reconnect with Aldera"));
    return false;
}

bool frmTestFullSystem::RunServiceTool(const std::function<void()>& tool, const QString& testName) {
    // An empty name is passed for tools whose result is not read from a test log; no time is
    // remembered for them.
    if (!testName.isEmpty()) {
        QString path;
        QDateTime written;
        if (modShell::TestLogPath(modQlon::SerialNumber, testName, path)) {
            const QFileInfo log(path);
            if (log.exists())
                written = log.lastModified();
        }
        // Stored even when there was no log, as an invalid time, so that a value from an earlier
        // showing of the same tool is replaced. OpenToolLog then accepts whatever log exists.
        toolLogBefore_[testName] = written;
    }
    // While the count is above zero, Exit only records the request, so the window is not ended
    // underneath the open tool.
    ++busy_;
    try {
        if (tool)
            tool();
    } catch (...) {
        // A tool ended by an error it did not handle has left no result; the
        // checks that follow find none and fail the test.
    }
    --busy_;
    // The count has to be lowered before this call, or Exit would again only record the request.
    // Callers return at once on false.
    if (exitRequested_) {
        Exit();
        return false;
    }
    return true;
}

bool frmTestFullSystem::OpenToolLog(const QString& testName, TextFile& file) {
    QString path;
    if (!modShell::TestLogPath(modQlon::SerialNumber, testName, path))
        return false;
    const QFileInfo log(path);
    if (!log.exists())
        return false;
    // Compares with the time RunServiceTool took just before showing the tool. An equal time means
    // the tool did not write the file, so the log is refused just like a missing one.
    const auto before = toolLogBefore_.find(testName);
    if (before != toolLogBefore_.end() && before->second.isValid() &&
        log.lastModified() <= before->second)
        return false;
    return modShell::ReadingLogFromThisTest(modQlon::SerialNumber, testName, file);
}

frmTestFullSystem::Copied frmTestFullSystem::CopyToolLogLine(TextFile& file, QString* line) {
    QString text;
    // Ended means the tool's log has no more lines, and the caller decides whether that is a
    // failure. Stopped means the final-test log could not be written: LogLine has then ended the
    // test, so the caller must return without failing the step again.
    if (!file.readLine(text))
        return Copied::Ended;
    if (!LogLine(text))
        return Copied::Stopped;
    if (line)
        *line = text;
    return Copied::Found;
}

frmTestFullSystem::Copied frmTestFullSystem::CopyToolLogUpTo(TextFile& file, const QString& marker,
                                                             Qt::CaseSensitivity cs,
                                                             QString* found) {
    for (;;) {
        QString line;
        const Copied copied = CopyToolLogLine(file, &line);
        if (copied != Copied::Found)
            return copied;
        // The marker may stand anywhere in the line. The matching line has already been copied,
        // and the next read continues after it, so text before the marker cannot be searched
        // again.
        if (line.contains(marker, cs)) {
            if (found)
                *found = line;
            return Copied::Found;
        }
    }
}

bool frmTestFullSystem::ReconnectForTools(int step) {
    // The order matters: a click for another step, or one arriving while a handler is waiting, is
    // turned away before any attempt to connect.
    if (CurrentStep != step || busy_ > 0 || !ReconnectAfterPowerCycle())
        return false;
    // No step is shown while the tools run; the next step waits hidden in
    // this place.
    StepFrames.setCurrentIndex(step);
    // Frames counts from 0 and steps from 1, so index 10 during step 10 is the frame of step 11.
    // ShowStepAfterTools makes that same frame visible again.
    Frames[static_cast<std::size_t>(step)]->setVisible(false);
    return true;
}

void frmTestFullSystem::ShowStepAfterTools(int step) {
    Frames[static_cast<std::size_t>(step - 1)]->setVisible(true);
    ShowStep(step);
}

bool frmTestFullSystem::CopyAndCheckToolLog(TextFile& log, std::span<const ToolLogSection> sections,
                                            const QString& unfinished, bool& bad) {
    for (const ToolLogSection& section : sections) {
        QString values;
        Copied copied = CopyToolLogUpTo(log, QString::fromLatin1(section.heading),
                                        section.headingCase, nullptr);
        if (copied == Copied::Found)
            copied = CopyToolLogUpTo(log, QString::fromLatin1(section.valuesLine),
                                     Qt::CaseSensitive, &values);
        // The line after the dark means belongs to the table; a log that
        // stops there still carries its means.
        if (copied == Copied::Found && section.lineAfterValues &&
            CopyToolLogLine(log, nullptr) == Copied::Stopped)
            copied = Copied::Stopped;
        // The test has already ended in LogLine, so nothing more is logged or failed here.
        if (copied == Copied::Stopped)
            return false;
        if (copied == Copied::Ended) {
            // The log is closed before the step fails. Callers need only return on false, because
            // the failure has been recorded here.
            log.close();
            FailStep({}, {}, unfinished);
            return false;
        }
        QString marks;
        const bool within =
            ValuesWithinLimit(values, section.limit, section.absolute, section.doublePrecision,
                              QString::fromLatin1(section.separator), marks);
        // Collected over the sections without stopping, so the final-test log receives the
        // complete tool log even when an early section is out of its limit. The caller acts on it
        // after the copy.
        bad = bad || !within;
        if (!LogLine(within ? QString::fromLatin1(section.verdict) : marks))
            return false;
    }
    // Copies what follows the last checked section; here the end of the log is the normal way out.
    for (;;) {
        const Copied copied = CopyToolLogLine(log, nullptr);
        if (copied == Copied::Stopped)
            return false;
        if (copied == Copied::Ended)
            break;
    }
    log.close();
    return true;
}

// ---------------------------------------------------------------- step 10

void frmTestFullSystem::cmdFirstPowerCycling_Click() {
    if (!ReconnectForTools(10))
        return;

    if (!RunServiceTool(Tools().DarknessAndAxisSteps, sDarkTest))
        return;

    TextFile dark;
    if (!OpenToolLog(sDarkTest, dark)) {
        FailStep({}, {},
                 QStringLiteral(
                     "Further testing abandoned, because logfile from test cannot be retrieved."));
        return;
    }
    if (!LogLine(QStringLiteral(" ")))
        return;
    bool bad = false;
    if (!CopyAndCheckToolLog(
            dark, DarkSections,
            QStringLiteral("Further testing abandoned, because dark measurement testing did not "
                           "finish."),
            bad))
        return;

    // Deleted before the values are judged, so an out-of-limit log is removed as well; its lines
    // are already in the final-test log. CopyAndCheckToolLog has closed the file by now.
    if (!modShell::DeletingLogFromThisTest(modQlon::SerialNumber, sDarkTest)) {
        FailStep({}, {},
                 QStringLiteral(
                     "Further testing abandoned, because logfile from test cannot be deleted."));
        return;
    }
    if (bad) {
        const QString text = QStringLiteral("Dark measurements are out of specification");
        FailStep(text, sAbandonedTitle, text);
        return;
    }
    // The link must be ended properly before the next step asks for the power to be switched. A
    // refused goodbye and a broken line are treated alike.
    bool disconnected = false;
    try {
        disconnected = modQlon::Goodbye();
    } catch (const serial::PortError&) {
        disconnected = false;
    }
    if (!disconnected) {
        FailStep({}, {},
                 QStringLiteral("Failed attempt to disconnect Aldera before power-cycling."));
        return;
    }
    ShowStepAfterTools(11);
}

// ---------------------------------------------------------------- the Beacon logs

bool frmTestFullSystem::CheckBeaconLog(const QString& testName) {
    TextFile beacon;
    // Depends on RunServiceTool having just been called with the same name, since that call stored
    // the time against which the log's age is judged.
    if (!OpenToolLog(testName, beacon)) {
        FailStep(
            {}, {},
            QStringLiteral("Further testing abandoned, because Beacon measurements file cannot be "
                           "found."));
        return false;
    }
    if (!LogLine(QStringLiteral(" ")))
        return false;
    bool bad = false;
    if (!CopyAndCheckToolLog(
            beacon, BeaconSections,
            QStringLiteral("Further testing abandoned, because Beacon measurement did not finish."),
            bad))
        return false;

    if (!modShell::DeletingLogFromThisTest(modQlon::SerialNumber, testName)) {
        FailStep({}, {},
                 QStringLiteral("Further testing abandoned, because Beacon measurements file "
                                "cannot be deleted."));
        return false;
    }
    if (bad) {
        const QString text = QStringLiteral("Beacon measurements are out of specification");
        FailStep(text, sAbandonedTitle, text);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- step 11

void frmTestFullSystem::AxisCalibrationError(const QString& error) {
    FailStep({}, {},
             QStringLiteral("While attempting axis calibrations, got the unrecoverable error: ") +
                 error);
}

// Reads both offsets again after the calibration; false (the step has
// failed) when one cannot be read.
bool frmTestFullSystem::CheckAxisOffsets(std::int32_t& head, std::int32_t& tray) {
    QString failure;
    // A failure arrives either as a returned text or as a thrown PortError; both end in one
    // string. The tray is not read once the head has failed.
    try {
        failure = modQlon::ReadParameter(14, head);
        if (failure.isEmpty())
            failure = modQlon::ReadParameter(15, tray);
    } catch (const serial::PortError& error) {
        failure = LinkFailure(error);
    }
    if (failure.isEmpty())
        return true;
    AxisCalibrationError(failure);
    return false;
}

// The recommended offsets of the optics workbook this centring wrote; false
// (the step has failed) when there is none or it cannot be read.
bool frmTestFullSystem::ReadRecommendedOffsets(std::int32_t& head, std::int32_t& tray) {
    // Zero stands for "no recommendation" throughout this method, and the caller's earlier offsets
    // are overwritten even when it fails.
    head = 0;
    tray = 0;
    const QString serial = modShell::SerialForFileName(modQlon::SerialNumber);
    const QDir results(ResultsFolder);
    const auto copy = [&](int k) {
        return results.filePath(serial + QLatin1Char('_') + QString::number(k) + sOpticsWorkbook);
    };
    // The centring adds the copy after the consecutive ones it finds.
    int found = 0;
    // With copies 1 and 2 present the count stops at 2, and copy 3 is the one expected from this
    // centring. The bound keeps the search finite.
    while (found < 32767 && QFileInfo::exists(copy(found + 1)))
        ++found;
    // Must be worked out before the tool runs; afterwards the new copy would be counted among the
    // old ones and the name would point one too far.
    const QString ours = copy(found + 1);

    if (!RunServiceTool(Tools().CenterOpticsOverWell, {}))
        return false;
    // A centring that was cancelled or failed leaves no file under the expected name, which is how
    // it is recognised here.
    if (!QFileInfo::exists(ours)) {
        FailStep(sOpticsFailed, sAbandonedTitle, sOpticsFailed);
        return false;
    }
    excel::Workbook book;
    try {
        book = modExcel::OpenWorkbook(ours, modExcel::OpenPlain, QString(), false);
    } catch (...) {
        book = excel::Workbook();
    }
    if (book.IsNothing()) {
        const QString text =
            QStringLiteral("Log workbook from optical axis calibration cannot be found.");
        FailStep(text, sAbandonedTitle, text);
        return false;
    }
    const auto offset = [&book](const char* name) -> std::int32_t {
        try {
            bool number = false;
            const double value = book.Names()
                                     .Item(QString::fromLatin1(name))
                                     .RefersToRange()
                                     .Value()
                                     .toDouble(&number);
            return number ? basic::CLng(value) : 0;
        } catch (...) {
            // Missing, unreadable or out of range: no recommendation.
            return 0;
        }
    };
    head = offset("RecommendedHeadAxisCalibration");
    tray = offset("RecommendedTrayAxisCalibration");
    try {
        // Closed without saving, and before the offsets are judged, so the failure path below does
        // not leave the workbook open.
        book.Close(false);
    } catch (...) {
        // The values are read; the workbook goes with the office.
    }
    // One missing recommendation is enough to fail, so a head offset is never written without its
    // tray counterpart.
    if (head == 0 || tray == 0) {
        FailStep(sOpticsFailed, sAbandonedTitle, sOpticsFailed);
        return false;
    }
    return true;
}

void frmTestFullSystem::cmdPowerCycleTheInstrument_Click() {
    if (!ReconnectForTools(11))
        return;
    if (!LogLine(QStringLiteral(" ")))
        return;

    // An offset that cannot be read counts as out of bounds and is preset.
    std::int32_t head = -1;
    std::int32_t tray = -1;
    try {
        // Minus 1 lies below both accepted ranges, which start at 355 and 867, so a failed read
        // leads to the preset in the loop below. A thrown error discards both values, even a head
        // offset already read.
        if (!modQlon::ReadParameter(14, head).isEmpty())
            head = -1;
        if (!modQlon::ReadParameter(15, tray).isEmpty())
            tray = -1;
    } catch (const serial::PortError&) {
        head = tray = -1;
    }
    const auto headInBounds = [](std::int32_t value) {
        return value >= HeadOffsetLow && value <= HeadOffsetHigh;
    };
    const auto trayInBounds = [](std::int32_t value) {
        return value >= TrayOffsetLow && value <= TrayOffsetHigh;
    };
    // Each round presets what is out of bounds, runs the calibration and reads both offsets back.
    // A head of 460 is above 455 and is set to 405, while a tray of 900 lies within 867 to 967 and
    // is left as it is.
    for (;;) {
        QString failure;
        try {
            if (!headInBounds(head))
                failure = modQlon::WriteParameter(14, HeadOffsetPreset);
            if (failure.isEmpty() && !trayInBounds(tray))
                failure = modQlon::WriteParameter(15, TrayOffsetPreset);
        } catch (const serial::PortError& error) {
            failure = LinkFailure(error);
        }
        if (!failure.isEmpty()) {
            AxisCalibrationError(failure);
            return;
        }
        if (!RunServiceTool(Tools().CalibrateXYPosition, {}))
            return;
        // Replaces both values with what the instrument now holds; the bounds test, the next
        // round's presets and the log lines all use these.
        if (!CheckAxisOffsets(head, tray))
            return;
        if (headInBounds(head) && trayInBounds(tray))
            break;
        if (ui::MsgBox(QStringLiteral("Head and/or tray offsets are out of bounds.  Verify that "
                                      "you are calibrating position F6."),
                       ui::vbRetryCancel | ui::vbExclamation,
                       QStringLiteral("ERROR: click CANCEL to abandon this test")) == ui::vbRetry)
            continue;
        // The chain stops at the first line that cannot be written, because LogLine has then ended
        // the test itself; TestFailed is reached only with all three lines in the log. The numbers
        // are in hexadecimal, so the head bounds 355 and 455 stand there as 163 and 1C7.
        if (LogLine(QStringLiteral("After axis calibration, head or tray offset was out of "
                                   "bounds.")) &&
            LogLine(QStringLiteral("Actual head offset = ") + basic::Hex(head) +
                    QStringLiteral("; expecting ") + basic::Hex(HeadOffsetLow) +
                    QStringLiteral(" <= value <= ") + basic::Hex(HeadOffsetHigh)) &&
            LogLine(QStringLiteral("Actual tray offset = ") + basic::Hex(tray) +
                    QStringLiteral("; expecting ") + basic::Hex(TrayOffsetLow) +
                    QStringLiteral(" <= value <= ") + basic::Hex(TrayOffsetHigh)))
            TestFailed();
        return;
    }
    // Logged now because ReadRecommendedOffsets overwrites both variables.
    if (!LogLine(QStringLiteral("After initial mechanical axis calibrations, head offset = ") +
                 basic::Hex(head) + QStringLiteral(" and tray offset = ") + basic::Hex(tray)))
        return;

    if (!ReadRecommendedOffsets(head, tray))
        return;
    // The optical offsets replace the mechanical ones in the instrument before the Beacon
    // measurements are made.
    QString failure;
    try {
        failure = modQlon::WriteParameter(14, head);
        if (failure.isEmpty())
            failure = modQlon::WriteParameter(15, tray);
    } catch (const serial::PortError& error) {
        failure = LinkFailure(error);
    }
    if (!failure.isEmpty()) {
        AxisCalibrationError(failure);
        return;
    }
    if (!LogLine(QStringLiteral("After further optical axis calibrations, head offset = ") +
                 basic::Hex(head) + QStringLiteral(" and tray offset = ") + basic::Hex(tray)))
        return;

    const QString pulsePair = QStringLiteral("PulsePairResolution");
    // The log has to be checked and deleted before the next tool opens; a failed check has already
    // ended the test, so the second measurement is not started.
    if (!RunServiceTool(Tools().PulsePairResolution, pulsePair) || !CheckBeaconLog(pulsePair))
        return;
    const QString stitching = QStringLiteral("StitchingRatio");
    if (!RunServiceTool(Tools().StitchingRatio, stitching) || !CheckBeaconLog(stitching))
        return;

    if (!LogLine(QStringLiteral(" ")))
        return;
    // The wait and the detection are bracketed separately, so an Exit requested during the wait is
    // carried out before the presence recipe starts.
    ++busy_;
    modQlon::WaitSeconds(PresenceWaitSeconds);
    --busy_;
    if (exitRequested_) {
        Exit();
        return;
    }
    QString letter;
    ++busy_;
    const QString error = DetectMicroplatePresence(letter);
    --busy_;
    // Tested before the error text: a check stopped by Exit must end the window, not be logged as
    // a failed detection.
    if (exitRequested_) {
        Exit();
        return;
    }
    if (!error.isEmpty()) {
        if (LogLine(QStringLiteral("Further testing abandoned, because microplate presence "
                                   "detection did not finish.")) &&
            LogLine(QStringLiteral("Specific error was: ") + error))
            TestFailed();
        return;
    }
    // Anything other than "T" fails, including an empty letter, so a detection without a clear
    // answer does not pass.
    if (letter != QLatin1String("T")) {
        const QString text = QStringLiteral("Presence of the Beacon is NOT detected.");
        FailStep(text, sAbandonedTitle, text);
        return;
    }
    if (!LogLine(QStringLiteral("Presence of the Beacon is detected, as expected.")))
        return;
    // Shows the frame that ReconnectForTools left hidden; on the failing paths above it stays
    // hidden.
    ShowStepAfterTools(12);
}

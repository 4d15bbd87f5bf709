/*
 * Runs the production test as one long routine, Form_Activate: it connects, reads the revisions,
 * repeats MeasurePass, writes the identification and voltages to the board, prints the report and
 * closes through Finish. The buttons, the identification box and the timer do no link work; they
 * only change LoopMode, WaitingForBoardID, CancelFlag and the look of the controls, and the
 * measuring loop looks at the flags between passes. The boxes on the window are also the test's
 * data store: MeasurePass writes the voltages there as text, and StoreRecords and ComposeReport
 * read them back. Judgement, stored record and printed line thus all rest on the same rounded
 * figure.
 */
#include "manufacturing/frmTestMainBoard.h"

#include "core/FloatWord.h"
#include "core/ProgramVersion.h"
#include "core/frmMain.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "manufacturing/Hardcopy.h"
#include "manufacturing/SupplyConverter.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/SerialLine.h"
#include "service/frmEditParameters.h"
#include "ui/MsgBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

const QString frmTestMainBoard::sConnectionPrompt =
    QStringLiteral("Cannot communicate with board under test!");
const QString frmTestMainBoard::sConnectionTitle =
    QStringLiteral("Connection error: test abandoned");
const QString frmTestMainBoard::sProtocolTitle =
    QStringLiteral("Communication protocol error: test abandoned");
const QString frmTestMainBoard::sBoardNumberTitle =
    QStringLiteral("Error: board number not stored on-board");
const QString frmTestMainBoard::sVoltagesTitle =
    QStringLiteral("Error: board voltages not stored on-board");
const QString frmTestMainBoard::sHardcopyPrompt = QStringLiteral(
    "Error generating hardcopy.  If you can correct the printer problem, click RETRY.");

namespace {

// The pass bands of the channels, in the converter's order.
struct Band {
    // Both factors multiply the channel's unsigned nominal voltage: a nominal of 5 with 0.88 and
    // 1.12 passes from 4.40 to 5.60.
    double lowerFactor;
    double upperFactor;
};
// One entry per channel is needed. A channel left out would get zero factors, and then only a
// reading of 0.00 would pass.
constexpr Band Bands[frmTestMainBoard::ChannelCount] = {
    {0.88, 1.12}, {0.88, 1.12}, {0.88, 1.12}, {0.88, 1.12}, {0.88, 1.12}, {0.92, 1.08},
};
const QString BoardRevisionWord = QStringLiteral("0F002");
constexpr std::int16_t FirstVoltageRecord = 21;

const QColor Yellow(255, 255, 0);
const QColor Green(0, 255, 0);
const QColor Red(255, 0, 0);

// The pointer clears itself when the window is destroyed, so Current() gives nullptr afterwards
// without any clean-up here.
QPointer<frmTestMainBoard>& theWindow() {
    static QPointer<frmTestMainBoard> window;
    return window;
}

void warn(const QString& prompt, const QString& title) {
    ui::MsgBox(prompt, ui::vbOKOnly | ui::vbExclamation, title);
}

} // namespace

// ---------------------------------------------------------------- channels

QString frmTestMainBoard::Caption(int channel) {
    return SupplyConverter::Caption(channel);
}

// The sign is dropped so that the lower limit stays below the upper one: a caption beginning with
// -12 gives 12. The limits are therefore magnitudes, and a negative reading falls outside them.
float frmTestMainBoard::Nominal(int channel) {
    return static_cast<float>(std::abs(basic::Val(Caption(channel))));
}

float frmTestMainBoard::Voltage(int channel, std::int16_t raw) {
    return static_cast<float>(raw * SupplyConverter::Scale(channel));
}

// Judges the text the operator sees, not the exact reading: with a nominal of 5, a reading of
// 5.604 is shown as 5.60 and passes. Limits and value are all narrowed to float, so that rounding
// in the last digits of a double cannot decide a reading exactly on a limit.
bool frmTestMainBoard::InBand(int channel, const QString& shown) {
    const double nominal = Nominal(channel);
    const float low = static_cast<float>(nominal * Bands[channel].lowerFactor);
    const float high = static_cast<float>(nominal * Bands[channel].upperFactor);
    const float value = static_cast<float>(basic::Val(shown));
    return value >= low && value <= high;
}

// ---------------------------------------------------------------- the window

frmTestMainBoard::frmTestMainBoard(QWidget* owner) : TestWindow(owner) {
    setObjectName(QStringLiteral("frmTestMainBoard"));
    setWindowTitle(QStringLiteral("Test for Aldera's main control PC board"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // The controls are members of the window and also its Qt children. This works because members
    // are destroyed before the QObject base, and each one leaves its parent's child list as it
    // goes, so none is deleted twice.
    const auto label = [this](QLabel& l, const char* name, const char* text) {
        l.setParent(this);
        l.setObjectName(QString::fromLatin1(name));
        l.setText(QString::fromLatin1(text));
    };
    const auto box = [this](QLineEdit& b, const char* name, const char* text) {
        b.setParent(this);
        b.setObjectName(QString::fromLatin1(name));
        b.setText(QString::fromLatin1(text));
        b.setReadOnly(true);
        b.setFocusPolicy(Qt::NoFocus);
    };
    label(lblBootstrapRevision, "lblBootstrapRevision", "Revision of Bootstrap:");
    box(txtBootstrapRevision, "txtBootstrapRevision", "0.0.00");
    label(lblFirmwareRevision, "lblFirmwareRevision", "Revision of Firmware:");
    box(txtFirmwareRevision, "txtFirmwareRevision", "0.0.00");
    label(lblSoftLogicRevision, "lblSoftLogicRevision", "Revision of SoftLogic:");
    box(txtSoftLogicRevision, "txtSoftLogicRevision", "0.0.00");
    label(lblBoardRevision, "lblBoardRevision", "Revision of board:");
    box(txtBoardRevision, "txtBoardRevision", "0");

    Frame1.setParent(this);
    Frame1.setObjectName(QStringLiteral("Frame1"));
    Frame1.setTitle(QStringLiteral("Board power supplies"));
    // The six rows are created on the heap with Frame1 as parent, which deletes them; the arrays
    // only point to them.
    auto* supplies = new QGridLayout(&Frame1);
    for (int i = 0; i < ChannelCount; ++i) {
        lblPowerSupplies[i] = new QLabel(Caption(i), &Frame1);
        lblPowerSupplies[i]->setObjectName(QStringLiteral("lblPowerSupplies_%1").arg(i));
        txtPowerSupplyVoltages[i] = new QLineEdit(&Frame1);
        txtPowerSupplyVoltages[i]->setObjectName(
            QStringLiteral("txtPowerSupplyVoltages_%1").arg(i));
        txtPowerSupplyVoltages[i]->setReadOnly(true);
        txtPowerSupplyVoltages[i]->setFocusPolicy(Qt::NoFocus);
        txtPowerSupplyVoltages[i]->setFixedWidth(80);
        // The text never changes. Whether the label is hidden is the channel's verdict, and
        // ComposeReport reads it from there.
        lblPowerSupplyErrors[i] = new QLabel(QStringLiteral("Bad"), &Frame1);
        lblPowerSupplyErrors[i]->setObjectName(QStringLiteral("lblPowerSupplyErrors_%1").arg(i));
        QPalette red = lblPowerSupplyErrors[i]->palette();
        red.setColor(QPalette::WindowText, Red);
        lblPowerSupplyErrors[i]->setPalette(red);
        supplies->addWidget(lblPowerSupplies[i], i, 0, Qt::AlignRight);
        supplies->addWidget(txtPowerSupplyVoltages[i], i, 1);
        supplies->addWidget(lblPowerSupplyErrors[i], i, 2);
    }
    supplies->setColumnMinimumWidth(2, 40);

    // What comes and goes keeps its place: the window does not jump.
    const auto keepPlace = [](QWidget& widget) {
        QSizePolicy policy = widget.sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget.setSizePolicy(policy);
    };
    for (QLabel* bad : lblPowerSupplyErrors)
        keepPlace(*bad);

    label(Label6, "Label6", "Identification number of board under test:");
    txtBoardNumber.setParent(this);
    txtBoardNumber.setObjectName(QStringLiteral("txtBoardNumber"));
    label(lblEnterBoardID, "lblEnterBoardID", "Please enter board ID:");
    label(lblNumberOfRepetitions, "lblNumberOfRepetitions", "00000");
    cmdLoopOrQuit.setParent(this);
    cmdLoopOrQuit.setObjectName(QStringLiteral("cmdLoopOrQuit"));
    cmdLoopOrQuit.setText(QStringLiteral("LOOP on screen display"));
    cmdCancel.setParent(this);
    cmdCancel.setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel.setText(QStringLiteral("Cancel"));
    // Enter belongs to the board-ID box, never to a button.
    for (QPushButton* button : {&cmdLoopOrQuit, &cmdCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // LOOP may be clicked while the ID is still being typed: the box keeps
    // the keys.
    cmdLoopOrQuit.setFocusPolicy(Qt::TabFocus);

    keepPlace(lblEnterBoardID);
    keepPlace(cmdLoopOrQuit);

    auto* revisions = new QGridLayout;
    revisions->addWidget(&lblBootstrapRevision, 0, 0, Qt::AlignRight);
    revisions->addWidget(&txtBootstrapRevision, 0, 1);
    revisions->addWidget(&lblFirmwareRevision, 1, 0, Qt::AlignRight);
    revisions->addWidget(&txtFirmwareRevision, 1, 1);
    revisions->addWidget(&lblSoftLogicRevision, 2, 0, Qt::AlignRight);
    revisions->addWidget(&txtSoftLogicRevision, 2, 1);
    revisions->addWidget(&lblBoardRevision, 3, 0, Qt::AlignRight);
    revisions->addWidget(&txtBoardRevision, 3, 1);

    auto* top = new QHBoxLayout;
    top->addLayout(revisions);
    top->addWidget(&Frame1);

    auto* identification = new QGridLayout;
    identification->addWidget(&Label6, 0, 0);
    identification->addWidget(&txtBoardNumber, 0, 1);
    identification->addWidget(&lblEnterBoardID, 1, 0);
    identification->addWidget(&lblNumberOfRepetitions, 1, 1, Qt::AlignRight);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(&cmdLoopOrQuit);
    buttons->addStretch();
    buttons->addWidget(&cmdCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(identification);
    layout->addLayout(buttons);

    tmrCheckBoardNumber.setParent(this);
    tmrCheckBoardNumber.setInterval(333);
    connect(&tmrCheckBoardNumber, &QTimer::timeout, this,
            &frmTestMainBoard::tmrCheckBoardNumber_Timer);
    connect(&txtBoardNumber, &QLineEdit::returnPressed, this,
            &frmTestMainBoard::txtBoardNumber_Enter);
    connect(&cmdLoopOrQuit, &QPushButton::clicked, this, &frmTestMainBoard::cmdLoopOrQuit_Click);
    connect(&cmdCancel, &QPushButton::clicked, this, &frmTestMainBoard::cmdCancel_Click);

    // Must come after the supply rows are built, since Form_Load reaches through their pointers,
    // and before the timer starts, since it sets the flags the timer reads.
    Form_Load();
    tmrCheckBoardNumber.start();
}

frmTestMainBoard::~frmTestMainBoard() = default;

frmTestMainBoard* frmTestMainBoard::Current() {
    return theWindow().data();
}

void frmTestMainBoard::Showform() {
    // The function that creates the window is written inside a member, which lets it use the
    // private constructor on behalf of ShowModal.
    ShowModal(theWindow(), [](QWidget* owner) { return new frmTestMainBoard(owner); });
}

void frmTestMainBoard::Form_Load() {
    const QColor background = palette().color(QPalette::Window);
    for (int i = 0; i < ChannelCount; ++i) {
        lblPowerSupplyErrors[i]->setVisible(false);
        SetBoxColour(*txtPowerSupplyVoltages[i], background);
    }
    LoopMode = false;
    WaitingForBoardID = true;
    CancelFlag = false;
    BlinkPhase = 0;
}

// Changes a copy of the box's own palette and puts it back, so that the other colours, such as the
// text's, stay as they were.
void frmTestMainBoard::SetBoxColour(QLineEdit& box, const QColor& colour) {
    QPalette palette = box.palette();
    palette.setColor(QPalette::Base, colour);
    box.setPalette(palette);
}

// Learns of the entered identification by polling the flag, so the box turns green up to a third
// of a second after Enter. The timer then stops itself for good.
void frmTestMainBoard::tmrCheckBoardNumber_Timer() {
    if (!WaitingForBoardID) {
        tmrCheckBoardNumber.stop();
        SetBoxColour(txtBoardNumber, Green);
        lblEnterBoardID.setVisible(false);
        return;
    }
    // Four ticks make one blink: the phase goes 1 (prompt hidden, plain box), then 2, 3 and 4
    // (prompt shown, yellow box), then back to 0. At 333 ms a tick, the prompt is off for a third
    // of a second and on for a full one.
    ++BlinkPhase;
    if (BlinkPhase == 1) {
        lblEnterBoardID.setVisible(false);
        SetBoxColour(txtBoardNumber, palette().color(QPalette::Window));
    } else {
        lblEnterBoardID.setVisible(true);
        SetBoxColour(txtBoardNumber, Yellow);
    }
    if (BlinkPhase >= 4)
        BlinkPhase = 0;
}

void frmTestMainBoard::txtBoardNumber_Enter() {
    // Only ends the waiting. The text is read after the last pass, so what counts is what the box
    // holds then.
    WaitingForBoardID = false;
    // Brings the button back if LOOP was clicked before the identification was entered; by now it
    // carries the QUIT text.
    cmdLoopOrQuit.setVisible(true);
}

// The first click starts looping, the second ends it. Ending takes effect when the current pass is
// complete, and the button then stays hidden because nothing is left to choose.
void frmTestMainBoard::cmdLoopOrQuit_Click() {
    if (LoopMode) {
        LoopMode = false;
        cmdLoopOrQuit.setVisible(false);
        return;
    }
    LoopMode = true;
    cmdLoopOrQuit.setText(QStringLiteral("QUIT and print report"));
    if (WaitingForBoardID) {
        // QUIT is not offered while the identification is missing, because the loop would go on
        // without it anyway. txtBoardNumber_Enter shows the button again.
        cmdLoopOrQuit.setVisible(false);
        // Reached from the keyboard, the hidden button would pass the focus on.
        txtBoardNumber.setFocus();
    }
}

void frmTestMainBoard::cmdCancel_Click() {
    // The measuring loop looks at the flag after each pass, so the running pass is finished first;
    // then the window closes with nothing stored or printed.
    CancelFlag = true;
}

// ---------------------------------------------------------------- the test

void frmTestMainBoard::Form_Activate() {
    // The connection's own boxes (pumps, files) are not to hide behind the window.
    QWidget::setVisible(false);
    // A port error counts the same as a refused connection: both end in the one message below.
    int connected = modQlon::ConnectResult::NotOpened;
    try {
        connected = modQlon::AssureConnectionToQuillon(false);
    } catch (const serial::PortError&) {
        connected = modQlon::ConnectResult::NotOpened;
    }
    // Both calls name QWidget's version on purpose. QDialog's own setVisible leaves the dialog's
    // modal loop when it hides, which would end the window's run before the test has begun.
    QWidget::setVisible(true);
    // The operator types the board's identification while the passes run.
    txtBoardNumber.setFocus();
    if (connected != modQlon::ConnectResult::Connected) {
        warn(sConnectionPrompt, sConnectionTitle);
        // No goodbye here, since there is no connection to take leave of.
        Finish(false);
        return;
    }

    // Holds the verdict of the latest pass alone, as MeasurePass resets it. If pass 3 is bad and
    // pass 4, the last, is good, the report says passed.
    bool bad = false;
    // The link reports trouble in two ways: a non-empty text as return value, or a PortError.
    // Either one shows a box, says goodbye and ends the test without a report.
    try {
        txtSoftLogicRevision.setText(modQlon::SoftlogicVersion);
        txtFirmwareRevision.setText(modQlon::FirmwareVersion);
        txtBootstrapRevision.setText(modQlon::BootVersion);
        modQlon::ReleaseMotors();
        modQlon::FlushInput();

        QString word;
        QString failure = modQlon::Peek(BoardRevisionWord, word);
        if (!failure.isEmpty()) {
            warn(failure, sProtocolTitle);
            Finish(true);
            return;
        }
        // Takes the third character of the answer: "ABCD" would show "C". A shorter answer leaves
        // the box empty.
        txtBoardRevision.setText(word.mid(2, 1));

        int passes = 0;
        // The test comes after the pass, so at least one full set of measured voltages is on the
        // window before anything is stored. The loop needs both flags down to end: the
        // identification entered and looping off.
        do {
            failure = MeasurePass(bad);
            if (!failure.isEmpty()) {
                warn(failure, sProtocolTitle);
                Finish(true);
                return;
            }
            if (CancelFlag) {
                Finish(true);
                return;
            }
            // Counts completed passes only; a failed or cancelled one is not shown.
            ++passes;
            lblNumberOfRepetitions.setText(QString::number(passes));
        } while (LoopMode || WaitingForBoardID);

        modQlon::FlushInput();
        // The identification goes first. If writing it fails, no voltage record is touched.
        failure = modQlon::WriteSerialNumber(txtBoardNumber.text());
        if (!failure.isEmpty()) {
            warn(failure, sBoardNumberTitle);
            Finish(true);
            return;
        }
        // Voltages are stored for a bad board too; the verdict affects only the report.
        failure = StoreRecords();
        if (!failure.isEmpty()) {
            warn(failure, sVoltagesTitle);
            Finish(true);
            return;
        }
    } catch (const serial::PortError& error) {
        warn(error.Description(), sProtocolTitle);
        Finish(true);
        return;
    }

    // Kept outside the try block, as printing does not use the link. The report must be composed
    // before Finish closes the window, because its contents come from the controls.
    PrintReport(bad);
    Finish(true);
}

// Stops at the first link error, leaving later channels with the text and colour of the pass
// before. The caller then abandons the test, so the half-finished verdict is not used.
QString frmTestMainBoard::MeasurePass(bool& bad) {
    bad = false;
    for (int i = 0; i < ChannelCount; ++i) {
        std::int16_t raw = 0;
        const QString failure = SupplyConverter::ReadRaw(i, raw);
        if (!failure.isEmpty())
            return failure;

        // This is the only rounding: a reading of 4.996 becomes "5.00", and later steps work from
        // that text.
        const QString shown = basic::FormatSingle(Voltage(i, raw), QStringLiteral("0.00"));
        txtPowerSupplyVoltages[i]->setText(shown);
        if (InBand(i, shown)) {
            // A good reading has to undo the mark as well, since an earlier pass may have left the
            // channel red.
            lblPowerSupplyErrors[i]->setVisible(false);
            SetBoxColour(*txtPowerSupplyVoltages[i], palette().color(QPalette::Window));
        } else {
            lblPowerSupplyErrors[i]->setVisible(true);
            SetBoxColour(*txtPowerSupplyVoltages[i], Red);
            bad = true;
        }
    }
    return {};
}

// Writes one record per channel, channel 3 going to record 24 for example. It stops at the first
// failure, and records already written stay on the board.
QString frmTestMainBoard::StoreRecords() {
    for (int i = 0; i < ChannelCount; ++i) {
        modK731::RecordParameter record{};
        try {
            // The first word holds the voltage, parsed back from the box; the channel's caption is
            // then packed into the same record. A conversion error is turned into a text, so that
            // the caller handles it like a link error.
            record[0] = FloatWord::ConvertFToUl(
                static_cast<float>(basic::Val(txtPowerSupplyVoltages[i]->text())));
        } catch (const FloatWord::FloatWordError& error) {
            return QString::fromLocal8Bit(error.what());
        }
        modK731::PackTextIntoWords(lblPowerSupplies[i]->text(), record);
        const QString failure = modK731::WriteStampedRecordParameter(
            static_cast<std::int16_t>(FirstVoltageRecord + i), record);
        if (!failure.isEmpty())
            return failure;
    }
    return {};
}

QStringList frmTestMainBoard::ComposeReport(bool failed) const {
    // The time is taken once, so that the printed date and time belong together even around
    // midnight.
    const QDateTime now = basic::Clock::Now();
    const ProgramVersion version = CurrentProgramVersion();
    QStringList lines;
    lines << QStringLiteral("Aldera main board: ") + txtBoardNumber.text() +
                 QStringLiteral(" tested on: ") + basic::Format(now, QStringLiteral("mm/dd/yyyy")) +
                 QStringLiteral(" at ") + basic::Format(now, QStringLiteral("hh:mm:ss AM/PM")) +
                 QStringLiteral(",");
    lines << QStringLiteral("using Aldera PC control software Revision: ") +
                 QString::number(version.major) + QLatin1Char('.') +
                 QString::number(version.minor) + QLatin1Char('.') +
                 QString::number(version.revision);
    lines << QStringLiteral(" ");
    lines << QStringLiteral("Board is Rev: ") + txtBoardRevision.text() +
                 QStringLiteral(", with softlogic Rev: ") + txtSoftLogicRevision.text() +
                 QStringLiteral(", and firmware Rev: ") + txtFirmwareRevision.text() +
                 QStringLiteral(",");
    lines << QStringLiteral("and bootstrap Rev: ") + txtBootstrapRevision.text() +
                 QStringLiteral(".");
    lines << QStringLiteral(" ");
    lines << QStringLiteral("Board's power supplies are: ");
    for (int i = 0; i < ChannelCount; ++i) {
        QString line = QStringLiteral("\t") + txtPowerSupplyVoltages[i]->text() +
                       QStringLiteral("\tfor  ") + lblPowerSupplies[i]->text();
        // Asks isHidden rather than isVisible, because isVisible is also false when the window
        // around the label is not showing. A bad channel's line ends in *Bad*.
        if (!lblPowerSupplyErrors[i]->isHidden())
            line += QStringLiteral(" *") + lblPowerSupplyErrors[i]->text() + QStringLiteral("*");
        lines << line;
    }
    lines << QStringLiteral(" ");
    if (failed) {
        lines << QStringLiteral("*****************************")
              << QStringLiteral("****** Test FAILED ******")
              << QStringLiteral("*****************************");
    } else {
        lines << QStringLiteral("\tTest PASSED");
    }
    return lines;
}

void frmTestMainBoard::PrintReport(bool failed) {
    // Composed once, before the first attempt: a retry prints the same lines with the same time of
    // test.
    ReportLines = ComposeReport(failed);
    for (;;) {
        const QString failure = Hardcopy::PrintLines(ReportLines, ReportFontSize);
        if (failure.isEmpty())
            return;
        // The printer's error text serves as the box's title. Anything but Retry gives up the
        // printout, and the test still closes normally.
        if (ui::MsgBox(sHardcopyPrompt, ui::vbRetryCancel | ui::vbExclamation, failure) !=
            ui::vbRetry)
            return;
    }
}

// The common way out of Form_Activate. The timer stops first so that it no longer repaints the
// controls while the goodbye is under way.
void frmTestMainBoard::Finish(bool sayGoodbye) {
    tmrCheckBoardNumber.stop();
    if (sayGoodbye) {
        try {
            modQlon::Goodbye();
        } catch (const serial::PortError&) {
            // The port is gone; there is no one to say goodbye to.
        }
    }
    // Set before done(), so that any close handling that done() sets off already finds it true.
    // The result is Accepted for cancelled and failed tests as well, so it says nothing about the
    // outcome.
    closing_ = true;
    done(QDialog::Accepted);
}

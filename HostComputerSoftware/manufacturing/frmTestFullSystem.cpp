/*
 * Walks an operator through a fixed sequence of manufacturing checks on a connected instrument,
 * one page per step, and writes each outcome to a log. The constructor builds the pages from the
 * Steps table, and CurrentStep decides which button handler may act. A handler stops as soon as a
 * log line or a step fails, because LogFailure, FailStep or TestFailed has by then started the
 * exit. Work that waits for the instrument raises busy_, and an exit asked for meanwhile stays in
 * exitRequested_ until that work lowers busy_ and calls Exit again. The log's lines wait until the
 * instrument's serial number is known, then go to a file for that instrument.
 */
#include "manufacturing/frmTestFullSystem.h"

#include "core/ProgramVersion.h"
#include "core/frmMain.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "link/modQlon.h"
#include "manufacturing/SupplyConverter.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "serial/SerialLine.h"
#include "service/frmEditParameters.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

const QString frmTestFullSystem::sLogFailure =
    QStringLiteral("Cannot access logfile for this test.");
const QString frmTestFullSystem::sLogFailureTitle =
    QStringLiteral("Error: further testing abandoned");
const QString frmTestFullSystem::sCloseFailedTitle =
    QStringLiteral("Error closing logfile.  If you can correct the file problem, click RETRY.");

// clang-format off
const std::array<frmTestFullSystem::FinalTestStep, frmTestFullSystem::StepCount>
    frmTestFullSystem::Steps = {{
    {"fraPasswordRequired", "Please enter your name",
     "Please enter your name, below:",
     {{{"txt", "txtName", "", 0}, {"cmd", "cmdEnterName", "Enter my name:", 0}}}},
    {"fraEnterShopOrderNumber", "Enter pump and shop order numbers",
     "From their test certificate(s), enter the serial number(s) of the pump(s) installed.  "
     "Finally, enter the number of the read head's PC board, and the shop order number for this "
     "Aldera:",
     {{{"txt", "txtPumpSerialNumber0", "serial number of pump #1:", 12},
       {"txt", "txtPumpSerialNumber1", "serial number of pump #2:", 12},
       {"txt", "txtReadHeadNumber", "", 8},
       {"cmd", "cmdEnterReadHeadNumber", "Enter number of read head:", 0},
       {"txt", "txtShopOrderNumber", "", 6},
       {"cmd", "cmdEnterShopOrderNumber", "Enter shop order number:", 0}}}},
    {"fraVerifyUnitIsOn", "Verify unit is powered ON",
     "Attach RS-232 connection to PC, attach the AC adapter, and turn AC power ON.  If all LEDs "
     "flash but only the yellow and green LEDs stay ON at the instrument, click the button below:",
     {{{"cmd", "cmdInstrumentIsOn", "Aldera is powered ON", 0}}}},
    {"fraVerifyUnitIsReady", "Verify downloading firmware and softlogic",
     "If a command button is visible in the lower right corner, then this Aldera's firmware and "
     "softlogic are up to date.  Otherwise, new versions must be downloaded:",
     {{{"cmd", "cmdInstrumentIsReady0", "Download firmware and softlogic", 0},
       {"cmd", "cmdInstrumentIsReady1", "leave them unchanged!", 0}}}},
    {"fraVerifyPowerSupplyVoltages", "Verify power supply voltages", "",
     {{{"lbl", "lblPowerSupplyVoltagesOK",
        "Power supply voltages are good.  If the fan is running and only the green LED is ON, "
        "click the OK button below:", 0},
       {"lbl", "lblPowerSupplyVoltagesBAD",
        "Power supply voltages are too different from earlier test on main board.  Click OK "
        "button below to abandon this test:", 0},
       {"cmd", "cmdPowerSupplyVoltages", "OK", 0},
       {"cmd", "cmdOverrideVoltageError", "Ignore voltage ERROR and continue testing", 0}}}},
    {"fraVerifyPhotointerruptersAreUnblocked", "Verify photointerrupters are unblocked",
     "Both motors are OFF.  Open the lid, insert a black microplate into the tray, and close the "
     "tray cover.  Push the tray inward, to about mid-position, then slide the head left to about "
     "mid-span.  Leave lid open, and click button below when you're done:",
     {{{"cmd", "cmdVerifyPhotointerruptersAreUnblocked", "Verify photo- interrupters", 0}}}},
    {"fraVerifyLidPhotointerrupter", "Verify lid-closure photointerrupter",
     "The photointerrupter for the lid will now be tested;  get ready to close the lid, then open "
     "it up again.  Click START button before you close the lid, then click DONE button when you "
     "have opened it once again.",
     {{{"cmd", "cmdStartVerifyLidPhotointerrupter", "START", 0},
       {"cmd", "cmdDoneVerifyLidPhotointerrupter", "DONE", 0}}}},
    {"fraVerifyTrayPhotointerrupters", "Verify tray photointerrupters",
     "Photointerrupters for the tray axis will now be tested.  With the lid open, get ready to "
     "pull the tray all the way out, push it back all the way in, then pull it outward again "
     "until it returns to a middle position.  Click START button before you begin, and the DONE "
     "button when you are finished.",
     {{{"cmd", "cmdStartVerifyTrayPhotointerrupters", "START", 0},
       {"cmd", "cmdDoneVerifyTrayPhotointerrupters", "DONE", 0}}}},
    {"fraVerifyHeadPhotointerrupters", "Verify head photointerrupters",
     "Photointerrupters for the head axis will now be tested.  Get ready to push the head all the "
     "way right to its HOME position, pull it back all the way to the left, then push it "
     "rightward again all the way back to its HOME position.  Click START button before you "
     "begin, and the DONE button when you are finished.",
     {{{"cmd", "cmdStartVerifyHeadPhotointerrupters", "START", 0},
       {"cmd", "cmdDoneVerifyHeadPhotointerrupters", "DONE", 0}}}},
    {"fraFirstPowerCycling", "FIRST power-cycling of the instrument",
     "Turn OFF the instrument power, wait a few seconds, then turn the power ON again.  When "
     "power re-stabilizes and only the green and yellow LEDs are lit, resume this test by "
     "clicking the CONTINUE button below.",
     {{{"cmd", "cmdFirstPowerCycling", "CONTINUE", 0}}}},
    {"fraPowerCycleTheInstrument", "Please power-cycle the instrument AGAIN",
     "Once again, turn OFF the instrument power, wait a few seconds, then turn the power ON "
     "again.  When power re-stabilizes and only the green and yellow LEDs are lit, resume this "
     "test by clicking the CONTINUE button below.",
     {{{"cmd", "cmdPowerCycleTheInstrument", "CONTINUE", 0}}}},
    {"fraVerifyBigMicroplateFitsTray",
     "Verify the BIG microplate fits, and microplate absence detection",
     "Remove the Beacon, and make sure the maximum size microplate, tool# 5917, fits the tray.  "
     "If it fits, remove the tool again, latch the tray cover over the empty tray and close the "
     "instrument lid. Click the OK button when you are done.",
     {{{"cmd", "cmdVerifyBigMicroplateFitsTray", "OK", 0}}}},
    {"fraAssignSerialNumber", "Assign serial number",
     "All test have passed!  Please attach a serial number tag to this new Aldera, then enter "
     "the number below:",
     {{{"txt", "txtSerialNumber", "", 4},
       {"cmd", "cmdAssignSerialNumber", "Enter serial number:", 0}}}},
    {"fraReminder", "A reminder", "A summary file has been generated at:",
     {{{"lbl", "lblReportFileName", "", 0},
       {"lbl", "lblReminderText",
        "Please print and include it in the file folder for this Aldera, with test "
        "certificate(s) for the pump(s) and printouts from the sensor board test and the main "
        "CPU board test.  Click OK to exit:", 0},
       {"cmd", "cmdTestSuccess", "OK", 0}}}},
}};
// clang-format on

namespace {

// The indicator panel: the label beside each shape (two lid sensors).
const char* const InterrupterLabels[6] = {"Lid is closed",          "Lid is closed",
                                          "Tray is ejected",        "Tray is fully retracted",
                                          "Head is fully extended", "Head is at home"};

// TestFailed writes this line above and below its failure line, so that a failed run stands out in
// the log.
const QString Stars47 = QString(47, QLatin1Char('*'));

// The QPointer turns null by itself when the window is deleted, so Current returns null rather
// than a dangling pointer when no window is open.
QPointer<frmTestFullSystem>& theWindow() {
    static QPointer<frmTestFullSystem> window;
    return window;
}

QString Now(const QString& pattern) {
    return basic::Format(basic::Clock::Now(), pattern);
}

} // namespace

// ---------------------------------------------------------------- the window

frmTestFullSystem::frmTestFullSystem(QWidget* owner) : TestWindow(owner) {
    setObjectName(QStringLiteral("frmTestFullSystem"));
    setWindowTitle(QStringLiteral("Initialize and Test Aldera"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // StepFrames is a member that also has a Qt parent. That is sound because members are
    // destroyed before the QWidget base, and a destroyed child takes itself off its parent's list,
    // so the parent does not delete it a second time.
    StepFrames.setParent(this);
    for (int s = 0; s < StepCount; ++s) {
        // The table index is one less than the step number used elsewhere: Steps[0] is step 1, and
        // Frames[4] below is step 5, the voltage step. Inserting or moving a table entry therefore
        // means changing Frames[4] and the numbers that the handlers compare with CurrentStep.
        const FinalTestStep& step = Steps[static_cast<std::size_t>(s)];
        auto* frame = new QGroupBox(QString::fromUtf8(step.caption));
        frame->setObjectName(QString::fromLatin1(step.frame));
        auto* layout = new QVBoxLayout(frame);
        // An empty instruction gets no label at all. The voltage step relies on this, since its
        // result labels take the place of an instruction.
        if (*step.instruction) {
            auto* instruction = new QLabel(QString::fromUtf8(step.instruction), frame);
            instruction->setWordWrap(true);
            layout->addWidget(instruction);
        }
        QHBoxLayout* entryRow = nullptr;
        for (const FinalTestControl& control : step.controls) {
            // A step that uses fewer controls than the table has room for leaves the rest zeroed,
            // so the first null kind ends its list.
            if (!control.kind)
                break;
            const QString kind = QString::fromLatin1(control.kind);
            const QString name = QString::fromLatin1(control.name);
            const QString caption = QString::fromUtf8(control.caption);
            if (kind == QLatin1String("cmd")) {
                auto* button = new QPushButton(caption, frame);
                button->setObjectName(name);
                // In a dialog, push buttons are auto-default unless told otherwise, and Enter
                // would then click one of them. With that off, Enter acts only where enterClicks
                // below connects an entry to its button.
                button->setAutoDefault(false);
                // Buttons keep their places when others of the step hide
                // (START while recording): DONE stays where the eye expects it.
                QSizePolicy policy = button->sizePolicy();
                policy.setRetainSizeWhenHidden(true);
                button->setSizePolicy(policy);
                // An entry without a caption of its own has its button beside it.
                if (entryRow)
                    entryRow->addWidget(button);
                else
                    layout->addWidget(button, 0, Qt::AlignRight);
                // The row takes one button only; a second button after the same entry goes on a
                // line of its own.
                entryRow = nullptr;
                buttons_[name] = button;
            } else if (kind == QLatin1String("txt")) {
                auto* row = new QHBoxLayout;
                if (!caption.isEmpty())
                    row->addWidget(new QLabel(caption, frame));
                auto* box = new QLineEdit(frame);
                box->setObjectName(name);
                // A length of 0 in the table means no limit of its own. Passing it on to
                // setMaxLength would leave a box that accepts no text.
                if (control.maxLength > 0)
                    box->setMaxLength(control.maxLength);
                row->addWidget(box);
                layout->addLayout(row);
                // Only an entry without a caption leaves its row open for the next control.
                // txtReadHeadNumber thus gets cmdEnterReadHeadNumber beside it, while
                // txtPumpSerialNumber0 already has its label in the row and closes it.
                entryRow = caption.isEmpty() ? row : nullptr;
                entries_[name] = box;
            } else {
                // Any kind other than cmd or txt ends up here as a label. Labels are not kept in a
                // map; they are found later by object name, through findChild.
                auto* label = new QLabel(caption, frame);
                label->setObjectName(name);
                label->setWordWrap(true);
                layout->addWidget(label);
                entryRow = nullptr;
            }
        }
        layout->addStretch();
        Frames[static_cast<std::size_t>(s)] = frame;
        StepFrames.addWidget(frame);
    }
    // Design state of the controls the steps reveal as they go.
    Button(QStringLiteral("cmdInstrumentIsReady1"))->setVisible(false);
    // These two stay hidden until CheckSupplyVoltages has finished measuring, so the operator
    // cannot answer the voltage step before there is a result.
    Button(QStringLiteral("cmdPowerSupplyVoltages"))->setVisible(false);
    Button(QStringLiteral("cmdOverrideVoltageError"))->setVisible(false);
    for (const char* name : {"lblPowerSupplyVoltagesOK", "lblPowerSupplyVoltagesBAD"})
        Frames[4]->findChild<QLabel*>(QString::fromLatin1(name))->setVisible(false);
    for (const char* name :
         {"cmdDoneVerifyLidPhotointerrupter", "cmdDoneVerifyTrayPhotointerrupters",
          "cmdDoneVerifyHeadPhotointerrupters"})
        Button(QString::fromLatin1(name))->setEnabled(false);

    // The supply rows of the voltage step.
    auto* supplies = new QGridLayout;
    // One row per supply channel: caption, measured value and a "Bad" mark. CheckSupplyVoltages
    // uses the same index i for the box, the mark and the converter channel, so the three must
    // stay in step.
    for (int i = 0; i < SupplyConverter::ChannelCount; ++i) {
        auto* caption = new QLabel(SupplyConverter::Caption(i), Frames[4]);
        caption->setObjectName(QStringLiteral("lblPowerSupplies_%1").arg(i));
        auto* box = new QLineEdit(Frames[4]);
        box->setObjectName(QStringLiteral("txtPowerSupplyVoltages_%1").arg(i));
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
        box->setFixedWidth(80);
        auto* bad = new QLabel(QStringLiteral("Bad"), Frames[4]);
        bad->setObjectName(QStringLiteral("lblPowerSupplyErrors_%1").arg(i));
        bad->setVisible(false);
        txtPowerSupplyVoltages[static_cast<std::size_t>(i)] = box;
        lblPowerSupplyErrors[static_cast<std::size_t>(i)] = bad;
        supplies->addWidget(caption, i, 0, Qt::AlignRight);
        supplies->addWidget(box, i, 1);
        supplies->addWidget(bad, i, 2);
    }
    // The step's frame already holds its labels and buttons, so the supply rows are inserted at
    // position 0 to stand above them.
    static_cast<QVBoxLayout*>(Frames[4]->layout())->insertLayout(0, supplies);

    // Instrument information.
    fraTessarelSystemInformation.setParent(this);
    fraTessarelSystemInformation.setObjectName(QStringLiteral("fraTessarelSystemInformation"));
    fraTessarelSystemInformation.setTitle(QStringLiteral("instrument information"));
    auto* information = new QGridLayout(&fraTessarelSystemInformation);
    const struct {
        QLineEdit* box;
        const char* name;
        const char* label;
        const char* text;
    } boxes[] = {
        {&txtBoardNumber, "txtBoardNumber", "ID number of main board:", "XXXX"},
        {&txtBoardRevision, "txtBoardRevision", "Rev. number of main board:", "X"},
        {&txtSoftLogicRevision, "txtSoftLogicRevision", "SoftLogic revision:", "X.X.XX"},
        {&txtFirmwareRevision, "txtFirmwareRevision", "Firmware revision:", "X.X.XX"},
        {&txtBootstrapRevision, "txtBootstrapRevision", "Bootstrap revision:", "X.X.XX"},
    };
    int row = 0;
    // The boxes are members of the window, but adding them to this layout makes them children of
    // the group box. They must be destroyed before the group box, which would otherwise delete
    // them as its own children, so the group box has to be declared ahead of them in the class.
    for (const auto& b : boxes) {
        b.box->setObjectName(QString::fromLatin1(b.name));
        b.box->setText(QString::fromLatin1(b.text));
        b.box->setReadOnly(true);
        b.box->setFocusPolicy(Qt::NoFocus);
        information->addWidget(new QLabel(QString::fromLatin1(b.label)), row, 0, Qt::AlignRight);
        information->addWidget(b.box, row, 1);
        ++row;
    }
    // Shown by CheckSupplyVoltages, which replaces the placeholder texts with what the instrument
    // reported.
    fraTessarelSystemInformation.setVisible(false);

    // The indicator panel.
    fraModelOfTessarel.setParent(this);
    fraModelOfTessarel.setObjectName(QStringLiteral("fraModelOfTessarel"));
    fraModelOfTessarel.setTitle(QStringLiteral("Model of Aldera"));
    auto* panel = new QGridLayout(&fraModelOfTessarel);
    // Shape i stands for bit i of the status from ReadInterrupterStatus, so the order of
    // InterrupterLabels is the order of the bits, lowest first.
    for (int i = 0; i < 6; ++i) {
        auto* shape = new QFrame(&fraModelOfTessarel);
        shape->setObjectName(QStringLiteral("shpOptoInterrupter_%1").arg(i));
        shape->setFrameShape(QFrame::Box);
        shape->setFixedSize(18, 18);
        shape->setAutoFillBackground(true);
        shpOptoInterrupter[static_cast<std::size_t>(i)] = shape;
        auto* label = new QLabel(QString::fromLatin1(InterrupterLabels[i]), &fraModelOfTessarel);
        label->setObjectName(QStringLiteral("lblOptoInterrupter_%1").arg(i));
        lblOptoInterrupter[static_cast<std::size_t>(i)] = label;
        panel->addWidget(shape, i, 0);
        panel->addWidget(label, i, 1);
    }
    // Gives each shape its "filled" property and colour before the first poll, so that ShapeFilled
    // has something to read from the start.
    ShowInterrupterStatus(0);
    fraModelOfTessarel.setVisible(false);

    cmdCancel.setParent(this);
    cmdCancel.setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel.setText(QStringLiteral("Exit"));
    cmdCancel.setAutoDefault(false);

    auto* left = new QVBoxLayout;
    left->addWidget(&StepFrames);
    left->addWidget(&fraTessarelSystemInformation);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addWidget(&fraModelOfTessarel, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(&cmdCancel, 0, Qt::AlignRight);
    StepFrames.setMinimumWidth(460);

    // A typed carriage return clicks the step's button.
    const auto enterClicks = [this](const char* box, const char* button) {
        // Button and Entry return null for a name that is not in the Steps table, and the results
        // are used here unchecked. A control renamed in the table must be renamed in these calls
        // too.
        QPushButton* target = Button(QString::fromLatin1(button));
        connect(Entry(QString::fromLatin1(box)), &QLineEdit::returnPressed, target,
                &QPushButton::click);
    };
    enterClicks("txtName", "cmdEnterName");
    enterClicks("txtReadHeadNumber", "cmdEnterReadHeadNumber");
    enterClicks("txtShopOrderNumber", "cmdEnterShopOrderNumber");
    enterClicks("txtSerialNumber", "cmdAssignSerialNumber");
    connect(Button(QStringLiteral("cmdEnterName")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdEnterName_Click);
    // Both buttons of step 2 lead to the same handler, which moves on only when both numbers are
    // filled in. The operator may therefore enter them in either order.
    connect(Button(QStringLiteral("cmdEnterReadHeadNumber")), &QPushButton::clicked, this,
            &frmTestFullSystem::RecordUnitNumbers);
    connect(Button(QStringLiteral("cmdEnterShopOrderNumber")), &QPushButton::clicked, this,
            &frmTestFullSystem::RecordUnitNumbers);
    connect(Button(QStringLiteral("cmdInstrumentIsOn")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdInstrumentIsOn_Click);
    connect(Button(QStringLiteral("cmdInstrumentIsReady0")), &QPushButton::clicked, this,
            [this] { cmdInstrumentIsReady_Click(0); });
    connect(Button(QStringLiteral("cmdInstrumentIsReady1")), &QPushButton::clicked, this,
            [this] { cmdInstrumentIsReady_Click(1); });
    connect(Button(QStringLiteral("cmdOverrideVoltageError")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdOverrideVoltageError_Click);
    connect(Button(QStringLiteral("cmdPowerSupplyVoltages")), &QPushButton::clicked, this,
            &frmTestFullSystem::cmdPowerSupplyVoltages_Click);
    connect(Button(QStringLiteral("cmdVerifyPhotointerruptersAreUnblocked")), &QPushButton::clicked,
            this, &frmTestFullSystem::cmdVerifyPhotointerruptersAreUnblocked_Click);
    connect(&cmdCancel, &QPushButton::clicked, this, &frmTestFullSystem::cmdCancel_Click);
    ConnectInterrupterSteps();
    ConnectCalibrationSteps();
    ConnectSerialNumberSteps();

    // Only turns to the first page; CurrentStep is set by ShowStep, which Form_Activate calls.
    StepFrames.setCurrentIndex(0);
}

frmTestFullSystem::~frmTestFullSystem() = default;

// Looks up a button made from the Steps table by its object name; null when the table has no such
// button. cmdCancel is a member of its own and is not found here.
QPushButton* frmTestFullSystem::Button(const QString& name) const {
    const auto found = buttons_.find(name);
    return found == buttons_.end() ? nullptr : found->second;
}

QLineEdit* frmTestFullSystem::Entry(const QString& name) const {
    const auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : found->second;
}

frmTestFullSystem* frmTestFullSystem::Current() {
    return theWindow().data();
}

void frmTestFullSystem::Showform() {
    // The lambda makes the window here, inside the class, because ShowModal is a template of the
    // base and could not reach a constructor that is not public. ShowModal keeps the pointer in
    // theWindow() while the window is open and deletes the window afterwards.
    ShowModal(theWindow(), [](QWidget* owner) { return new frmTestFullSystem(owner); });
}

void frmTestFullSystem::Form_Activate() {
    ShowStep(1);
    Entry(QStringLiteral("txtName"))->setFocus();
}

// Sets the step number and the visible page together. Handlers check CurrentStep before doing
// anything, so a page turned without this call would show buttons that do not respond. Steps count
// from 1 and pages from 0.
void frmTestFullSystem::ShowStep(int step) {
    CurrentStep = step;
    StepFrames.setCurrentIndex(step - 1);
}

// Fills shape i when bit i of the status is set. A status of 36 is binary 100100, so shapes 2 and
// 5 turn black: tray ejected and head at home. A clear bit gives the shape the window's own
// background colour.
void frmTestFullSystem::ShowInterrupterStatus(std::int16_t status) {
    for (int i = 0; i < 6; ++i) {
        QFrame* shape = shpOptoInterrupter[static_cast<std::size_t>(i)];
        const bool filled = (status & (1 << i)) != 0;
        // The state is kept as a property as well as a colour, so ShapeFilled can read it back
        // without comparing palettes.
        shape->setProperty("filled", filled);
        QPalette palette = shape->palette();
        palette.setColor(QPalette::Window,
                         filled ? QColor(0, 0, 0) : this->palette().color(QPalette::Window));
        shape->setPalette(palette);
    }
}

bool frmTestFullSystem::ShapeFilled(int shape) const {
    return shpOptoInterrupter[static_cast<std::size_t>(shape)]->property("filled").toBool();
}

void frmTestFullSystem::SetVisibleHidden(bool visible) {
    // Not QDialog's: hiding it so would end the window's modal showing.
    QWidget::setVisible(visible);
}

// ---------------------------------------------------------------- the log

bool frmTestFullSystem::LogLine(const QString& line) {
    // False means that LogFailure has already told the operator and called Exit. The caller must
    // then return at once, without turning the page or reporting a second failure.
    if (Log.Write(line))
        return true;
    LogFailure();
    return false;
}

// Abandon comes before Exit because Exit goes on to close the log and asks the operator to retry
// for as long as closing fails.
void frmTestFullSystem::LogFailure() {
    ui::MsgBox(sLogFailure, ui::vbOKOnly | ui::vbExclamation, sLogFailureTitle);
    Log.Abandon();
    Exit();
}

void frmTestFullSystem::FailStep(const QString& prompt, const QString& title,
                                 const QString& logLine) {
    // An empty prompt skips the message box and only logs the failure.
    if (!prompt.isEmpty())
        ui::MsgBox(prompt, ui::vbOKOnly | ui::vbExclamation, title);
    // The operator is told first, then the reason is logged, then TestFailed adds its banner and
    // exits. If the reason cannot be logged, LogLine has already started the exit and TestFailed
    // must not run as well.
    if (LogLine(logLine))
        TestFailed();
}

void frmTestFullSystem::TestFailed() {
    // The chain stops at the first line that cannot be written. LogLine has called Exit in that
    // case, so the call below is needed only when all three lines went through.
    if (LogLine(Stars47) &&
        LogLine(QStringLiteral("****** Test FAILED at: ") + Now(QStringLiteral("h:mm:ss AM/PM"))) &&
        LogLine(Stars47))
        Exit();
}

// ---------------------------------------------------------------- step 1

QString frmTestFullSystem::DefaultResultsFolder() {
    // The machine-wide registry value wins if it exists, can be read and is not blank. Otherwise
    // the result is FinalTestResults in the user's documents folder, or in the home folder if the
    // documents folder cannot be found.
    const QString valueName = QString::fromLatin1(DefaultResultsPathValue);
    QVariant value;
    if (modRegistry::ValueExists(modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                 valueName) &&
        modRegistry::QueryValueUnderKey(modRegistry::HKEY_LOCAL_MACHINE, modXlate::RegistryKeyPath,
                                        valueName, value) &&
        !value.toString().trimmed().isEmpty())
        return value.toString().trimmed();
    QString documents;
    if (!modShell::GetFolderPath(modShell::CSIDL_PERSONAL, documents))
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("FinalTestResults"));
}

bool frmTestFullSystem::ResultsFolderReady() {
    // The folder is remembered per user. On first use the default is copied to the user's key, and
    // from then on the user's value counts, so a later change of the machine-wide default does not
    // affect a user who already has one.
    const std::int32_t root = modRegistry::HKEY_CURRENT_USER;
    const QString key = modXlate::RegistryKeyPath;
    const QString where = QStringLiteral("HKEY_CURRENT_USER\\") + key;
    const QString valueName = QString::fromLatin1(ResultsPathValue);
    // Logs the problem and returns false, so that each failing registry call can leave the method
    // in a single statement.
    const auto registryFailure = [](const QString& text) {
        modLog::LogError(text);
        return false;
    };
    if (!modRegistry::KeyExists(root, key) && !modRegistry::CreateKey(root, key))
        return registryFailure(QStringLiteral("Cannot create key: ") + where);
    if (!modRegistry::ValueExists(root, key, valueName)) {
        // A default with another name, such as a machine-wide setting, is not created here. If
        // that folder does not exist, the check further down asks the operator to choose one.
        const QString standard = DefaultResultsFolder();
        // The program's own default folder is made for the first test.
        if (standard.endsWith(QStringLiteral("/FinalTestResults")))
            QDir().mkpath(standard);
        if (!modRegistry::SetValueUnderKey(root, key, valueName, standard))
            return registryFailure(
                QStringLiteral("Cannot set value 'Final Test Results Path' under key: ") + where);
    }
    QVariant value;
    // The value is read back from the registry even when it has just been written, so first use
    // and later uses follow the same path.
    if (!modRegistry::QueryValueUnderKey(root, key, valueName, value))
        return registryFailure(
            QStringLiteral("Cannot read value 'Final Test Results Path' under key: ") + where);
    ResultsFolder = value.toString();
    // The test for an empty text is needed because Qt takes an empty path as the current
    // directory, which exists, and the log would end up there.
    if (!QDir(ResultsFolder).exists() || ResultsFolder.isEmpty()) {
        ui::FolderRequest request;
        request.title = QStringLiteral("Choose a folder for test logfiles:");
        request.initialFolder = ResultsFolder;
        const std::optional<QString> chosen = ui::ChooseFolder(request);
        // Cancelling the choice also returns false, and cmdEnterName_Click treats that like any
        // other log failure: the test ends.
        if (!chosen || chosen->isEmpty())
            return false;
        // The new choice is stored before it is tested for writing. If it turns out not to be
        // writable, this run ends, and the next run starts from the same stored folder.
        ResultsFolder = *chosen;
        if (!modRegistry::SetValueUnderKey(root, key, valueName, ResultsFolder))
            return registryFailure(
                QStringLiteral("Cannot modify value 'Final Test Results Path' under key: ") +
                where);
    }
    return FinalTestLog::FolderIsWritable(ResultsFolder);
}

void frmTestFullSystem::cmdEnterName_Click() {
    if (CurrentStep != 1)
        return;
    // Nothing can be logged before there is a folder, so this failure goes straight to LogFailure
    // rather than through FailStep, which would try to write a line.
    if (!ResultsFolderReady()) {
        LogFailure();
        return;
    }
    // The log's file is chosen once the instrument has said who it is; until
    // then its lines wait.
    Log.Begin(ResultsFolder, basic::Clock::Now());
    // The name goes into the log as typed; an empty name is not refused.
    if (!LogLine(QStringLiteral("Aldera system initialization and test on: ") +
                 Now(QStringLiteral("mm/dd/yyyy")) + QStringLiteral(" at ") +
                 Now(QStringLiteral("hh:mm:ss AM/PM")) + QStringLiteral(" by: ") +
                 Entry(QStringLiteral("txtName"))->text()))
        return;
    ShowStep(2);
    Entry(QStringLiteral("txtPumpSerialNumber0"))->setFocus();
}

// ---------------------------------------------------------------- step 2

void frmTestFullSystem::RecordUnitNumbers() {
    if (CurrentStep != 2)
        return;
    const QString readHead = Entry(QStringLiteral("txtReadHeadNumber"))->text();
    const QString shopOrder = Entry(QStringLiteral("txtShopOrderNumber"))->text();
    // With either number missing, the click does nothing and the step stays open. The pump numbers
    // are not required, because a pump may not be installed.
    if (readHead.isEmpty() || shopOrder.isEmpty())
        return;
    // An empty box gives "Not installed" and a tab; an entry of 1234 gives "serial # 1234" and a
    // tab.
    const auto pump = [this](const char* box) {
        const QString serial = Entry(QString::fromLatin1(box))->text();
        return serial.isEmpty() ? QStringLiteral("Not installed\t")
                                : QStringLiteral("serial # ") + serial + QStringLiteral("\t");
    };
    // The conditions run in order and stop at the first line that cannot be written, so step 3 is
    // reached only with all three lines accepted by the log.
    if (!LogLine(QStringLiteral("under shop order number: ") + shopOrder +
                 QStringLiteral(", using read head PC board number: ") + readHead) ||
        !LogLine(QStringLiteral("Pump #1: ") + pump("txtPumpSerialNumber0") +
                 QStringLiteral("; Pump #2: ") + pump("txtPumpSerialNumber1")) ||
        !LogLine(QStringLiteral(" ")))
        return;
    ShowStep(3);
}

// ---------------------------------------------------------------- step 3

bool frmTestFullSystem::ConnectWhileHidden(bool& connected) {
    // Two answers come back: the return value says whether the step may go on at all, and
    // `connected` says whether the instrument answered. After a false return the exit is under way
    // and the caller just leaves; reporting a failed connection is the caller's task.
    ++busy_;
    SetVisibleHidden(false);
    int result = modQlon::ConnectResult::NotOpened;
    try {
        result = modQlon::AssureConnectionToQuillon(false);
    } catch (const serial::PortError&) {
        // A port error counts as not connected. It has to be caught here: if it escaped, the
        // window would stay hidden and busy_ would stay raised, so that Exit would only ever note
        // the request.
        result = modQlon::ConnectResult::NotOpened;
    }
    SetVisibleHidden(true);
    // Lowered before the check for a requested exit, because Exit does nothing but set the flag
    // while busy_ is above zero.
    --busy_;
    connected = result == modQlon::ConnectResult::Connected;
    if (exitRequested_) {
        Exit();
        return false;
    }
    return true;
}

void frmTestFullSystem::cmdInstrumentIsOn_Click() {
    // The busy_ test keeps a second click from starting another connection while the first is
    // still being made.
    if (CurrentStep != 3 || busy_ > 0)
        return;
    if (!LogLine(QStringLiteral("At power-up, LEDs properly indicate waiting for communication "
                                "with PC")))
        return;
    bool connected = false;
    if (!ConnectWhileHidden(connected))
        return;
    if (!connected) {
        FailStep(QStringLiteral("Cannot communicate with Aldera."),
                 QStringLiteral("Further testing abandoned"),
                 QStringLiteral("Cannot communicate with Aldera."));
        return;
    }
    // From here on the log is this instrument's own file.
    if (!Log.OpenFor(modQlon::SerialNumber)) {
        LogFailure();
        return;
    }

    // The files' versions against the instrument's, as plain texts: an
    // unreadable file (empty version) counts as up to date.
    const QString softlogic = modQlon::VersionOf(QStringLiteral("Softlogic.hex"));
    const QString firmware = modQlon::VersionOf(QStringLiteral("Firmware.hex"));
    // The texts are compared character by character from the left: a file version "1.2.04" is
    // later than an instrument's "1.2.03", so the instrument is not up to date. Both files must be
    // no later than what the instrument holds.
    const bool upToDate = QString::compare(softlogic, modQlon::SoftlogicVersion) <= 0 &&
                          QString::compare(firmware, modQlon::FirmwareVersion) <= 0;
    // The button to leave things unchanged appears only for an up-to-date instrument. Otherwise
    // the download is the only way on from step 4.
    Button(QStringLiteral("cmdInstrumentIsReady1"))->setVisible(upToDate);
    ShowStep(4);
}

// ---------------------------------------------------------------- exit

void frmTestFullSystem::cmdCancel_Click() {
    Exit();
}

void frmTestFullSystem::Exit() {
    // The message box below can let in another request to exit. This flag stops a second pass
    // through the farewell and the closing of the log.
    if (closing_)
        return;
    // A step waiting for the instrument stops first, then exits.
    if (busy_ > 0) {
        // The work in progress sees this flag when it next checks, lowers busy_ and calls Exit
        // again, which then goes through. Any new code that raises busy_ has to do the same, or
        // the Exit button will seem dead.
        exitRequested_ = true;
        return;
    }
    closing_ = true;
    if (modQlon::Connected) {
        try {
            modQlon::Goodbye();
        } catch (const serial::PortError&) {
            // The port is gone; there is no one to say goodbye to.
        }
    }
    // Tries until the log closes or the operator cancels. Cancelling gives up on the log but still
    // closes the window.
    while (!Log.Close()) {
        if (ui::MsgBox(Log.LastError(), ui::vbRetryCancel | ui::vbExclamation, sCloseFailedTitle) !=
            ui::vbRetry)
            break;
    }
    // Ends the modal showing, after which ShowModal deletes the window. The result is Rejected
    // however the test ended, so it says nothing about pass or fail.
    done(QDialog::Rejected);
}

// ---------------------------------------------------------------- steps 4 and 5

float frmTestFullSystem::SupplyVolts(int channel, std::int16_t raw) {
    // Converts a raw converter reading with the channel's own scale. The last channel is the
    // negative supply and is measured as a positive value, so its sign is turned: a product of
    // 12.0 becomes -12.0.
    const double volts = raw * SupplyConverter::Scale(channel);
    return static_cast<float>(channel == SupplyConverter::ChannelCount - 1 ? -volts : volts);
}

// Returns the deviation as a fraction of the nominal voltage. For a nominal value below 0.5 V in
// size it is the plain difference in volts, which avoids dividing by zero or nearly zero. Measured
// 5.4 against 5 gives 0.08; measured 0.15 against 0 gives 0.15. The absolute value makes it work
// for negative supplies too.
float frmTestFullSystem::Deviation(float volts, float nominal) {
    const float divisor = std::abs(nominal) < 0.5F ? 1.0F : nominal;
    return static_cast<float>(std::abs((static_cast<double>(volts) - nominal) / divisor));
}

// For a nominal 5 V, a reading of 5.5 passes, while 5.51 deviates by about 0.102 and is bad.
bool frmTestFullSystem::VoltageIsBad(float volts, float nominal) {
    // Compared in single precision: a deviation of exactly 0.1 passes.
    return Deviation(volts, nominal) > 0.1F;
}

// Searches the whole window by object name and returns null if nothing matches, so the name must
// be one from the Steps table.
QLabel* frmTestFullSystem::StepLabel(const char* name) const {
    return findChild<QLabel*>(QString::fromLatin1(name));
}

void frmTestFullSystem::cmdInstrumentIsReady_Click(int index) {
    if (CurrentStep != 4 || busy_ > 0)
        return;
    if (index == 0) {
        // Softlogic goes first, and firmware follows only if it succeeded. A false result needs no
        // handling here, since DownloadNewFile has by then reported the failure or started the
        // exit.
        if (DownloadNewFile(QStringLiteral("Softlogic")) &&
            DownloadNewFile(QStringLiteral("Firmware")))
            CheckSupplyVoltages();
        return;
    }
    // Keeping the old versions is the operator's decision, so it has to be in the log before the
    // test goes on.
    if (!LogLine(QStringLiteral("********The existing firmware and softlogic were retained, by "
                                "operator override********")))
        return;
    CheckSupplyVoltages();
}

bool frmTestFullSystem::DownloadNewFile(const QString& kind) {
    // The kind is also the file's name: "Softlogic" gives Softlogic.hex, the same file whose
    // version was compared in step 3.
    const QString path = modQlon::FirmwareFilePath(kind + QStringLiteral(".hex"));
    TextFile file;
    // The file is opened before the window is hidden and the instrument touched, so a missing file
    // ends the test without a download having begun.
    if (!file.open(path, TextFile::Mode::Input)) {
        const TextFile::Error& error = file.lastError();
        FailStep(QStringLiteral("When trying to open the file: ") + path +
                     QStringLiteral(" , we got Error #") + basic::Str(error.number) +
                     QStringLiteral(" : ") + error.description,
                 QStringLiteral("Cannot open firmware or softlogic data file"),
                 QStringLiteral("Cannot open firmware or softlogic data file."));
        return false;
    }
    ++busy_;
    SetVisibleHidden(false);
    QString failure;
    try {
        // An empty text means success. Errors reported as text and port errors that are thrown
        // both end up in `failure`, so they share one way out below.
        failure = modQlon::DownloadHexFile(file, false);
    } catch (const serial::PortError& error) {
        // The port failed under the download: the connection is gone.
        modQlon::ForgetConnection();
        failure = error.Description();
    }
    SetVisibleHidden(true);
    --busy_;
    // Checked before the failure text: if the operator has asked to leave, the window closes
    // without a further message about the download.
    if (exitRequested_) {
        Exit();
        return false;
    }
    if (!failure.isEmpty()) {
        const QString title = kind + QStringLiteral(" downloading was NOT successful");
        FailStep(failure, title, title + QStringLiteral("."));
        return false;
    }
    // Anything but the exact text "Softlogic" is logged as firmware, so the spelling passed by
    // cmdInstrumentIsReady_Click matters.
    const QString loaded = kind == QLatin1String("Softlogic") ? QStringLiteral("New softlogic")
                                                              : QStringLiteral("New firmware");
    if (!LogLine(loaded + QStringLiteral(" was loaded, from the file: ") + path))
        return false;
    // The instrument starts afresh with its new image.
    bool connected = false;
    if (!ConnectWhileHidden(connected))
        return false;
    if (!connected) {
        const QString text = QStringLiteral(
            "After loading new firmware or softlogic, cannot communicate with Aldera.");
        FailStep(text, QStringLiteral("Further testing abandoned"), text);
        return false;
    }
    return true;
}

void frmTestFullSystem::CheckSupplyVoltages() {
    // The page is shown before measuring, so the operator sees the values arrive. Its buttons are
    // still hidden at this point and appear at the end of this method.
    ShowStep(5);
    fraTessarelSystemInformation.setVisible(true);
    txtBoardNumber.setText(modQlon::SerialNumber);
    txtSoftLogicRevision.setText(modQlon::SoftlogicVersion);
    txtFirmwareRevision.setText(modQlon::FirmwareVersion);
    txtBootstrapRevision.setText(modQlon::BootVersion);

    // Columns for the log, built channel by channel along with the display. The marks are written
    // only when at least one voltage is bad.
    QString captions, values, expected, marks;
    ++busy_;
    // The work is wrapped in a lambda so that each early return and each port error comes back to
    // the one place that lowers busy_. The text returned is empty on success; otherwise its
    // prefix, "board:" or "supply:", tells which message to show.
    const QString failure = [&]() -> QString {
        try {
            modQlon::ReleaseMotors();
            modQlon::FlushInput();
            QString word;
            QString error = modQlon::Peek(QStringLiteral("0F002"), word);
            if (!error.isEmpty())
                return QStringLiteral("board:") + error;
            // The board revision is the third character of the word: "12B4" would give "B".
            txtBoardRevision.setText(word.mid(2, 1));
            // Cleared first and then only ever set in the loop, so one bad channel is enough to
            // fail the step, whatever the later ones read.
            VoltageError = false;
            for (int i = 0; i < SupplyConverter::ChannelCount; ++i) {
                std::int16_t raw = 0;
                error = SupplyConverter::ReadRaw(i, raw);
                if (!error.isEmpty())
                    return QStringLiteral("supply:") + error;
                const float volts = SupplyVolts(i, raw);
                const QString shown = basic::FormatSingle(volts, QStringLiteral("0.00"));
                QLineEdit* box = txtPowerSupplyVoltages[static_cast<std::size_t>(i)];
                box->setText(shown);
                const QString caption = SupplyConverter::Caption(i);
                // The nominal voltage is taken from the number in the channel's caption. Rewording
                // a caption can therefore change the limits of the test.
                const auto nominal = static_cast<float>(basic::Val(caption));
                const bool bad = VoltageIsBad(volts, nominal);
                lblPowerSupplyErrors[static_cast<std::size_t>(i)]->setVisible(bad);
                QPalette palette = box->palette();
                palette.setColor(QPalette::Base,
                                 bad ? QColor(255, 0, 0) : this->palette().color(QPalette::Window));
                box->setPalette(palette);
                VoltageError = VoltageError || bad;
                // Longer captions need fewer tabs to stay above the values: two after channels 0
                // to 3, one after channel 4 and none after that.
                captions += caption + (i <= 3   ? QStringLiteral("\t\t")
                                       : i == 4 ? QStringLiteral("\t")
                                                : QString());
                values += shown + QStringLiteral("\t\t");
                expected += basic::Format(nominal, QStringLiteral("0.00")) + QStringLiteral("\t\t");
                marks += bad ? QStringLiteral("Bad\t\t") : QStringLiteral("\t");
            }
            return {};
        } catch (const serial::PortError& error) {
            return QStringLiteral("supply:") + error.Description();
        }
    }();
    --busy_;
    if (exitRequested_) {
        Exit();
        return;
    }
    if (failure.startsWith(QStringLiteral("board:"))) {
        // Cuts off the six characters of "board:", leaving the bare error text.
        const QString error = failure.mid(6);
        FailStep(error,
                 QStringLiteral("Cannot read ID number of main board.  Further testing abandoned"),
                 QStringLiteral("Cannot read ID number of main board: ") + error);
        return;
    }
    if (!failure.isEmpty()) {
        // The other prefix, "supply:", is seven characters long.
        const QString error = failure.mid(7);
        FailStep(error,
                 QStringLiteral("Cannot read power supply voltages.  Further testing abandoned"),
                 QStringLiteral("Cannot read power supply voltages: ") + error);
        return;
    }

    const ProgramVersion version = CurrentProgramVersion();
    const QStringList lines = {
        QStringLiteral(" "),
        QStringLiteral("ID number of main board: ") + txtBoardNumber.text() +
            QStringLiteral("\t   Rev. number of main board: ") + txtBoardRevision.text(),
        QStringLiteral("Aldera PC control software providing this test is Revision: ") +
            version.text(),
        QStringLiteral("SoftLogic revision: ") + txtSoftLogicRevision.text() +
            QStringLiteral("\tFirmware revision: ") + txtFirmwareRevision.text() +
            QStringLiteral("\tBootstrap revision: ") + txtBootstrapRevision.text(),
        QStringLiteral(" "),
        QStringLiteral("Power supply voltage measurements are:"),
        captions,
        values,
        QStringLiteral("Acceptable values are within 10% of the expected readings:"),
        expected,
    };
    // Stops at the first line that cannot be logged. The buttons are then never shown, because the
    // window is already closing.
    for (const QString& line : lines)
        if (!LogLine(line))
            return;
    QPushButton* ok = Button(QStringLiteral("cmdPowerSupplyVoltages"));
    // VoltageError outlives this method: cmdPowerSupplyVoltages_Click reads it to decide whether
    // the same button means going on or giving up. The button's text is changed to "Abort" to
    // match.
    if (VoltageError) {
        StepLabel("lblPowerSupplyVoltagesBAD")->setVisible(true);
        Button(QStringLiteral("cmdOverrideVoltageError"))->setVisible(true);
        if (!LogLine(marks))
            return;
        ok->setText(QStringLiteral("Abort"));
    } else {
        StepLabel("lblPowerSupplyVoltagesOK")->setVisible(true);
        if (!LogLine(QStringLiteral(
                "These voltages are acceptably close to previously-measured values.")) ||
            !LogLine(QStringLiteral(" ")))
            return;
    }
    ok->setVisible(true);
    ok->setFocus();
}

void frmTestFullSystem::cmdOverrideVoltageError_Click() {
    if (CurrentStep != 5 || busy_ > 0)
        return;
    // With the flag cleared, the call at the end takes the passing way to step 6. The override is
    // logged first, and if that fails the step does not go on.
    VoltageError = false;
    if (!LogLine(QStringLiteral("***********Although these voltages are very different from "
                                "values previously measured")) ||
        !LogLine(QStringLiteral("during main board test, they are approved by operator "
                                "over-ride**********************")) ||
        !LogLine(QStringLiteral(" ")))
        return;
    cmdPowerSupplyVoltages_Click();
}

// ---------------------------------------------------------------- step 6

QString frmTestFullSystem::ReadInterrupterStatus(std::int16_t& status) {
    QString word;
    // The six photointerrupters are the low six bits of the word's high byte, that is, of its
    // first two hexadecimal digits. A word "C500" has the high byte C5, or 197; masked with 63
    // that leaves 5, so bits 0 and 2 are set: a lid sensor and the ejected tray.
    const QString failure = modQlon::Peek(QStringLiteral("0F160"), word);
    if (!failure.isEmpty())
        return failure;
    bool isNumber = false;
    const int high = word.left(2).toInt(&isNumber, 16);
    // The word must have exactly four characters. With a shorter one, the first two digits would
    // not be the high byte.
    if (!isNumber || word.size() != 4)
        return QStringLiteral("The photointerrupters' word is not hexadecimal: ") + word;
    status = static_cast<std::int16_t>(high & 63);
    return {};
}

void frmTestFullSystem::cmdPowerSupplyVoltages_Click() {
    if (CurrentStep != 5 || busy_ > 0)
        return;
    // Serves both as OK and as Abort. With a bad voltage still standing, the click records the
    // reason and fails the test.
    if (VoltageError) {
        if (LogLine(QStringLiteral(
                "Power supply voltages are too different from values during main board test.")))
            TestFailed();
        return;
    }
    ShowStep(6);
    fraModelOfTessarel.setVisible(true);
    // Does not return until the scan has ended, so it has to be the last thing done here.
    InitialScan();
}

void frmTestFullSystem::InitialScan() {
    // Must be cleared before the loop, since cmdVerifyPhotointerruptersAreUnblocked_Click ignores
    // clicks while it is set.
    ScanStop = false;
    ++busy_;
    QString failure;
    // Both flags are set by button clicks that are handled while this loop is still running. A
    // click does not end the loop on the spot; the condition notices it after the current round.
    while (!ScanStop && !exitRequested_) {
        std::int16_t status = 0;
        try {
            failure = ReadInterrupterStatus(status);
        } catch (const serial::PortError& error) {
            failure = error.Description();
        }
        // Leaves the loop before the reading is stored, so InterrupterStatus keeps the last good
        // value and not the zero that `status` starts with, which would look like a pass.
        if (!failure.isEmpty())
            break;
        InterrupterStatus = status;
        ShowInterrupterStatus(status);
        // Gives about five readings a second, so the indicator panel follows the operator's hands
        // as parts are moved.
        modQlon::WaitSeconds(0.2F);
    }
    --busy_;
    // A requested exit comes before any reading error, so the operator who leaves gets no further
    // message. When the scan ended through ScanStop, `failure` is empty and there is nothing more
    // to do, as the click handler has already turned the page.
    if (exitRequested_) {
        Exit();
        return;
    }
    if (!failure.isEmpty())
        FailStep(failure,
                 QStringLiteral("Cannot read photointerrupters status.  Further testing abandoned"),
                 QStringLiteral("During initial scan, cannot read photointerrupters status: ") +
                     failure);
}

void frmTestFullSystem::cmdVerifyPhotointerruptersAreUnblocked_Click() {
    // Once the scan has been stopped, InterrupterStatus is no longer refreshed, so a late click
    // must not be judged by it.
    if (CurrentStep != 6 || ScanStop)
        return;
    // Judges the latest reading from InitialScan rather than taking a new one; zero means that
    // none of the six is blocked. On Retry the scan simply goes on, the operator clears the
    // blockage and clicks again.
    if (InterrupterStatus != 0) {
        if (ui::MsgBox(
                QStringLiteral("All photointerrupters should be clear, but some are blocked."),
                ui::vbRetryCancel | ui::vbExclamation,
                QStringLiteral("Photointerrupter ERROR: click CANCEL to abandon this test")) ==
            ui::vbRetry)
            return;
        // The scan is still running beneath this handler, so the Exit inside TestFailed only sets
        // exitRequested_. InitialScan then leaves its loop and closes the window.
        if (LogLine(QStringLiteral("Photointerrupter status should be zero, but is: ") +
                    basic::Hex(InterrupterStatus)))
            TestFailed();
        return;
    }
    // Set before logging, so that the scan ends whether or not the line can be written.
    ScanStop = true;
    if (!LogLine(QStringLiteral("Photointerrupter initial status is zero, as expected.")))
        return;
    ShowStep(7);
}

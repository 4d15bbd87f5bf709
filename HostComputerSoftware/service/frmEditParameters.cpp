/*
 * Lets a technician pick one numbered instrument parameter, see its value, edit it and write it
 * back. A list click or a typed number leads to ShowValueOfParameter, which fills ParameterValue
 * or, for records, ParameterRecord; typing in a value box converts the text back into the same
 * field, and Save sends that field. The window may go away during a link request or processEvents,
 * so a QPointer to it and closing_ are tested before work goes on. programUpdates_ marks changes
 * made by the program itself, and selectionHolds_ keeps the selection disabled, with keys queued,
 * during a read or write.
 */
#include "service/frmEditParameters.h"

#include "core/DialogPlacement.h"
#include "core/FloatWord.h"
#include "core/RunTimeError.h"
#include "core/frmMain.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "serial/SerialLine.h"
#include "service/InstrumentConnection.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <cfloat>
#include <cmath>

// Static, so the last record read or edited outlives the window that showed it.
modK731::RecordParameter frmEditParameters::ParameterRecord{};
QString frmEditParameters::BackupFolder;
bool frmEditParameters::RestoreSameUnitOnly = false;

const QString frmEditParameters::sInstrumentBusy =
    QStringLiteral("The luminometer is busy with a run.  Use this tool after it has ended.");
const QString frmEditParameters::sInstrumentBusyTitle = QStringLiteral("Instrument busy");

namespace {

const QString WindowName = QStringLiteral("frmEditParameters");
const QString ValueHeading = QStringLiteral("parameter's value is:");
const QString RecordHeading = QStringLiteral("Reagent is:");
const QString Uninitialized = QStringLiteral("Uninitialized");
const QString ReadError = QStringLiteral("Error");
const QString NotYetDefined = QStringLiteral("Not yet defined");
const QString Deleted = QStringLiteral("Deleted");
const QString RecordRatio = QStringLiteral("PMT/PD ratio");
const QString DecimalInteger = QStringLiteral("decimal integer");
const QString Hexadecimal = QStringLiteral("hexadecimal");
const QString FloatingPoint = QStringLiteral("floating point");
const QString StringType = QStringLiteral("string");
const QString CannotWrite1 = QStringLiteral("Can't write ");
const QString CannotWrite2 = QStringLiteral("to parameter #");
const QString CannotWriteTitle = QStringLiteral("Error writing new parameter value");
// The request carries the number as two hexadecimal digits.
constexpr double LargestRequestNumber = 255;

// A local static is built on first use, so it does not depend on the order in which other static
// objects are initialized. An empty code makes BuildList fall back to BuildModelCode.
QString& listModelCode() {
    static QString code;
    return code;
}

void processEvents() {
    QCoreApplication::processEvents();
}

// Str puts a blank in the sign's place of a number that is not negative, so 7 comes back as " 7";
// the number box needs plain "7".
QString ltrimStr(double value) {
    return basic::Str(value).trimmed();
}

// A link request whose port fails reports the failure as its result, as any
// other failure of the request.
template <typename Request> QString linkRequest(Request request) {
    // An empty result means success. Only a port error is turned into text here; any other
    // exception passes on to the caller.
    try {
        return request();
    } catch (const serial::PortError& error) {
        return error.Description();
    }
}

// Numeric text as the all-formats view takes it: a whole number, a decimal
// number or one with an exponent, nothing else.
bool isNumericText(const QString& text) {
    bool ok = false;
    // The C locale keeps the decimal point a point whatever the regional settings of the PC are.
    QLocale::c().toDouble(text.trimmed(), &ok);
    return ok;
}

// A finite double beyond the range of a float, such as 1e39, raises the overflow error instead of
// being cast. Infinities and NaN pass the test and are cast as they are.
float singleOf(double value) {
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        throw basic::OverflowError();
    return static_cast<float>(value);
}

// The hexadecimal view: one to eight hexadecimal digits (leading zeros not
// counted); more digits overflow the word; anything else is no number.
std::optional<std::int32_t> hexadecimalWord(const QString& text) {
    QString digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (!modQlon::HexDigit(c))
            return std::nullopt;
    // The last digit stays even when it is zero, so "0000" becomes "0" and not an empty text.
    // "00000000FF" shrinks to "FF" and gives 255, although it has more than eight digits.
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    if (digits.size() > 8)
        throw basic::OverflowError();
    // Read as unsigned first, because a word with its top bit set does not fit a signed parse:
    // "FFFFFFFF" becomes -1.
    return static_cast<std::int32_t>(digits.toUInt(nullptr, 16));
}

} // namespace

// ---------------------------------------------------------------- loading

void frmEditParameters::SetModelCodeForList(const QString& modelCode) {
    // Takes effect for windows built afterwards, since BuildList reads the code while the
    // constructor runs.
    listModelCode() = modelCode;
}

// Builds the controls, connects them and then calls Form_Load. The signals are already live while
// the list is filled, which is why BuildList raises programUpdates_.
frmEditParameters::frmEditParameters() : QDialog(nullptr) {
    setObjectName(WindowName);
    setWindowTitle(QStringLiteral("Edit Parameters"));
    setModal(true);

    fraSelectParameter.setObjectName(QStringLiteral("fraSelectParameter"));
    fraSelectParameter.setTitle(QStringLiteral("Select a parameter"));
    lblParameterNumber.setText(QStringLiteral("by its number:"));
    txtParameterNumber.setObjectName(QStringLiteral("txtParameterNumber"));
    txtParameterNumber.setMaximumWidth(60);
    updParameterNumber.setObjectName(QStringLiteral("updParameterNumber"));
    updParameterNumber.SetMin(0);
    // Limits only the arrows. A number typed into the box may go beyond LAST_PARAMETER and is
    // checked in txtParameterNumber_Change.
    updParameterNumber.SetMax(LAST_PARAMETER);
    lblParameterName.setText(QStringLiteral("or by its name:"));
    lstParameterName.setObjectName(QStringLiteral("lstParameterName"));
    lstParameterName.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstParameterName.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lstParameterName.setFixedHeight(170);
    // The controls placed here are members that become children of the frame. A frame deletes the
    // children it still has when it is destroyed, so the class must declare the frames ahead of
    // the member controls put into them, which makes those controls go first.
    auto* select = new QGridLayout(&fraSelectParameter);
    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(&txtParameterNumber);
    numberRow->addWidget(&updParameterNumber);
    numberRow->addStretch();
    select->addWidget(&lblParameterNumber, 0, 0);
    select->addLayout(numberRow, 0, 1);
    select->addWidget(&lblParameterName, 1, 0, Qt::AlignTop);
    select->addWidget(&lstParameterName, 1, 1);

    lblParameterHeading.setObjectName(QStringLiteral("lblParameterHeading"));
    // The index of a box carries meaning for txtParameterValue_Change: 0 is the main value, 1 to 3
    // are the hexadecimal, floating point and string views, and 4 is the name in a record.
    for (int i = 0; i < ValueBoxCount; ++i) {
        txtParameterValue[i] = new QLineEdit(this);
        txtParameterValue[i]->setObjectName(QStringLiteral("txtParameterValue%1").arg(i));
    }
    static const char* const typeCaptions[TypeLabelCount] = {
        "", "hexadecimal", "floating point", "string", "name", "last modified:"};
    for (int i = 0; i < TypeLabelCount; ++i) {
        lblParameterType[i] = new QLabel(QString::fromLatin1(typeCaptions[i]), this);
        lblParameterType[i]->setObjectName(QStringLiteral("lblParameterType%1").arg(i));
    }
    // Caption 0 starts empty and is set anew with each value, so room is kept for its longer
    // texts.
    lblParameterType[0]->setMinimumWidth(120);

    fraParameterAlternatives.setObjectName(QStringLiteral("fraParameterAlternatives"));
    auto* alternatives = new QGridLayout(&fraParameterAlternatives);
    for (int i = 1; i <= 3; ++i) {
        alternatives->addWidget(txtParameterValue[i], i - 1, 0);
        alternatives->addWidget(lblParameterType[i], i - 1, 1);
    }
    fraParameterReagent.setObjectName(QStringLiteral("fraParameterReagent"));
    lblParameterTimestamp.setObjectName(QStringLiteral("lblParameterTimestamp"));
    auto* reagent = new QGridLayout(&fraParameterReagent);
    reagent->addWidget(txtParameterValue[4], 0, 0);
    reagent->addWidget(lblParameterType[4], 0, 1);
    auto* stamp = new QHBoxLayout;
    stamp->addWidget(lblParameterType[5]);
    stamp->addWidget(&lblParameterTimestamp);
    stamp->addStretch();
    reagent->addLayout(stamp, 1, 0, 1, 2);

    cmdSaveNewValue.setObjectName(QStringLiteral("cmdSaveNewValue"));
    cmdSaveNewValue.setText(QStringLiteral("&Save new value"));
    // In a dialog, Enter typed in an edit box presses an auto-default button. With this off for
    // both buttons, Enter neither writes a value nor closes the window.
    cmdSaveNewValue.setAutoDefault(false);
    cmdQuitEditing.setObjectName(QStringLiteral("cmdQuitEditing"));
    cmdQuitEditing.setText(QStringLiteral("&Quit Editing"));
    cmdQuitEditing.setAutoDefault(false);

    auto* valueRow = new QHBoxLayout;
    valueRow->addWidget(txtParameterValue[0]);
    valueRow->addWidget(lblParameterType[0]);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(&cmdSaveNewValue);
    buttons->addWidget(&cmdQuitEditing);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&fraSelectParameter);
    layout->addWidget(&lblParameterHeading);
    layout->addLayout(valueRow);
    layout->addWidget(&fraParameterAlternatives);
    layout->addWidget(&fraParameterReagent);
    layout->addStretch();
    layout->addLayout(buttons);
    fraParameterAlternatives.setVisible(false);
    fraParameterReagent.setVisible(false);

    connect(&lstParameterName, &QListWidget::currentRowChanged, this,
            [this] { lstParameterName_Click(); });
    // Each change of the text starts a read, not just a finished number: typing 12 asks for
    // parameter 1 first and then for 12.
    connect(&txtParameterNumber, &QLineEdit::textChanged, this,
            [this] { txtParameterNumber_Change(); });
    // The counter is the number box's buddy: its arrows type the number.
    connect(&updParameterNumber, &UpDownCounter::ValueChanged, this,
            [this](std::int32_t value) { txtParameterNumber.setText(ltrimStr(value)); });
    for (int i = 0; i < ValueBoxCount; ++i)
        connect(txtParameterValue[i], &QLineEdit::textChanged, this,
                [this, i] { txtParameterValue_Change(i); });
    connect(&cmdSaveNewValue, &QPushButton::clicked, this, [this] { cmdSaveNewValue_Click(); });
    connect(&cmdQuitEditing, &QPushButton::clicked, this, [this] { cmdQuitEditing_Click(); });

    // Must come before the width is measured below, which needs the filled list.
    Form_Load();
    // Every list text shows whole.
    lstParameterName.setMinimumWidth(lstParameterName.sizeHintForColumn(0) + 30);
    // Keys go to whichever control has the focus, and the focus leaves the
    // disabled selection frame: they are caught before any control sees them.
    qApp->installEventFilter(this);
}

// Qt drops a destroyed object from the event filters of the application, so the filter installed
// in the constructor needs no removal here.
frmEditParameters::~frmEditParameters() = default;

void frmEditParameters::Form_Load() {
    BuildList();
    MakeBackupFolder();
    ParameterNumber = 0;
    CurrentType = 0;
    ParameterValue = 0;
    // Nothing is shown yet: nothing to write.
    SetSaveAllowed(false);
}

// Row 0 must stay the entry for unknown parameters: txtParameterNumber_Change falls back to it and
// starts its search at row 1. After it come the plain parameters of the model, then one row for
// each record number up to LAST_PARAMETER.
void frmEditParameters::BuildList() {
    // Clearing and filling the list can change its current row; the raised counter makes
    // lstParameterName_Click ignore that.
    ++programUpdates_;
    lstParameterName.clear();
    const auto add = [this](const QString& text, std::int32_t code) {
        auto* item = new QListWidgetItem(text, &lstParameterName);
        // Number and type travel with the row as one code, so a selection is decoded from the item
        // and does not depend on the row's position or text.
        item->setData(Qt::UserRole, code);
    };
    add(UnknownParameterText, UnknownParameterListCode);
    const QString model = listModelCode().isEmpty() ? BuildModelCode() : listModelCode();
    for (const ParameterRow& row : PlainParameterRows(model))
        add(row.listText, ParameterListCode(row.number, row.type));
    for (std::int16_t n = PARAMETER_REAGENT_RECORD; n <= LAST_PARAMETER; ++n)
        add(RecordListText(n), ParameterListCode(n, ParameterTypeRecord));
    --programUpdates_;
}

void frmEditParameters::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can be shown more than once, but the connection is made only for the first showing.
    if (activated_)
        return;
    activated_ = true;
    // Kept false until the instrument is connected, so that a release of the hold cannot enable
    // the frame too early.
    selectionOpen_ = false;
    // The technician may type the number while the instrument is connected.
    HoldSelection(&txtParameterNumber);
    // Connecting waits until the show event has returned to the event loop. Form_Activate then
    // releases the hold taken above, so the two calls must stay paired.
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void frmEditParameters::Form_Activate() {
    const Busy busy(this);
    if (closing_)
        return;
    QPointer<frmEditParameters> self(this);
    const bool connected = InstrumentConnection::Connect(false);
    if (!self || closing_)
        return;
    if (!connected) {
        // The hold is deliberately not released on this path: without a connection there is
        // nothing to select.
        Unload();
        return;
    }
    // A request of this window waiting for its reply keeps what arrived.
    if (busy_ == 1)
        modQlon::FlushInput();
    selectionOpen_ = true;
    // Keys typed while the connection was being made are replayed into the number box from here
    // on.
    ReleaseSelection();
}

// Until closing_ is set, a request to close is refused and turned into Quit, so that Unload is the
// one way out.
void frmEditParameters::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    cmdQuitEditing_Click();
}

// Escape arrives here and not in closeEvent, and takes the same way through Quit.
void frmEditParameters::reject() {
    if (closing_)
        QDialog::reject();
    else
        cmdQuitEditing_Click();
}

void frmEditParameters::Showform() {
    if (InstrumentBusyWithRun())
        return;
    frmEditParameters& window = Instance();
    // Sized first, because the centred position depends on the final size.
    window.adjustSize();
    DialogPlacement::CentreOn(window, &MainWindow());
    QPointer<frmEditParameters> self(&window);
    window.exec();
    // exec returns only when the dialog has ended, and the window may have been destroyed by then.
    // It is unloaded here only if it still exists and is not closing already.
    if (self && !self->closing_)
        Unload();
}

// Tells the operator about the run itself, so a caller that gets true has only to return.
bool InstrumentBusyWithRun() {
    if (!modQlon::RunInProgress)
        return false;
    ui::MsgBox(frmEditParameters::sInstrumentBusy, ui::vbExclamation,
               frmEditParameters::sInstrumentBusyTitle);
    return true;
}

void frmEditParameters::cmdQuitEditing_Click() {
    Unload();
}

// ---------------------------------------------------------------- selection held

void frmEditParameters::HoldSelection(QWidget* focus) {
    // Holds nest: only the outermost one notes the focus, because further in the frame is already
    // disabled and the focus has left it. Every hold needs its own release, except when the window
    // is closing.
    if (selectionHolds_++ == 0) {
        QWidget* had = focusWidget();
        // Without a given control, the focus is remembered only if it lies inside the selection
        // frame. Otherwise heldFocus_ is null and eventFilter lets all keys through, for example
        // those typed into a value box.
        heldFocus_ = focus ? focus : had && fraSelectParameter.isAncestorOf(had) ? had : nullptr;
    }
    // Must follow the lines above, since disabling the frame takes the focus away from its
    // controls.
    fraSelectParameter.setEnabled(false);
}

void frmEditParameters::ReleaseSelection() {
    // With two holds the first release only counts down to 1; the second one goes on and opens the
    // frame.
    if (selectionHolds_ > 0 && --selectionHolds_ > 0)
        return;
    fraSelectParameter.setEnabled(selectionOpen_);
    if (!selectionOpen_ || closing_)
        return;
    if (QWidget* target = heldFocus_) {
        target->setFocus(Qt::OtherFocusReason);
        if (target == &txtParameterNumber) {
            // The cursor goes behind the text with nothing selected, so that held digits are
            // appended: with "1" in the box, a held "2" makes "12" and does not replace the "1".
            txtParameterNumber.deselect();
            txtParameterNumber.end(false);
        }
    }
    // From the event loop: the key that started this read is still being
    // handled by the number box.
    if (!heldKeys_.empty())
        QTimer::singleShot(0, this, [this] { ReplayHeldKeys(); });
}

void frmEditParameters::ReplayHeldKeys() {
    // A replayed key can start a read whose release schedules this method again. That inner call
    // must not send later keys while the outer one is still inside sendEvent, or they would
    // overtake it.
    if (replayedKey_)
        return;
    const Busy busy(this);
    QPointer<frmEditParameters> self(this);
    // Stops as soon as a new hold is in force; the keys left in the queue wait for the release
    // that ends it.
    while (!closing_ && selectionHolds_ == 0 && !heldKeys_.empty()) {
        // Taken off the queue before it is sent, so it cannot be replayed twice, and owned here,
        // so it stays valid even if the window is destroyed while handling it.
        const std::unique_ptr<QKeyEvent> key = std::move(heldKeys_.front());
        heldKeys_.pop_front();
        QWidget* target = heldFocus_ ? heldFocus_.data() : &txtParameterNumber;
        // Lets eventFilter recognize this event and pass it on; otherwise the key would go
        // straight back into the queue.
        replayedKey_ = key.get();
        // A key that selects another parameter reads it before it returns.
        QCoreApplication::sendEvent(target, key.get());
        if (!self)
            return;
        replayedKey_ = nullptr;
    }
}

// Sees the events of the whole application. Returning false lets an event go its normal way, while
// true swallows it.
bool frmEditParameters::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    if (event == replayedKey_ || !heldFocus_ || (selectionHolds_ == 0 && heldKeys_.empty()))
        return false;
    // Qt offers a key to the native window object before the widget. Only the widget's turn
    // counts, so a key is not queued twice.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    // Keys typed after the selection opened again wait behind the held ones.
    auto* key = static_cast<QKeyEvent*>(event);
    // Only presses are queued, as copies, because Qt's event does not outlive this call. Releases
    // and shortcut overrides are swallowed.
    if (type == QEvent::KeyPress)
        heldKeys_.push_back(std::make_unique<QKeyEvent>(QEvent::KeyPress, key->key(),
                                                        key->modifiers(), key->text(),
                                                        key->isAutoRepeat(), key->count()));
    // An event that is filtered but not accepted would be offered to the parent widgets as well,
    // and the same key would be queued again.
    key->accept();
    return true;
}

// ---------------------------------------------------------------- program updates

void frmEditParameters::SetByProgram(QLineEdit& box, const QString& text) {
    // A counter and not a flag, so that nested program changes work. setText still emits
    // textChanged, but the change handlers return while the counter is above zero.
    ++programUpdates_;
    box.setText(text);
    --programUpdates_;
}

void frmEditParameters::SelectByProgram(int row) {
    ++programUpdates_;
    lstParameterName.setCurrentRow(row);
    // item() gives null for a row that does not exist, and then there is nothing to scroll to.
    if (QListWidgetItem* item = lstParameterName.item(row))
        lstParameterName.scrollToItem(item);
    --programUpdates_;
}

void frmEditParameters::SetSaveAllowed(bool allowed) {
    // The button's enabled state is itself the permission to write: cmdSaveNewValue_Click tests it
    // and keeps no separate flag.
    cmdSaveNewValue.setEnabled(allowed);
}

// The checkpoint is the number last set in the failing routine, so it tells how far that routine
// had come.
void frmEditParameters::RunTimeErrorBox(const QString& routine, int checkpoint, int number,
                                        const QString& description) {
    ui::MsgBox(QStringLiteral("Error #") + basic::Str(number) + QStringLiteral("; ") + description,
               ui::vbOKOnly,
               QStringLiteral("In frmEditParameters, error in: ") + routine +
                   QStringLiteral("; last OK checkpoint:") + basic::Str(checkpoint));
}

// ---------------------------------------------------------------- selection

void frmEditParameters::lstParameterName_Click() {
    const Busy busy(this);
    if (programUpdates_ > 0 || closing_)
        return;
    QListWidgetItem* item = lstParameterName.currentItem();
    if (!item)
        return;
    const std::int32_t code = item->data(Qt::UserRole).toInt();
    // A code whose number lies beyond the last parameter names nothing that could be read, so the
    // window keeps what it shows.
    if (ListCodeNumber(code) > LAST_PARAMETER)
        return;
    ParameterNumber = static_cast<std::int16_t>(ListCodeNumber(code));
    CurrentType = ListCodeType(code);
    SetByProgram(txtParameterNumber, ltrimStr(ParameterNumber));
    {
        // The counter's ValueChanged would type the number into the box. SetByProgram covers only
        // its own setText, so the counter has to be silenced separately.
        const QSignalBlocker quiet(&updParameterNumber);
        updParameterNumber.SetValue(ParameterNumber);
    }
    QPointer<frmEditParameters> self(this);
    // Held during the read, so that no other parameter can be selected before the reply to this
    // one has been shown.
    HoldSelection();
    ShowValueOfParameter();
    if (self)
        ReleaseSelection();
}

void frmEditParameters::txtParameterNumber_Change() {
    const Busy busy(this);
    if (programUpdates_ > 0 || closing_)
        return;
    // Val takes the leading number of the text and gives 0 for an empty box, so clearing the box
    // selects parameter 0. Halves round to the even neighbour: 12.5 becomes 12 and 13.5 becomes
    // 14.
    const double typed = std::nearbyint(basic::Val(txtParameterNumber.text()));
    if (typed < 0 || typed > LargestRequestNumber) {
        // The request cannot carry this number as itself: nothing is read.
        SelectByProgram(0);
        CurrentType = ParameterTypeNone;
        alternativesShown_ = reagentShown_ = false;
        fraParameterAlternatives.setVisible(false);
        fraParameterReagent.setVisible(false);
        lblParameterHeading.setText(ValueHeading);
        SetByProgram(*txtParameterValue[0], QStringLiteral("No parameter #") + ltrimStr(typed) +
                                                QStringLiteral(" (0 to 60 only)"));
        lblParameterType[0]->setText(ReadError);
        SetSaveAllowed(false);
        return;
    }
    // The range test above must come first; it keeps the number within what a 16-bit integer can
    // hold.
    const auto number = static_cast<std::int16_t>(typed);
    // Row 0 stays selected when no list entry has this number; the number is requested all the
    // same, with the type taken from that row.
    int row = 0;
    for (int i = 1; i < lstParameterName.count(); ++i) {
        if (ListCodeNumber(lstParameterName.item(i)->data(Qt::UserRole).toInt()) == number) {
            row = i;
            break;
        }
    }
    SelectByProgram(row);
    ParameterNumber = number;
    CurrentType = ListCodeType(lstParameterName.item(row)->data(Qt::UserRole).toInt());
    if (number <= LAST_PARAMETER) {
        // For a typed "05" the counter would rewrite the box as "5", and that change of text would
        // start a second read.
        const QSignalBlocker quiet(&updParameterNumber);
        updParameterNumber.SetValue(number);
    }
    QPointer<frmEditParameters> self(this);
    HoldSelection();
    ShowValueOfParameter();
    if (self)
        ReleaseSelection();
}

// ---------------------------------------------------------------- showing

void frmEditParameters::ShowReadFailure() {
    // The previous parameter's word must not be written into this one.
    ParameterValue = 0;
    // For a record this keeps Save off while only the name is typed, as the ratio is still
    // unknown; a typed ratio sets it again.
    valueTypedSinceFailure_ = false;
    SetSaveAllowed(false);
}

// Reads the parameter and shows it by its kind: numbers below PARAMETER_REAGENT_RECORD hold one
// word, shown in the format of CurrentType, and the others hold a record with ratio, name and
// date. The caller must have set ParameterNumber and CurrentType and should hold the selection.
void frmEditParameters::ShowValueOfParameter() {
    const Busy busy(this);
    QPointer<frmEditParameters> self(this);
    int checkpoint = 0;
    try {
        alternativesShown_ = reagentShown_ = false;
        fraParameterAlternatives.setVisible(false);
        fraParameterReagent.setVisible(false);
        checkpoint = 10;
        // A copy, so the request and the test use one number even if the member changes during the
        // read.
        const std::int16_t number = ParameterNumber;
        if (number < PARAMETER_REAGENT_RECORD) {
            checkpoint = 20;
            lblParameterHeading.setText(ValueHeading);
            // The reply goes into a local, and ParameterValue takes it only once the request has
            // succeeded and the window is known to exist.
            std::int32_t value = 0;
            const QString failure =
                linkRequest([&] { return modQlon::ReadParameter(number, value); });
            if (!self || closing_)
                return;
            if (!failure.isEmpty()) {
                checkpoint = 25;
                SetByProgram(*txtParameterValue[0], Uninitialized);
                lblParameterType[0]->setText(ReadError);
                ShowReadFailure();
                return;
            }
            ParameterValue = value;
            valueTypedSinceFailure_ = true;
            switch (CurrentType) {
            case ParameterTypeDecimal:
                checkpoint = 32;
                SetByProgram(*txtParameterValue[0],
                             basic::Format(double(value), QStringLiteral("0")));
                lblParameterType[0]->setText(DecimalInteger);
                break;
            case ParameterTypeFloat:
                checkpoint = 34;
                SetByProgram(*txtParameterValue[0],
                             basic::FormatSingle(FloatWord::ConvertUlToF(value)));
                lblParameterType[0]->setText(FloatingPoint);
                break;
            case ParameterTypeHexadecimal:
                checkpoint = 36;
                SetByProgram(*txtParameterValue[0], basic::Hex(std::int64_t{value}));
                lblParameterType[0]->setText(Hexadecimal);
                break;
            case ParameterTypeString:
                checkpoint = 38;
                SetByProgram(*txtParameterValue[0], modK731::WordToText(value));
                lblParameterType[0]->setText(StringType);
                break;
            // A type without a format of its own is shown in all formats, and the technician
            // chooses one by typing in its box.
            default:
                checkpoint = 39;
                ShowAlternatives();
                return;
            }
            SetSaveAllowed(true);
            return;
        }
        checkpoint = 40;
        lblParameterHeading.setText(RecordHeading);
        modK731::RecordParameter record = ParameterRecord;
        const QString failure =
            linkRequest([&] { return modK731::ReadRecordParameter(number, record); });
        if (!self || closing_)
            return;
        reagentShown_ = true;
        fraParameterReagent.setVisible(true);
        if (!failure.isEmpty()) {
            checkpoint = 52;
            lblParameterType[0]->setText(NotYetDefined);
            SetByProgram(*txtParameterValue[0], Uninitialized);
            // Lets the window repaint between the steps. It can also handle a close, so the test
            // after it must stay.
            processEvents();
            if (!self || closing_)
                return;
            checkpoint = 55;
            // Clears what the previous record left, so that its words cannot be saved under this
            // number.
            ParameterRecord = {0, 0, 0, 0, 0, 0};
            modK731::PackTextIntoWords(QString(), ParameterRecord);
            SetByProgram(*txtParameterValue[4], QString());
            processEvents();
            if (!self || closing_)
                return;
            checkpoint = 58;
            lblParameterTimestamp.setText(QString());
            ShowReadFailure();
            return;
        }
        ParameterRecord = record;
        valueTypedSinceFailure_ = true;
        checkpoint = 60;
        const float ratio = FloatWord::ConvertUlToF(record[0]);
        // A negative ratio marks a deleted record: -1 shows "Deleted" and an empty name, while the
        // ratio itself still appears below. Zero counts as an ordinary ratio.
        if (ratio < 0.0f) {
            checkpoint = 73;
            lblParameterType[0]->setText(Deleted);
            SetByProgram(*txtParameterValue[4], QString());
        } else {
            checkpoint = 76;
            lblParameterType[0]->setText(RecordRatio);
            SetByProgram(*txtParameterValue[4], modK731::RecordName(record));
        }
        processEvents();
        if (!self || closing_)
            return;
        checkpoint = 80;
        SetByProgram(*txtParameterValue[0], basic::FormatSingle(ratio));
        processEvents();
        if (!self || closing_)
            return;
        checkpoint = 85;
        lblParameterTimestamp.setText(
            basic::Format(modK731::RecordStampDate(record), QStringLiteral("mm/dd/yyyy")));
        SetSaveAllowed(true);
    } catch (...) {
        const RunTimeError error = RunTimeError::Current();
        if (self)
            RunTimeErrorBox(QStringLiteral("ShowValueOfParameter"), checkpoint, error.number,
                            error.description);
    }
}

void frmEditParameters::ShowAlternatives() {
    // The two shown flags are never both true. txtParameterValue_Change uses them to decide what a
    // typed box stands for.
    alternativesShown_ = true;
    reagentShown_ = false;
    fraParameterReagent.setVisible(false);
    fraParameterAlternatives.setVisible(true);
    ShowValueInAllFormats();
    SetSaveAllowed(true);
}

// Writes all four views from ParameterValue, including the box being typed in. FF typed as
// hexadecimal makes ParameterValue 255, and the decimal box then shows 255. SetByProgram keeps
// these updates from coming back as edits.
void frmEditParameters::ShowValueInAllFormats() {
    const Busy busy(this);
    QPointer<frmEditParameters> self(this);
    int checkpoint = 0;
    try {
        checkpoint = 10;
        lblParameterType[0]->setText(DecimalInteger);
        SetByProgram(*txtParameterValue[0],
                     basic::Format(double(ParameterValue), QStringLiteral("0")));
        processEvents();
        if (!self || closing_)
            return;
        checkpoint = 30;
        SetByProgram(*txtParameterValue[1], basic::Hex(std::int64_t{ParameterValue}));
        processEvents();
        if (!self || closing_)
            return;
        checkpoint = 60;
        SetByProgram(*txtParameterValue[2],
                     basic::Format(double(FloatWord::ConvertUlToF(ParameterValue)),
                                   QStringLiteral("0.0000")));
        processEvents();
        if (!self || closing_)
            return;
        checkpoint = 90;
        SetByProgram(*txtParameterValue[3], modK731::WordToText(ParameterValue));
        processEvents();
    } catch (...) {
        const RunTimeError error = RunTimeError::Current();
        if (self)
            RunTimeErrorBox(QStringLiteral("ShowValueInAllFormats"), checkpoint, error.number,
                            error.description);
    }
}

// ---------------------------------------------------------------- editing

void frmEditParameters::txtParameterValue_Change(int index) {
    // Turns the text of the changed box into ParameterValue or a part of ParameterRecord, then
    // decides whether Save is allowed. Nothing is sent to the instrument here.
    const Busy busy(this);
    if (programUpdates_ > 0 || closing_)
        return;
    QPointer<frmEditParameters> self(this);
    int checkpoint = 10;
    try {
        const QString text = txtParameterValue[index]->text();
        checkpoint = 30;
        if (reagentShown_) {
            CurrentType = ParameterTypeRecord;
            if (index == 0) {
                checkpoint = 40;
                // Converted before Save is enabled: a ratio too large for a float throws, and the
                // handler below switches Save off.
                ParameterRecord[0] = FloatWord::ConvertFToUl(singleOf(basic::Val(text)));
                valueTypedSinceFailure_ = true;
                SetSaveAllowed(true);
            } else if (index == 4) {
                checkpoint = 44;
                modK731::PackTextIntoWords(text, ParameterRecord);
                SetSaveAllowed(valueTypedSinceFailure_);
            }
            return;
        }
        checkpoint = 50;
        // With all formats on view, the box typed in last decides how the text is read. Otherwise
        // the type that came with the selection stays in force.
        if (alternativesShown_) {
            switch (index) {
            case 0:
                checkpoint = 62;
                CurrentType = ParameterTypeDecimal;
                break;
            case 1:
                checkpoint = 64;
                CurrentType = ParameterTypeHexadecimal;
                break;
            case 2:
                checkpoint = 66;
                CurrentType = ParameterTypeFloat;
                break;
            default:
                checkpoint = 68;
                CurrentType = ParameterTypeString;
                break;
            }
        }
        std::int32_t value = 0;
        switch (CurrentType) {
        case ParameterTypeDecimal:
            checkpoint = 72;
            // CLng rounds to a whole number and raises an overflow beyond 32 bits, so 2147483648
            // ends in the error box with Save off.
            value = basic::CLng(basic::Val(text));
            break;
        case ParameterTypeHexadecimal: {
            checkpoint = 74;
            const std::optional<std::int32_t> word = hexadecimalWord(text);
            if (!word) {
                // Not a hexadecimal number: nothing that could be written.
                SetSaveAllowed(false);
                return;
            }
            value = *word;
            break;
        }
        case ParameterTypeFloat:
            checkpoint = 76;
            value = FloatWord::ConvertFToUl(singleOf(basic::Val(text)));
            break;
        case ParameterTypeString:
            checkpoint = 78;
            value = modK731::TextToWord(text);
            break;
        default:
            checkpoint = 86;
            // Reached when no format is known, for example after a failed read of a parameter
            // without a listed type. "1e3" is taken as the number 1000, "abc" as characters packed
            // into the word.
            value = isNumericText(text) ? basic::CLng(basic::Val(text)) : modK731::TextToWord(text);
            break;
        }
        ParameterValue = value;
        valueTypedSinceFailure_ = true;
        SetSaveAllowed(true);
        checkpoint = 90;
        if (alternativesShown_) {
            checkpoint = 95;
            ShowValueInAllFormats();
        }
    } catch (...) {
        const RunTimeError error = RunTimeError::Current();
        if (!self)
            return;
        // The text on screen no longer matches the stored value, so it must not be possible to
        // write.
        SetSaveAllowed(false);
        RunTimeErrorBox(QStringLiteral("txtParameterValue_Change"), checkpoint, error.number,
                        error.description);
    }
}

void frmEditParameters::cmdSaveNewValue_Click() {
    const Busy busy(this);
    if (!cmdSaveNewValue.isEnabled() || closing_)
        return;
    QPointer<frmEditParameters> self(this);
    // Switched off before the request, so a second click during the write finds the button
    // disabled and returns.
    cmdSaveNewValue.setEnabled(false);
    HoldSelection();
    const std::int16_t number = ParameterNumber;
    QString failure;
    if (reagentShown_) {
        // The failure message below prints ParameterValue, so a record lends it its first word.
        ParameterValue = ParameterRecord[0];
        // The request works on a copy, so typing in the value boxes during the write cannot alter
        // what is being sent.
        const modK731::RecordParameter record = ParameterRecord;
        failure = linkRequest([&] { return modK731::WriteStampedRecordParameter(number, record); });
    } else {
        const std::int32_t value = ParameterValue;
        failure = linkRequest([&] { return modQlon::WriteParameter(number, value); });
    }
    if (!self || closing_)
        return;
    // Enabled again after a failure too, so the technician can try once more without retyping the
    // value.
    cmdSaveNewValue.setEnabled(true);
    ReleaseSelection();
    if (!failure.isEmpty())
        ui::MsgBox(CannotWrite1 + basic::Format(double(ParameterValue)) + CannotWrite2 +
                       basic::Str(number),
                   ui::vbOKOnly, CannotWriteTitle);
}

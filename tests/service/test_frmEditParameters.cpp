/*
 * Drives the parameter editor against a simulated instrument and checks both what the window shows
 * and which frames the instrument received. Choosing a number or a list row sends a C1 read, the
 * reply fills the view of the parameter's type, an edit updates ParameterValue and the save
 * button, and saving sends a C3 write. Most tests work on the window directly, where setting a
 * text returns after the read it causes. Those that need the modal window queue their steps with a
 * zero timer before Showform, which returns once the window is closed.
 */
#include "ServiceFixtures.h"
#include "core/FloatWord.h"
#include "core/frmMain.h"
#include "runtime/Basic.h"

#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTimer>
#include <bit>
#include <chrono>
#include <functional>

namespace servicetest {
namespace {

using ui::vbOK;

// Box 0 holds the main value and box 4 a record's name. In the all-formats view boxes 0 to 3 show
// one word as decimal, hexadecimal, floating point and text.
QString Box(const frmEditParameters& w, int index) {
    return w.txtParameterValue[index]->text();
}
QString Label(const frmEditParameters& w, int index) {
    return w.lblParameterType[index]->text();
}

// The 32-bit pattern of a float, as the instrument stores it, so that values are compared exactly:
// 1.5 gives 3FC00000.
std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

class ParameterEditor : public EditorTest {};

// The shown editor opens its selection once its activation has connected.
void WaitUntilConnected(const frmEditParameters& w) {
    // The bound keeps a connection that never comes from hanging the run; the check after the loop
    // then reports it, but the caller still goes on.
    const QDeadlineTimer bound(60000);
    while (!w.fraSelectParameter.isEnabled() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(w.fraSelectParameter.isEnabled());
}

TEST_F(ParameterEditor, ListOfBothModelCodesWithItemData) {
    for (const QString& model : {QStringLiteral("K731"), QStringLiteral("K732")}) {
        frmEditParameters::SetModelCodeForList(model);
        frmEditParameters& w = frmEditParameters::Instance();
        // Row 0 is the unknown entry and rows 1 to 61 stand for parameters 0 to 60, so a
        // parameter's row is its number plus one.
        ASSERT_EQ(w.lstParameterName.count(), 62);
        const auto data = [&w](int row) {
            return w.lstParameterName.item(row)->data(Qt::UserRole).toInt();
        };
        EXPECT_EQ(w.lstParameterName.item(0)->text(), "Unknown parameter");
        EXPECT_EQ(data(0), 1584);
        // The item data packs number * 16 + type. Parameter 1 gives 17 for K731 (type 1) and 19
        // for K732 (type 3): the same number differs in name and type between the models.
        EXPECT_EQ(data(2), 1 * 16 + (model == "K731" ? 1 : 3));
        EXPECT_EQ(w.lstParameterName.item(2)->text(),
                  model == "K731" ? "Pump 1 syringe volume, ul" : "(TS)Photodiode 1 scaling");
        EXPECT_EQ(w.lstParameterName.item(13)->text(),
                  model == "K731" ? "Threshold: ratio of SPIKE counts to MEAN counts"
                                  : "(TS)brightness forcing 1 sec. wait before next measurement");
        EXPECT_EQ(w.lstParameterName.item(10)->text(), "Serial number");
        EXPECT_EQ(data(10), 9 * 16 + 4);
        EXPECT_EQ(w.lstParameterName.item(21)->text(), "Reagent # 0");
        // Reagent numbers start at parameter 20, so reagent 0 is 20 * 16 + 5 = 325, type 5 being
        // the records.
        EXPECT_EQ(data(21), 20 * 16 + 5);
        EXPECT_EQ(w.lstParameterName.item(61)->text(), "Reagent # 40");
        EXPECT_EQ(data(61), 60 * 16 + 5);
        EXPECT_EQ(w.windowTitle(), "Edit Parameters");
        EXPECT_FALSE(w.cmdSaveNewValue.isEnabled()) << "nothing shown yet";
        // Unloaded so that the next pass gets a new window, with its list made for the other model
        // code.
        frmEditParameters::Unload();
    }
}

// Each view by its number: the main box, the type label, and for records the
// name and stamp.
TEST_F(ParameterEditor, ShowsEachTypeInItsView) {
    simulator.setParameter(14, 0x8000);
    // The stamp counts seconds from the start of 1970; 365 days of 86400 seconds lead to
    // 01/01/1971, as expected for parameter 22 below.
    simulator.setRecord(22, sim::MakeRecord(3.0f, "Maintenance Done", 86400 * 365));
    simulator.eraseRecord(24);
    struct Case {
        const char* number;
        int row; // selected list entry
        const char* box0;
        const char* label0;
        const char* name;  // nullptr: no record view
        const char* stamp; // record view only
        bool saveAllowed;
    };
    // The last two rows differ on purpose: a deleted record still has contents (-1 and an empty
    // name) and may be saved over, while an erased one offers no value and keeps saving disabled
    // until one is typed.
    const Case cases[] = {
        {"1", 2, "1000", "decimal integer", nullptr, nullptr, true},
        {"14", 15, "8000", "hexadecimal", nullptr, nullptr, true},
        {"12", 13, "10", "floating point", nullptr, nullptr, true},
        {"19", 20, "2E-08", "floating point", nullptr, nullptr, true},
        {"9", 10, "K001", "string", nullptr, nullptr, true},
        {"21", 22, "2.5E+08", "PMT/PD ratio", "Stitching Ratio", "01/01/1970", true},
        {"22", 23, "3", "PMT/PD ratio", "Maintenance Done", "01/01/1971", true},
        {"23", 24, "-1", "Deleted", "", "01/01/1970", true},
        {"24", 25, "Uninitialized", "Not yet defined", "", "", false},
    };
    frmEditParameters& w = frmEditParameters::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // The change of text starts the read, and it has ended when setText returns, so the checks
        // can follow without a wait.
        w.txtParameterNumber.setText(QString::fromLatin1(c.number));
        EXPECT_EQ(w.lstParameterName.currentRow(), c.row);
        EXPECT_EQ(Box(w, 0), c.box0);
        EXPECT_EQ(Label(w, 0), c.label0);
        EXPECT_EQ(w.ReagentShown(), c.name != nullptr);
        EXPECT_FALSE(w.AlternativesShown());
        EXPECT_EQ(w.lblParameterHeading.text(), c.name ? "Reagent is:" : "parameter's value is:");
        if (c.name) {
            EXPECT_EQ(Box(w, 4), c.name);
            EXPECT_EQ(w.lblParameterTimestamp.text(), c.stamp);
        }
        EXPECT_EQ(w.cmdSaveNewValue.isEnabled(), c.saveAllowed);
        // The selection is closed during a read, so each view must also leave it open again for
        // the next choice.
        EXPECT_TRUE(w.fraSelectParameter.isEnabled());
    }
}

TEST_F(ParameterEditor, SelectionByNameSetsTheNumberAndReadsOnce) {
    frmEditParameters& w = frmEditParameters::Instance();
    w.lstParameterName.setCurrentRow(23);
    EXPECT_EQ(w.txtParameterNumber.text(), "22");
    EXPECT_EQ(w.ParameterNumber, 22);
    EXPECT_EQ(Box(w, 4), "Maintenance Done");
    // The list and the number box set each other, which could easily read twice. One request is
    // allowed, for 22, which is 16 in hexadecimal.
    EXPECT_EQ(Requests("C1"), QStringList{"C116"});
    // "Unknown parameter" selects nothing to read.
    w.lstParameterName.setCurrentRow(0);
    EXPECT_EQ(w.txtParameterNumber.text(), "22");
    EXPECT_EQ(Requests("C1").size(), 1);
}

// 75 has no entry but is read as a record; numbers the request cannot carry
// are not sent at all.
TEST_F(ParameterEditor, NumbersWithoutAnEntry) {
    frmEditParameters& w = frmEditParameters::Instance();
    w.txtParameterNumber.setText(QStringLiteral("75"));
    EXPECT_EQ(w.lstParameterName.currentRow(), 0);
    // 75 is 4B in hexadecimal and fits the request's two digits, so the instrument is asked
    // although the list falls back to row 0.
    EXPECT_EQ(Requests("C1"), QStringList{"C14B"});
    EXPECT_EQ(Label(w, 0), "Not yet defined");
    EXPECT_EQ(Box(w, 0), "Uninitialized");
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    // One number lies below and one above what two hexadecimal digits can hold. 276 is 114 in
    // hexadecimal; cut to its low two digits it would read parameter 20 instead.
    for (const char* number : {"-3", "276"}) {
        // Clears the earlier requests, so that the empty list expected below speaks for this
        // number alone.
        simulator.clearLogs();
        w.txtParameterNumber.setText(QString::fromLatin1(number));
        EXPECT_EQ(w.lstParameterName.currentRow(), 0);
        EXPECT_EQ(Box(w, 0),
                  QStringLiteral("No parameter #%1 (0 to 60 only)").arg(QLatin1String(number)));
        EXPECT_EQ(Label(w, 0), "Error");
        EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
        EXPECT_TRUE(Requests("C1").isEmpty()) << number;
    }
}

// A failed read must not leave the previous parameter's word to be written
// into this one.
TEST_F(ParameterEditor, NothingIsWrittenAfterAFailedReadUntilAValueIsTyped) {
    simulator.addFault(sim::Fault::ReplyStatus('5').on("C1").matching("02"));
    frmEditParameters& w = frmEditParameters::Instance();
    // A good read comes first so that there is an old word, 1000, which the failed read of
    // parameter 2 has to discard.
    w.txtParameterNumber.setText(QStringLiteral("1"));
    ASSERT_TRUE(w.cmdSaveNewValue.isEnabled());
    w.txtParameterNumber.setText(QStringLiteral("2"));
    EXPECT_EQ(Box(w, 0), "Uninitialized");
    EXPECT_EQ(Label(w, 0), "Error");
    EXPECT_EQ(w.ParameterValue, 0);
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    // The handler is called directly because Qt ignores click() on a disabled button; this shows
    // that the handler itself refuses to write as well.
    w.cmdSaveNewValue_Click();
    EXPECT_TRUE(Requests("C3").isEmpty());
    w.txtParameterValue[0]->setText(QStringLiteral("750"));
    ASSERT_TRUE(w.cmdSaveNewValue.isEnabled());
    w.cmdSaveNewValue.click();
    // The write carries the number in two hexadecimal digits and the value in eight: 02, then 2EE
    // for 750.
    EXPECT_EQ(Requests("C3"), QStringList{"C302000002EE"});
    EXPECT_EQ(simulator.parameter(2), 750u);
}

// A record's word 0 is the value as a float, words 1 to 4 hold the name at four characters each,
// and word 5 is the time stamp.
TEST_F(ParameterEditor, AnUnreadableRecordGetsBlankNameWordsUnlessTheNameIsTyped) {
    simulator.eraseRecord(30);
    simulator.eraseRecord(31);
    frmEditParameters& w = frmEditParameters::Instance();
    // Showing 21 first leaves a name in box 4 that must not slip into the erased records saved
    // afterwards.
    w.txtParameterNumber.setText(QStringLiteral("21"));
    ASSERT_EQ(Box(w, 4), "Stitching Ratio");
    w.txtParameterNumber.setText(QStringLiteral("30"));
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    w.txtParameterValue[4]->setText(QStringLiteral("Named"));
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled()) << "a name alone is no value";
    w.txtParameterValue[0]->setText(QStringLiteral("2"));
    w.cmdSaveNewValue.click();
    EXPECT_EQ(simulator.record(30)[0], Bits(2.0f));
    // Five letters take two words, and the rest of the second is filled with blanks.
    EXPECT_EQ(sim::WordText(simulator.record(30)[1]) + sim::WordText(simulator.record(30)[2]),
              "Named   ");

    // This time only the value is typed. The name must then be written as blanks, not as text left
    // over from a record shown before.
    w.txtParameterNumber.setText(QStringLiteral("31"));
    w.txtParameterValue[0]->setText(QStringLiteral("4"));
    w.cmdSaveNewValue.click();
    const sim::Record written = simulator.record(31);
    EXPECT_EQ(written[0], Bits(4.0f));
    // 20 is the code of a blank, so each of the four name words is four blanks.
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(written[k], 0x20202020u) << "not the stitching ratio's name";
    EXPECT_GT(written[5], 0u) << "stamped";
}

TEST_F(ParameterEditor, ASilentReadAlsoLeavesNothingToWrite) {
    QuickerBounds();
    // 0B is parameter 11. Parameter 10 is read normally before it, to give the silent read an old
    // value that could be kept by mistake.
    simulator.addFault(sim::Fault::Silence().on("C1").matching("0B").once());
    frmEditParameters& w = frmEditParameters::Instance();
    w.txtParameterNumber.setText(QStringLiteral("10"));
    w.txtParameterNumber.setText(QStringLiteral("11"));
    EXPECT_EQ(Box(w, 0), "Uninitialized");
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    w.cmdSaveNewValue_Click();
    EXPECT_TRUE(Requests("C3").isEmpty());
}

// The all-formats view is reached by no number; it is the view of type 0.
TEST_F(ParameterEditor, AllFormatsViewFollowsTheEditedBox) {
    frmEditParameters& w = frmEditParameters::Instance();
    // The value is set and the view called by hand, since no choice of a number leads here.
    w.ParameterValue = 0;
    w.ShowAlternatives();
    ASSERT_TRUE(w.AlternativesShown());
    EXPECT_EQ(Label(w, 0), "decimal integer");
    // 255 read as a float is about 3.6E-43, which four decimals show as 0.0000. As text the lowest
    // byte comes first: character FF, then three null characters.
    w.txtParameterValue[1]->setText(QStringLiteral("FF"));
    EXPECT_EQ(w.ParameterValue, 255);
    EXPECT_EQ(w.CurrentType, ParameterTypeHexadecimal);
    EXPECT_EQ(Box(w, 0), "255");
    EXPECT_EQ(Box(w, 1), "FF");
    EXPECT_EQ(Box(w, 2), "0.0000");
    EXPECT_EQ(Box(w, 3), QString(QChar(0xFF)) + QString(3, QChar(0)));

    w.txtParameterValue[2]->setText(QStringLiteral("1.5"));
    EXPECT_EQ(static_cast<std::uint32_t>(w.ParameterValue), Bits(1.5f));
    EXPECT_EQ(Box(w, 1), "3FC00000");
    EXPECT_EQ(Box(w, 0), "1069547520");

    // A is 41 and goes to the lowest byte, B is 42 and goes to the next, and two blanks fill the
    // upper half, giving 20204241.
    w.txtParameterValue[3]->setText(QStringLiteral("AB"));
    EXPECT_EQ(w.ParameterValue, 0x20204241);
    EXPECT_EQ(Box(w, 1), "20204241");

    // Decimal entries round halves to the even number.
    w.txtParameterValue[0]->setText(QStringLiteral("12.5"));
    EXPECT_EQ(w.ParameterValue, 12);
    // The edited box is rewritten too, so that the operator sees the value that would be saved and
    // not the one typed.
    EXPECT_EQ(Box(w, 0), "12");
    EXPECT_TRUE(w.cmdSaveNewValue.isEnabled());
}

TEST_F(ParameterEditor, EntriesThatDoNotReadDisableSaving) {
    frmEditParameters& w = frmEditParameters::Instance();
    // The number added to this title tells which conversion overflowed: 72 for decimal, 74 for
    // hexadecimal and 76 for floating point.
    const QString overflowTitle = QStringLiteral(
        "In frmEditParameters, error in: txtParameterValue_Change; last OK checkpoint:");
    w.txtParameterNumber.setText(QStringLiteral("1"));
    // The answer is prepared before the text is set, because the error box comes up inside
    // setText.
    dialogs->answer(vbOK, overflowTitle + " 72", QStringLiteral("Error # 6; Overflow"));
    w.txtParameterValue[0]->setText(QStringLiteral("3000000000"));
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    // The lowest 32-bit integer is still accepted; 3000000000 was refused because the highest is
    // 2147483647.
    w.txtParameterValue[0]->setText(QStringLiteral("-2147483648"));
    EXPECT_TRUE(w.cmdSaveNewValue.isEnabled());
    EXPECT_EQ(w.ParameterValue, INT32_MIN);

    w.txtParameterNumber.setText(QStringLiteral("14"));
    // G is no hexadecimal digit. Such an entry disables saving quietly, without an error box.
    w.txtParameterValue[0]->setText(QStringLiteral("12G"));
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    w.txtParameterValue[0]->setText(QStringLiteral("FFFFFFFF"));
    EXPECT_TRUE(w.cmdSaveNewValue.isEnabled());
    // All eight hexadecimal digits may be used; the word is held as a signed integer, so FFFFFFFF
    // reads as -1.
    EXPECT_EQ(w.ParameterValue, -1);
    dialogs->answer(vbOK, overflowTitle + " 74", QStringLiteral("Error # 6; Overflow"));
    // Nine hexadecimal digits need more than 32 bits, so this entry overflows instead of being
    // cut.
    w.txtParameterValue[0]->setText(QStringLiteral("123456789"));
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    w.txtParameterValue[0]->setText(QString());
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    w.cmdSaveNewValue_Click();
    EXPECT_TRUE(Requests("C3").isEmpty());

    w.txtParameterNumber.setText(QStringLiteral("12"));
    dialogs->answer(vbOK, overflowTitle + " 76", QStringLiteral("Error # 6; Overflow"));
    // The largest single-precision value is about 3.4E38, so 1E39 does not fit.
    w.txtParameterValue[0]->setText(QStringLiteral("1E39"));
    EXPECT_FALSE(w.cmdSaveNewValue.isEnabled());
    // One box for each overflow; the malformed and the empty entry added none.
    EXPECT_EQ(dialogs->boxes().size(), 3u);
}

TEST_F(ParameterEditor, AWrongEchoShowsCantWriteAndKeepsTheContents) {
    frmEditParameters& w = frmEditParameters::Instance();
    w.txtParameterNumber.setText(QStringLiteral("1"));
    w.txtParameterValue[0]->setText(QStringLiteral("77"));
    simulator.addFault(sim::Fault::WrongValueEcho().on("C3"));
    dialogs->answer(vbOK, QStringLiteral("Error writing new parameter value"));
    w.cmdSaveNewValue.click();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].prompt, "Can't write 77to parameter # 1");
    EXPECT_EQ(dialogs->boxes()[0].icon(), 0);
    // The write is tried three times in all before the operator is told. The window then keeps the
    // number and value, so that saving can be repeated at once.
    EXPECT_EQ(Requests("C3").size(), 3);
    EXPECT_EQ(Box(w, 0), "77");
    EXPECT_EQ(w.txtParameterNumber.text(), "1");
    EXPECT_TRUE(w.cmdSaveNewValue.isEnabled());
    EXPECT_TRUE(w.fraSelectParameter.isEnabled());
}

// Parameters 1 and 2 both hold 1000: showing 2 after 1 sets the box to the
// text it already holds. The operator's next edit must still count.
TEST_F(ParameterEditor, AnUpdateToTheSameTextDoesNotSwallowTheNextEdit) {
    frmEditParameters& w = frmEditParameters::Instance();
    w.txtParameterNumber.setText(QStringLiteral("1"));
    w.txtParameterNumber.setText(QStringLiteral("2"));
    ASSERT_EQ(Box(w, 0), "1000");
    // QLineEdit reports no change when it is given the text it already has. A mark to ignore the
    // editor's own next change would therefore stay set and swallow this 900.
    w.txtParameterValue[0]->setText(QStringLiteral("900"));
    EXPECT_EQ(w.ParameterValue, 900);
    w.cmdSaveNewValue.click();
    EXPECT_EQ(simulator.parameter(2), 900u);
    // The write must go to the number shown last, although both parameters held the same value.
    EXPECT_EQ(simulator.parameter(1), 1000u);
}

TEST_F(ParameterEditor, TheSerialNumberCanBeRewrittenHere) {
    frmEditParameters& w = frmEditParameters::Instance();
    w.txtParameterNumber.setText(QStringLiteral("9"));
    w.txtParameterValue[0]->setText(QStringLiteral("K002"));
    w.cmdSaveNewValue.click();
    // The four characters of the serial number fill a single parameter word.
    EXPECT_EQ(sim::WordText(simulator.parameter(9)), "K002");
}

TEST_F(ParameterEditor, ARecordIsWrittenStampedWithItsName) {
    frmEditParameters& w = frmEditParameters::Instance();
    w.txtParameterNumber.setText(QStringLiteral("22"));
    w.txtParameterValue[0]->setText(QStringLiteral("5"));
    w.txtParameterValue[4]->setText(QStringLiteral("Serviced"));
    // Taken before the click as a lower limit for the stamp, in the same local-time seconds; the
    // check below allows two seconds of slack.
    const std::int64_t before = basic::LocalUnixSeconds(QDateTime::currentDateTime());
    w.cmdSaveNewValue.click();
    const sim::Record written = simulator.record(22);
    EXPECT_EQ(written[0], Bits(5.0f));
    EXPECT_EQ(sim::WordText(written[1]) + sim::WordText(written[2]), "Serviced");
    EXPECT_GE(static_cast<std::int64_t>(written[5]), before - 2);
}

// ---- showing and closing

TEST_F(ParameterEditor, RefusedDuringARun) {
    modQlon::RunInProgress = true;
    // One answer for each of the four entry points called below.
    for (int i = 0; i < 4; ++i)
        dialogs->answer(
            vbOK, QStringLiteral("Instrument busy"),
            QStringLiteral(
                "The luminometer is busy with a run.  Use this tool after it has ended."));
    frmEditParameters::Showform();
    frmEditParameters::Save();
    frmEditParameters::Restore();
    frmEditParameters::RestoreAny();
    EXPECT_FALSE(frmEditParameters::IsLoaded());
    // The refusal has to come before connecting: a busy instrument must not receive a single
    // frame.
    EXPECT_TRUE(simulator.received().empty());
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        EXPECT_EQ(box.icon(), ui::vbExclamation);
}

// Without a routine of the test's, the tools connect through the
// measurement window's routine, which checks the instrument's identity.
TEST_F(ParameterEditor, TheMeasurementWindowsConnectRoutineIsTheDefault) {
    InstrumentConnection::SetRoutine({});
    // The file dialog is answered as cancelled, so Save gets through connecting and then ends
    // without a backup.
    dialogs->answerFileDialog(std::nullopt);
    frmEditParameters::Save();
    EXPECT_EQ(dialogs->fileDialogTitles().size(), 1u);
    EXPECT_FALSE(simulator.received().empty());
    EXPECT_EQ(simulator.received().front().frame.type, "A1");
    EXPECT_FALSE(frmEditParameters::IsLoaded());
}

TEST_F(ParameterEditor, WithoutAnInstrumentTheWindowUnloadsItself) {
    instrumentAnswers = false;
    bool asked = false;
    InstrumentConnection::SetRoutine([&asked](bool look) {
        asked = true;
        EXPECT_FALSE(look);
        return false;
    });
    // No timer is queued to close the window: when the routine returns false, Showform has to come
    // back by itself.
    frmEditParameters::Showform();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(frmEditParameters::IsLoaded());
}

// From the Tools menu: modal, centred on the main window (which leaves room
// for it on the screen); the close box quits editing, and the next showing
// starts with an empty selection.
TEST_F(ParameterEditor, FromTheMenuCentredAndClosedByTheCloseBox) {
    frmMain& main = MainWindow();
    main.setGeometry(50, 50, 700, 500);
    QPoint centre;
    // Starts with a text the box would not hold, so that a step that never ran is not taken for an
    // empty selection.
    QString numberAfterReopen = QStringLiteral("unset");
    QTimer::singleShot(0, [&] {
        frmEditParameters& w = frmEditParameters::Instance();
        EXPECT_FALSE(w.fraSelectParameter.isEnabled()) << "closed until connected";
        WaitUntilConnected(w);
        // Copied out while the window is still there, since closing unloads it and the comparison
        // comes after the menu entry has returned.
        centre = w.frameGeometry().center();
        w.txtParameterNumber.setText(QStringLiteral("4"));
        EXPECT_EQ(Box(w, 0), "7750000");
        w.close();
    });
    main.mnuToolsEditParameters->trigger();
    EXPECT_FALSE(frmEditParameters::IsLoaded());
    EXPECT_NEAR(centre.x(), main.frameGeometry().center().x(), 20);
    EXPECT_NEAR(centre.y(), main.frameGeometry().center().y(), 20);
    EXPECT_EQ(Requests("C1"), QStringList{"C104"});

    QTimer::singleShot(0, [&] {
        frmEditParameters& w = frmEditParameters::Instance();
        numberAfterReopen = w.txtParameterNumber.text();
        w.cmdQuitEditing.click();
    });
    frmEditParameters::Showform();
    EXPECT_EQ(numberAfterReopen, "");
    EXPECT_FALSE(frmEditParameters::IsLoaded());
}

// ------------------------------------------------------------------ keys during a read

// One key as the technician types it: to whichever control of the window has
// the keyboard focus (the window itself when none has).
void TypeKey(frmEditParameters& w, char key) {
    QWidget* target = w.focusWidget() ? w.focusWidget() : &w;
    const QString text(QChar::fromLatin1(key));
    // Works for the digits 0 to 9 only, because the key code is counted up from Key_0: '4' gives
    // Key_4.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (key - '0'), Qt::NoModifier, text);
    // The event is delivered at once, so a key that starts a read returns here only after that
    // read; a further key typed meanwhile has to come from a timer.
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + (key - '0'), Qt::NoModifier, text);
    // The release goes to the control that got the press, even if the read has moved the focus.
    QCoreApplication::sendEvent(target, &release);
}

// Runs `action` once the instrument has received a parameter read of
// `number` (two hexadecimal digits): the read is then under way.
void WhenReadReceived(const sim::Simulator& simulator, const char* number,
                      std::function<void()> action) {
    // The timer deletes itself after the first match. The whole log is searched, so a read of the
    // same number from before the call would set off the action as well.
    auto* poll = new QTimer;
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, [&simulator, number, action, poll] {
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.frame.type == "C1" && frame.frame.payload == number) {
                // Stopped before the action runs, because an action that processes events would
                // otherwise let the timer fire again and repeat it.
                poll->stop();
                poll->deleteLater();
                action();
                return;
            }
    });
    poll->start();
}

bool WaitForEditor(const std::function<bool()>& ready) {
    const QDeadlineTimer bound(20000);
    while (!ready() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met just as the bound passes still counts.
    return ready();
}

// The first digit reads its parameter and closes the selection meanwhile;
// the second digit, typed during that read, is not lost: it follows once the
// read has ended, so "22" typed quickly selects and reads 22. The number box
// has the focus again, its caret at the end.
TEST_F(ParameterEditor, ADigitTypedDuringAReadFollowsIt) {
    // The read of parameter 2 lasts a moment: time for the second key.
    simulator.addFault(sim::Fault::Delay(std::chrono::milliseconds(300)).on("C1").matching("02"));
    bool typedDuringTheRead = false;
    int number = -1;
    int row = -1;
    QString text;
    int caret = -1;
    bool numberBoxFocused = false;
    QTimer::singleShot(0, [&] {
        frmEditParameters& w = frmEditParameters::Instance();
        WaitUntilConnected(w);
        w.txtParameterNumber.setFocus();
        // Set up before the first key, whose delivery does not return until the read is over.
        WhenReadReceived(simulator, "02", [&] {
            // Proves that the second key really fell into the read; with the selection already
            // open again, the test would show nothing.
            typedDuringTheRead = !w.fraSelectParameter.isEnabled();
            TypeKey(w, '2');
        });
        TypeKey(w, '2');
        EXPECT_TRUE(WaitForEditor([&] { return w.ParameterNumber == 22 && w.ReagentShown(); }));
        number = w.ParameterNumber;
        row = w.lstParameterName.currentRow();
        text = w.txtParameterNumber.text();
        caret = w.txtParameterNumber.cursorPosition();
        numberBoxFocused = w.focusWidget() == &w.txtParameterNumber;
        w.cmdQuitEditing.click();
    });
    frmEditParameters::Showform();
    EXPECT_TRUE(typedDuringTheRead);
    EXPECT_EQ(number, 22);
    EXPECT_EQ(row, 23) << "Reagent # 2";
    EXPECT_EQ(text, "22");
    EXPECT_EQ(caret, 2);
    EXPECT_TRUE(numberBoxFocused);
    // Both reads take place, first 2 and then 22 (16 in hexadecimal): the second digit does not
    // cancel the read under way.
    EXPECT_EQ(Requests("C1"), QStringList({"C102", "C116"}));
}

// "1", then "4" during the read of 1, then the value: Save new value writes
// parameter 14, never 1.
TEST_F(ParameterEditor, TheValueIsWrittenToTheNumberTypedDuringARead) {
    simulator.addFault(sim::Fault::Delay(std::chrono::milliseconds(300)).on("C1").matching("01"));
    QTimer::singleShot(0, [&] {
        frmEditParameters& w = frmEditParameters::Instance();
        WaitUntilConnected(w);
        w.txtParameterNumber.setFocus();
        WhenReadReceived(simulator, "01", [&] { TypeKey(w, '4'); });
        TypeKey(w, '1');
        EXPECT_TRUE(WaitForEditor([&] {
            // The number alone is not enough, as it may change before the reply is in; the open
            // selection and the hexadecimal label show that 14 has been read.
            return w.ParameterNumber == 14 && w.fraSelectParameter.isEnabled() &&
                   Label(w, 0) == "hexadecimal";
        }));
        EXPECT_EQ(Box(w, 0), "195");
        w.txtParameterValue[0]->setFocus();
        // With the old text selected, the key replaces 195 instead of being added to it.
        w.txtParameterValue[0]->selectAll();
        TypeKey(w, '7');
        EXPECT_EQ(Box(w, 0), "7");
        w.cmdSaveNewValue.click();
        w.cmdQuitEditing.click();
    });
    frmEditParameters::Showform();
    EXPECT_EQ(Requests("C1"), QStringList({"C101", "C10E"}));
    // 0E is 14, followed by the value 7 in eight digits. This is the single write, so nothing was
    // sent to parameter 1.
    EXPECT_EQ(Requests("C3"), QStringList{"C30E00000007"});
    EXPECT_EQ(simulator.parameter(14), 7u);
    EXPECT_EQ(simulator.parameter(1), 1000u);
}

// Quitting while a read waits for a silent instrument ends the wait's use of
// the window: nothing runs on in it.
TEST_F(ParameterEditor, QuittingDuringAWaitIsSafe) {
    simulator.addFault(sim::Fault::Silence().on("C1").matching("05").once());
    QTimer::singleShot(0, [&] {
        frmEditParameters& w = frmEditParameters::Instance();
        WaitUntilConnected(w);
        // The wait's bound does not pass before the click: the clock stands
        // until then, and runs fast after it.
        basic::Clock::SetSpeed(1e-6);
        // The click comes from a timer inside the waiting read. QTimer does not depend on the
        // slowed clock, and the quicker bounds set after the click let the wait run out soon.
        WhenReadReceived(simulator, "05", [] {
            frmEditParameters::Instance().cmdQuitEditing.click();
            QuickerBounds();
        });
        // Returns only after the wait has ended, when the window has already been quit, so w must
        // not be used after this line.
        w.txtParameterNumber.setText(QStringLiteral("5"));
    });
    frmEditParameters::Showform();
    EXPECT_FALSE(frmEditParameters::IsLoaded());
    // Carries out pending deletions now, so that trouble from a late one shows in this test and
    // not in a following one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace servicetest

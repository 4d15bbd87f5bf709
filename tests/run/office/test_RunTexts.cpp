// The messages the run puts together from several texts, with the shipped
// English texts as the office reads them: each reads as sentences, and a
// box names only buttons it has, also a text that boxes with different
// buttons share.
#include "LumiTermFixture.h"
#include "Sentences.h"

namespace {

using namespace runtest;

// Builds, in a table, the joined texts of boxes, titles and status lines, and holds each against
// two checks. Texts come from the loaded form's members or, through BlockText, from other
// translation blocks; sample numbers and file names fill the places of run values. SentenceFault
// then judges the wording of every entry, and ButtonsNamedButMissing compares the text with the
// buttons of those entries that are boxes. A second test runs the two checks on short fixed
// strings, so that a check which had stopped finding faults would show itself.
const QString CRLF = QStringLiteral("\r\n");

// A text of another block, read as the program reads it.
QString BlockText(const char* block, const char* key) {
    // The lookup depends on the selected block, so the order is fixed: select, initialize, read,
    // end. The result of GetText is not looked at; text starts empty and is handed back as GetText
    // leaves it.
    modXlate::SelectBlock(QLatin1String(block));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QLatin1String(key), text);
    modXlate::EndBlock();
    return text;
}

// One row of the table. The defaults let a plain status line be given by its name and text alone.
// A row that gives rules must give box as well, since the fields are filled in order; that is why
// such status lines spell out -1.
struct Joined {
    const char* what;
    QString text;
    int box = -1; // the box's buttons; -1: a status line or a title
    SentenceRules rules = {};
};

TEST_F(LumiTermTest, JoinedMessagesReadAsSentencesAndNameOnlyTheirBoxsButtons) {
    const frmLumiTerm& w = *window;
    // Str follows Visual Basic, which puts a blank before a positive number: run is " 2", not "2".
    // That is why the joins below add it straight after a text but put a blank of their own behind
    // it.
    const QString run = basic::Str(2);
    const QString port = basic::Str(3);
    // Shared by the failed and the cancelled line, which hold the run number in mid-sentence. Rows
    // whose text ends in the value itself, such as 5 or GlowAssay.xlt, set the second field to
    // true instead.
    const SentenceRules number{{QStringLiteral("2")}, false, true};
    // The joins here are written out by hand, so a change to how the program puts a message
    // together has to be repeated in its row. The lid text stands twice, under Retry and Cancel
    // and under OK alone: those boxes share no button, so the text can name none of the three.
    const std::vector<Joined> joined = {
        // The first activation's connection dialogue and reminder.
        {"port dialog cancelled", w.sTheComPortSelected + port + w.sCannotTalkWithLuminometer,
         ui::vbOKOnly},
        {"instrument off", w.sTurnOnTheLuminometer + CRLF + w.sSoftwareWithoutLuminometer,
         ui::vbOKCancel},
        {"first failed retry", w.sToEnableCommunication + CRLF + w.sCableIsConnected, ui::vbOKOnly},
        {"later failed retry",
         w.sIfLuminometerIsPoweredOn + CRLF + w.sCableConnectedToWrongPort + CRLF +
             w.sWantToChangeSelection,
         ui::vbYesNo},
        {"maintenance reminder",
         QStringList{w.sMaintenanceRequired1, w.sMaintenanceRequired2, w.sMaintenanceRequired3,
                     w.sMaintenanceRequired4, w.sMaintenanceRequired2}
             .join(CRLF),
         ui::vbOKOnly},
        // The run start.
        {"lid open at Start", w.sPleaseCloseTheLid, ui::vbRetryCancel},
        {"lid open at the tray eject", w.sPleaseCloseTheLid, ui::vbOKOnly},
        {"lid unreadable", w.sCannotReadInterrupters, ui::vbOKOnly},
        {"parameter setup", w.sErrorInParameterSetup, ui::vbOKOnly},
        {"tray eject refused",
         BlockText("modQlon", "sCannotEjectRequestStatus") + QStringLiteral(" ") +
             QStringLiteral("5"),
         ui::vbOKOnly,
         {{QStringLiteral("5")}, true}},
        {"member starting",
         w.sStartingTheProtocol + u' ' + QStringLiteral("GlowAssay.xlt"),
         -1,
         {{QStringLiteral("GlowAssay.xlt")}, true}},
        {"motion failure",
         w.sComponentsAreNotMoving + w.sFailureCausedByResidue + w.sRemedyIsToCleanComponents +
             w.sForCleaningInstructions + w.sClickAndThenSelect,
         ui::vbOKOnly},
        {"injector not primed", w.sInjectorNumber + basic::Str(2) + u' ' + w.sIsNotPrimed,
         ui::vbOKOnly},
        // The run's status lines.
        {"incubation delay",
         w.sWaitingThroughIncubationDelay + u' ' + QStringLiteral("30") + u' ' + w.sSeconds},
        {"incubation cancelled", w.sPlateCancelledBeforeRun},
        {"run starting", w.sStartingRunNumber + run + w.sRunNumberStarting},
        {"later runs cancelled", w.sRuns + run + u' ' + w.sLaterRunsCancelled},
        {"data collected", w.sDataCollectionForRun + run + u' ' + w.sCollectionIsComplete},
        {"run failed", w.sError + u' ' + w.sRunNumber + u' ' + run + u' ' + w.sFailed, -1, number},
        {"run cancelled", w.sError + u' ' + w.sRunNumber + u' ' + run + u' ' + w.sCancelled, -1,
         number},
        {"run completed", w.sPlateCompletedRunNumber + run + u' ' + w.sCompletedSuccessfully},
        {"delay between runs",
         w.sWaitingThroughInterRunDelay + u' ' + QStringLiteral("10") + w.sInterRunDelayOfSeconds},
        // The injector maintenance.
        {"flush abandoned",
         w.sError + u' ' + w.sFlushingAbandonedStatus + u' ' + u'7',
         -1,
         {{}, true}},
        {"tray not ejected", w.sError + u' ' + w.sEjectingTheTray},
        {"priming failed", w.sErrorDuringPriming, ui::vbOKOnly},
        {"reverse purge failed", w.sErrorDuringReversePurge, ui::vbOKOnly},
        // The link's connection at Start, and the options editor's check.
        {"port in use",
         BlockText("modQlon", "sComPortNumber") + port + u' ' +
             BlockText("modQlon", "sPortNumberAlreadyInUse"),
         ui::vbOKOnly},
        {"no pump initialized (title)", BlockText("modQlon", "sWarningNoneOfThe") + basic::Str(2) +
                                            u' ' + BlockText("modQlon", "sPumpsInitialized")},
        {"one pump initialized (title)", BlockText("modQlon", "sWarningOnly") + basic::Str(1) +
                                             u' ' + BlockText("modQlon", "sOf") + basic::Str(2) +
                                             u' ' + BlockText("modQlon", "sPumpsInitialized")},
        {"too much reagent",
         BlockText("frmNewOptions", "sInjectionVolumeExceeds") + u' ' + QStringLiteral("300") +
             BlockText("frmNewOptions", "sReselectInjectionVolume"),
         ui::vbOKOnly},
    };
    for (const Joined& j : joined) {
        SCOPED_TRACE(j.what);
        // An empty string means no fault; otherwise the comparison prints the fault found and the
        // streamed text shows the whole message. EXPECT lets the loop go on, so one run reports
        // every bad row.
        EXPECT_EQ(SentenceFault(j.text, j.rules), QString()) << j.text.toStdString();
        if (j.box >= 0) {
            EXPECT_EQ(ButtonsNamedButMissing(j.text, j.box), QStringList()) << j.text.toStdString();
        }
    }
}

// The rules themselves, on the faults they are there to catch.
TEST(SentenceRules, CatchTheFaultsOfJoinedTexts) {
    // Rows marked true have a missing blank, a capital in mid-sentence, a blank before the stop or
    // no stop. Rows marked false are near misses that must pass, such as two blanks between
    // sentences or a stop inside a closing bracket.
    const struct {
        const char* text;
        bool fault;
    } cases[] = {
        {"Starting run number 1Run number starting:", true},
        {"The read head is stuck.Such a failure is rare.", true},
        {"Waiting through the delay: 10Delay between runs, seconds:", true},
        {"runs 2 Later runs cancelled.", true},
        {"Run 2 and any later runs are cancelled.", false},
        {"First sentence.  Second sentence.", false},
        {"Waiting through the delay of 10 seconds...", false},
        {"Do you want to change it?  (No tries again.)", false},
        {"A blank before the stop .", true},
        {"No stop at the end", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only whether a fault is found is compared, not which one, so the wording of the fault
        // can change without touching the table.
        EXPECT_EQ(!SentenceFault(QLatin1String(c.text)).isEmpty(), c.fault)
            << SentenceFault(QLatin1String(c.text)).toStdString();
    }
    // OK is named but a Retry and Cancel box lacks it, so it comes back. Retry and Cancel, which
    // the box has and the text leaves out, are not reported: the check goes from text to box only.
    EXPECT_EQ(
        ButtonsNamedButMissing(QStringLiteral("Close the lid, then click OK."), ui::vbRetryCancel),
        QStringList({QStringLiteral("OK")}));
    EXPECT_TRUE(ButtonsNamedButMissing(QStringLiteral("Click OK to go on, or Cancel to stop."),
                                       ui::vbOKCancel)
                    .isEmpty());
}

} // namespace

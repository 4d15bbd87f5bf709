// The editor window: its controls, texts, cancel and close box, placement.
#include "EditorFixture.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <set>

namespace {

using editortest::EditorTest;

// Examines the editor window as the fixture hands it out: captions, ways of closing, placement,
// control names and focus order. Captions are taken from the translation while the window is being
// built, so a test that omits keys or closes the translation does so before its first call of
// editor(). Cancel, the close box and Escape hide the window but keep it and its contents, leaving
// a Tag that says how it was left; only Unload does away with it.
TEST_F(EditorTest, EveryKeyReachesItsControlsOrIsStored) {
    frmNewOptions& e = editor();
    // Keys are looked up in the selected block, so this has to come before the loop.
    modXlate::SelectBlock(QStringLiteral("frmNewOptions"));
    // Fixes the number of keys, so that a shortened table cannot pass by checking less.
    ASSERT_EQ(frmNewOptions::CaptionKeys().size(), 84u);
    for (const frmNewOptions::CaptionKey& entry : frmNewOptions::CaptionKeys()) {
        const QString text = modXlate::Text(QLatin1String(entry.key));
        // Without this, a key with no text would match a blank control and pass unnoticed.
        EXPECT_FALSE(text.isEmpty()) << entry.key;
        // stored is a pointer to a member of texts(), null for a key that is not kept there. A key
        // can be stored and shown in controls as well.
        if (entry.stored) {
            EXPECT_EQ(e.texts().*entry.stored, text) << entry.key;
        }
        for (const char* target : entry.targets) {
            const QString name = QLatin1String(target);
            // A target is a control name or one of three special forms. "Me" is the window title,
            // "name#1" is the second tab of a tab widget, and "name.ToolTipText" is a tool tip,
            // whose 12-character ending is cut off to get the name. These forms are tested first
            // because no control bears such a name. Labels and buttons are then read by text and
            // frames by title.
            QString shown;
            if (name == QLatin1String("Me"))
                shown = e.windowTitle();
            else if (name.contains(u'#'))
                shown = e.findChild<QTabWidget*>(name.section(u'#', 0, 0))
                            ->tabText(name.section(u'#', 1).toInt());
            else if (name.endsWith(QLatin1String(".ToolTipText")))
                shown = e.findChild<QWidget*>(name.chopped(12))->toolTip();
            else if (auto* label = e.findChild<QLabel*>(name))
                shown = label->text();
            else if (auto* button = e.findChild<QAbstractButton*>(name))
                shown = button->text();
            else if (auto* frame = e.findChild<QGroupBox*>(name))
                shown = frame->title();
            else
                ADD_FAILURE() << "no control " << target;
            EXPECT_EQ(shown, text) << entry.key << " -> " << target;
        }
    }
}

TEST_F(EditorTest, OneKeyFeedsTheThreeLikeFrames) {
    frmNewOptions& e = editor();
    const QString text =
        modXlate::Text(QStringLiteral("fraPreInjectionMeasurement1ModeOfReporting"));
    // Three blank titles would agree with a blank text and prove nothing.
    ASSERT_FALSE(text.isEmpty());
    for (QGroupBox* frame : {e.fraPreInjectionMeasurement1ModeOfReporting,
                             e.fraPostInjection1Measurement1ModeOfReporting,
                             e.fraPostInjection2Measurement1ModeOfReporting})
        EXPECT_EQ(frame->title(), text) << frame->objectName().toStdString();
    // Not translated: the run-option frames and the rate frame before injection.
    EXPECT_EQ(e.fraIncubationDelay->title(), QStringLiteral("Incubation"));
    // These titles are fixed wording in the window and must not change with the translation.
    EXPECT_EQ(e.fraNumberOfRuns->title(), QStringLiteral("Repetition"));
    EXPECT_EQ(e.fraDelayBetweenRuns->title(), QStringLiteral("Repetition delay"));
    EXPECT_EQ(e.fraPreInjectionRateOfMeasurements->title(), QStringLiteral("data point frequency"));
    EXPECT_EQ(e.optPreInjectionRateOfMeasurements(4)->text(), QStringLiteral("1/10s"));
}

TEST_F(EditorTest, AKeyMissingFromTheBlockGivesAnEmptyCaption) {
    // Must come before editor(), which builds the window and reads the captions.
    xlatesource::Omit(QStringLiteral("cmdApplyChanges"));
    xlatesource::Omit(QStringLiteral("optSensorsMakingPreInjectionMeasurement7"));
    xlatesource::Omit(QStringLiteral("sInjection1"));
    frmNewOptions& e = editor();
    EXPECT_TRUE(e.cmdApplyChanges->text().isEmpty());
    EXPECT_TRUE(e.optSensorsMakingPreInjectionMeasurement(7)->text().isEmpty());
    // One key serves both options, so leaving out the key named for the measurement before
    // injection empties this caption too.
    EXPECT_TRUE(e.optSensorsMakingPostInjection1Measurement(7)->text().isEmpty());
    EXPECT_TRUE(e.texts().sInjection1.isEmpty());
    // A gap affects its own controls only; other captions are still filled.
    EXPECT_FALSE(e.cmdCancel->text().isEmpty());
}

TEST_F(EditorTest, CancelAndTheCloseBoxHideTheWindowAndKeepItLoaded) {
    frmNewOptions& e = editor();
    // The Tag is set to another text before each way of leaving, so a value left by the previous
    // exit cannot satisfy the check.
    e.SetTag(QStringLiteral("Options button clicked"));
    e.show();
    e.cmdCancel->click();
    EXPECT_FALSE(e.isVisible());
    EXPECT_TRUE(frmNewOptions::IsLoaded());
    EXPECT_EQ(e.Tag(), QStringLiteral("Exit via CANCEL"));

    e.updNumberOfRuns->SetValue(17); // an edit the close box keeps in the controls
    e.SetTag(QStringLiteral("Options button clicked"));
    e.show();
    // close() returns false because the request is refused, yet the window is hidden: the refusal
    // keeps it loaded, and the cancel path takes it off the screen.
    EXPECT_FALSE(e.close()); // the title bar's close request
    EXPECT_FALSE(e.isVisible());
    EXPECT_TRUE(frmNewOptions::IsLoaded());
    EXPECT_EQ(e.Tag(), QStringLiteral("Exit via CANCEL"));
    // Fetched through Instance() to show that the window kept is the one edited, not a new one
    // with its starting values.
    EXPECT_EQ(frmNewOptions::Instance().updNumberOfRuns->Value(), 17);

    e.SetTag(QStringLiteral("Start button was clicked"));
    e.show();
    // The key goes straight to the window, so the test does not depend on which control has the
    // focus.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&e, &escape);
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(e.Tag(), QStringLiteral("Exit via CANCEL"));
}

TEST_F(EditorTest, OnlyTheTitleBarsUnloadIsTurnedIntoCancel) {
    frmNewOptions& e = editor();
    struct Case {
        frmNewOptions::UnloadMode mode;
        bool cancelled;
    };
    // Calls the handler directly with each unload reason. Only the control menu sets cancel and
    // the Tag; the other three must leave both untouched so that the unload can go ahead.
    for (const Case c :
         {Case{frmNewOptions::vbFormControlMenu, true}, Case{frmNewOptions::vbFormCode, false},
          Case{frmNewOptions::vbAppWindows, false}, Case{frmNewOptions::vbAppTaskManager, false}}) {
        e.SetTag(QStringLiteral("O"));
        bool cancel = false;
        e.Form_QueryUnload(cancel, c.mode);
        EXPECT_EQ(cancel, c.cancelled) << c.mode;
        EXPECT_EQ(e.Tag(), c.cancelled ? QStringLiteral("Exit via CANCEL") : QStringLiteral("O"))
            << c.mode;
    }
    // Comes last because e refers to the window that is unloaded here.
    frmNewOptions::Unload();
    EXPECT_FALSE(frmNewOptions::IsLoaded());
}

TEST_F(EditorTest, TheWindowIsCentredInWholeTwipsAndFitsTheScreen) {
    frmNewOptions& e = editor();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A pixel is 15 twips, and each division drops the remainder. With 101 pixels to spare, 1515
    // twips halve to 757, and 757 / 15 gives 50 pixels.
    const int left = (screen.width() - e.width()) * 15 / 2 / 15;
    const int top = (screen.height() - e.height()) * 15 / 2 / 15;
    EXPECT_EQ(e.pos(), QPoint(screen.x() + left, screen.y() + top));
    // Every page within a 1280 x 800 screen, title bar included.
    EXPECT_LE(e.width(), 1280);
    EXPECT_LE(e.height(), 800 - 40);
    // The position was already right above, so the window is centred while being built, not when
    // it is first shown.
    EXPECT_FALSE(e.isVisible());
    EXPECT_TRUE(e.isModal());
}

TEST_F(EditorTest, EveryControlIsNamedOnce) {
    frmNewOptions& e = editor();
    std::set<QString> names;
    // The search goes through all levels, so a name used on two different tab pages is found as
    // well.
    for (const QWidget* control : e.findChildren<QWidget*>()) {
        // The tab bars' own scroll buttons are no controls of the window.
        if (control->objectName().isEmpty() ||
            control->objectName().startsWith(QLatin1String("qt_")) ||
            qobject_cast<QTabBar*>(control->parentWidget()))
            continue;
        // insert() reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(control->objectName()).second)
            << control->objectName().toStdString();
    }
    // The names the load, the write-back and the run use.
    for (const char* name : {"SSTabAllOptions",
                             "SSTabRunOptions",
                             "fraSuperProtocol",
                             "lstSuperProtocol",
                             "cmdSuperProtocolInsert",
                             "cmdSuperProtocolReplace",
                             "cmdSuperProtocolCut",
                             "cmdSuperProtocolPaste",
                             "lblSuperProtocol",
                             "lblSuperProtocolNoSuchFile",
                             "fraLocationOfFileDialogBox",
                             "fraPreInjectionKinetics",
                             "fraPreInjectionMeasurement2",
                             "fraPostInjection1Measurements",
                             "fraPostInjection1Kinetics",
                             "fraPostInjection1Measurement2",
                             "fraPostInjection2Measurements",
                             "fraPostInjection2Measurement2",
                             "fraDurationOfReagent1Injection",
                             "sldDurationOfReagent1Injection",
                             "txtShowDurationOfReagent2Injection",
                             "lblDurationOfReagent2Injection",
                             "fraSelectWells",
                             "lblSelectWells",
                             "cmdAllCells",
                             "cmdRow7",
                             "cmdColumn11",
                             "lblWell95",
                             "shpSample",
                             "lblSample",
                             "lblReservedWellsAddress",
                             "lblChoiceOfSingleInjector",
                             "lblData1Name",
                             "lblNextData1Address",
                             "lblNextTime1Address",
                             "txtDataStorageOrientation",
                             "txtBlankRowsBetweenRuns",
                             "txtAutoFitColumns",
                             "txtAutoHideUnusedColumns",
                             "txtRowsCopiedAsRunHeader",
                             "txtUnsampledWellValue",
                             "lblDefaultsWereUsed",
                             "lblErrorsWereFixed",
                             "cmdApplyChanges",
                             "cmdSaveProtocolAs",
                             "cmdCancel",
                             "lblNextPostInjection2Time2"})
        EXPECT_EQ(names.count(QLatin1String(name)), 1u) << name;
    // Each numeric parameter needs five controls that differ only in prefix; NumberOfRuns, for
    // one, has txtShowNumberOfRuns and updNumberOfRuns among them.
    for (const ProtocolFormat::NumericDesign& design : ProtocolFormat::NumericDesigns())
        for (const char* prefix : {"txtShow", "upd", "lblHidden", "fra", "lbl"})
            EXPECT_EQ(names.count(QLatin1String(prefix) + QLatin1String(design.name)), 1u)
                << prefix << design.name;
    for (const ProtocolFormat::LayoutName& layout : ProtocolFormat::LayoutNames())
        EXPECT_NE(e.LayoutBox(QString::fromLatin1(layout.name)), nullptr) << layout.name;
    const auto pointers = e.DataStoragePointerLabels();
    // Labels and pointer names are paired by index, so the two lists must keep the same order, not
    // just the same members.
    for (std::size_t i = 0; i < pointers.size(); ++i)
        EXPECT_EQ(pointers[i]->objectName(),
                  QStringLiteral("lbl") + QLatin1String(ProtocolFormat::PointerNames()[i].name));
    EXPECT_TRUE(e.lblDefaultsWereUsed->isHidden());
    EXPECT_TRUE(e.lblErrorsWereFixed->isHidden());
    EXPECT_EQ(e.lblWell(12)->objectName(), QStringLiteral("lblWell12"));
}

TEST_F(EditorTest, TabOrderFollowsReadingOrder) {
    frmNewOptions& e = editor();
    e.show();
    // The focus chain through the plate-setup page's boxes, then the buttons.
    std::vector<QWidget*> chain;
    QWidget* w = e.txtShowIncubationDelay;
    // The focus chain is a ring, so the walk ends on returning to its first widget. The empty
    // check lets the first pass in and keeps front() from being called on an empty vector; the
    // guard stops a chain that never comes back.
    for (int guard = 0; guard < 2000 && (chain.empty() || w != chain.front()); ++guard) {
        chain.push_back(w);
        w = w->nextInFocusChain();
    }
    // Gives a widget's place in the chain. One that is not found is reported by name and counts as
    // lying after all the others.
    const auto position = [&](QWidget* target) {
        const auto found = std::find(chain.begin(), chain.end(), target);
        EXPECT_NE(found, chain.end()) << target->objectName().toStdString();
        return found - chain.begin();
    };
    EXPECT_LT(position(e.txtShowIncubationDelay), position(e.txtShowNumberOfRuns));
    EXPECT_LT(position(e.txtShowNumberOfRuns), position(e.txtShowDelayBetweenRuns));
    EXPECT_LT(position(e.txtShowDelayBetweenRuns), position(e.optChoiceOfSingleInjector(1)));
    EXPECT_LT(position(e.optChoiceOfSingleInjector(1)), position(e.cmdAllCells));
    // On the plate, the button for all cells comes first, then the columns, then the rows. The
    // next line starts from the last column, so no row button may slip in before it.
    EXPECT_LT(position(e.cmdAllCells), position(e.cmdColumn(0)));
    EXPECT_LT(position(e.cmdColumn(11)), position(e.cmdRow(0)));
    // Within a measurement the delay comes before the dwell time, and the first measurement is
    // finished before the second begins.
    EXPECT_LT(position(e.txtShowPreInjectionMeasurement1Delay),
              position(e.txtShowPreInjectionMeasurement1DwellTime));
    EXPECT_LT(position(e.txtShowPreInjectionMeasurement1DwellTime),
              position(e.txtShowPreInjectionMeasurement2Delay));
    EXPECT_LT(position(e.txtShowPreInjection1Delay), position(e.txtShowVolumeOfReagent1Injection));
    EXPECT_LT(position(e.txtShowVolumeOfReagent1Injection),
              position(e.sldDurationOfReagent1Injection));
    EXPECT_LT(position(e.sldDurationOfReagent1Injection),
              position(e.txtShowPostInjection1Measurement1Delay));
    // The last measurement box still precedes the three buttons, which close the order.
    EXPECT_LT(position(e.txtShowPostInjection2Measurement2DwellTime), position(e.cmdApplyChanges));
    EXPECT_LT(position(e.cmdApplyChanges), position(e.cmdSaveProtocolAs));
    EXPECT_LT(position(e.cmdSaveProtocolAs), position(e.cmdCancel));
    e.hide();
}

} // namespace

namespace {

TEST_F(EditorTest, BeforeTranslationStartsTheWindowKeepsItsDesignCaptions) {
    // Closing before the window is built leaves the design captions standing. This differs from a
    // key missing in an open translation, which gives an empty caption.
    modXlate::Close();
    frmNewOptions& e = editor();
    EXPECT_EQ(e.windowTitle(), QStringLiteral("Plate Setup and Options"));
    EXPECT_EQ(e.cmdApplyChanges->text(), QStringLiteral("Apply Changes"));
    EXPECT_EQ(e.lblPreInjectionMeasurement1Delay->text(),
              QStringLiteral("delay before measurement, sec."));
    EXPECT_EQ(e.optSensorsMakingPreInjectionMeasurement(7)->text(),
              QStringLiteral("kinetic counts only"));
    // A sensor choice keeps the design wording too.
    e.optSensorsMakingPreInjectionMeasurement(7)->click();
    // The click runs the code that adapts the controls to the sensors, and that code must not
    // blank the label when no translated text is there.
    EXPECT_EQ(e.lblPreInjectionMeasurement1Delay->text(),
              QStringLiteral("delay before measurement, sec."));
    // The limits follow the choice even without translation: code 7 raises the dwell time's
    // maximum to 6000000, the same figure the format table gives.
    EXPECT_EQ(e.updPreInjectionMeasurement1DwellTime->Max(), 6000000);
}

} // namespace

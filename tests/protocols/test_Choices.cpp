// Option groups, the frames and captions the sensor choices bring along,
// and the injection-rate sliders.
#include "EditorFixture.h"

namespace {

using editortest::EditorTest;

// Asks for the frame's own hidden state, because isVisible() is also false for a frame that is not
// hidden while its window is not on screen.
bool shown(QWidget* frame) {
    return !frame->isHidden();
}

TEST_F(EditorTest, EachSensorChoiceShowsItsFramesCaptionsAndMaximum) {
    frmNewOptions& e = editor();
    const frmNewOptions::Texts& t = e.texts();
    // With an empty kinetic caption the label comparisons below would prove little.
    ASSERT_FALSE(t.sKineticslblPreInjectionMeasurement1Delay.isEmpty());
    // One sensor choice together with the widgets that have to follow it. A null kinetics frame
    // also means that the group has no option 7.
    struct Measurement {
        ChoiceGroup* sensors;
        QGroupBox* kinetics; // none after the second injection
        QGroupBox* second;
        QLabel* delay;
        QLabel* dwell;
        UpDownCounter* dwellCounter;
        QString normalDelay, kineticDelay;
    };
    // The last row repeats the normal caption as its kinetic one only to fill the field: code 7 is
    // never clicked there. Its delay label shares the normal caption of the first injection.
    const Measurement measurements[] = {
        {e.choiceSensorsMakingPreInjectionMeasurement, e.fraPreInjectionKinetics,
         e.fraPreInjectionMeasurement2, e.lblPreInjectionMeasurement1Delay,
         e.lblPreInjectionMeasurement1DwellTime, e.updPreInjectionMeasurement1DwellTime,
         t.lblPreInjectionMeasurement1Delay, t.sKineticslblPreInjectionMeasurement1Delay},
        {e.choiceSensorsMakingPostInjection1Measurement, e.fraPostInjection1Kinetics,
         e.fraPostInjection1Measurement2, e.lblPostInjection1Measurement1Delay,
         e.lblPostInjection1Measurement1DwellTime, e.updPostInjection1Measurement1DwellTime,
         t.lblPostInjection1Measurement1Delay, t.sKineticslblPostInjection1Measurement1Delay},
        {e.choiceSensorsMakingPostInjection2Measurement, nullptr, e.fraPostInjection2Measurement2,
         e.lblPostInjection2Measurement1Delay, e.lblPostInjection2Measurement1DwellTime,
         e.updPostInjection2Measurement1DwellTime, t.lblPostInjection1Measurement1Delay,
         t.lblPostInjection1Measurement1Delay},
    };
    for (const Measurement& m : measurements) {
        // Code 4 is left out because it has no button. The closing 3 and 1 come after the other
        // codes to check the way back: after kinetic mode, 3 must hide the kinetics frame, show
        // the second measurement and restore the normal captions and maximum, and 1 must hide the
        // second measurement again.
        const std::vector<std::int32_t> codes =
            m.kinetics ? std::vector<std::int32_t>{1, 2, 3, 5, 6, 7, 3, 1}
                       : std::vector<std::int32_t>{1, 2, 3, 5, 6, 3, 1};
        ASSERT_EQ(m.sensors->opt(7) != nullptr, m.kinetics != nullptr);
        for (std::int32_t code : codes) {
            // Clicks the button as the operator would; the group's counter has to take over the
            // code and the frames, captions and maximum have to follow from that one click.
            m.sensors->opt(code)->click();
            const QString at = m.sensors->Name() + QStringLiteral(" code ") + QString::number(code);
            EXPECT_EQ(m.sensors->upd->Value(), code) << at.toStdString();
            EXPECT_EQ(m.sensors->Checked(), code) << at.toStdString();
            EXPECT_EQ(shown(m.second), code == 3) << at.toStdString();
            const bool kinetic = code == 7;
            if (m.kinetics) {
                EXPECT_EQ(shown(m.kinetics), kinetic) << at.toStdString();
            }
            EXPECT_EQ(m.delay->text(), kinetic ? m.kineticDelay : m.normalDelay)
                << at.toStdString();
            EXPECT_EQ(m.dwell->text(), kinetic ? t.sKineticslblPostInjection1Measurement1DwellTime
                                               : t.lblMeasurement1DwellTime)
                << at.toStdString();
            // The maximum is in raw counter units, a thousandth of what the box shows: 10000 reads
            // as 10.0 and 6000000 as 6000.0.
            EXPECT_EQ(m.dwellCounter->Max(), kinetic ? 6000000 : 10000) << at.toStdString();
        }
    }
}

TEST_F(EditorTest, LeavingKineticModeBringsALongIntegrationTimeDown) {
    frmNewOptions& e = editor();
    // Kinetic mode has to come first, since the normal maximum of 10000 would cut 3000000 down at
    // once.
    e.choiceSensorsMakingPreInjectionMeasurement->Select(7); // as the load selects it
    e.updPreInjectionMeasurement1DwellTime->SetValue(3000000);
    EXPECT_EQ(e.updPreInjectionMeasurement1DwellTime->Value(), 3000000);
    EXPECT_EQ(e.txtShowPreInjectionMeasurement1DwellTime->text(), QStringLiteral("3000.0"));
    // Lowering the maximum must pull the value along, from 3000000 to 10000, and the change must
    // reach both the box and the hidden label.
    e.optSensorsMakingPreInjectionMeasurement(2)->click();
    EXPECT_EQ(e.updPreInjectionMeasurement1DwellTime->Max(), 10000);
    EXPECT_EQ(e.updPreInjectionMeasurement1DwellTime->Value(), 10000);
    EXPECT_EQ(e.txtShowPreInjectionMeasurement1DwellTime->text(), QStringLiteral("10.0"));
    // The label carries the raw counter number, where the box shows it divided by 1000.
    EXPECT_EQ(e.lblHiddenPreInjectionMeasurement1DwellTime->text(), QStringLiteral("10000"));
    EXPECT_TRUE(e.fraPreInjectionKinetics->isHidden());
}

// Goes straight from 3 to 7. The table of sensor choices reaches 7 from 6, when the second frame
// is already hidden, and so would not notice a frame left standing.
TEST_F(EditorTest, ChoosingKineticsHidesTheSecondMeasurementChosenBefore) {
    frmNewOptions& e = editor();
    e.optSensorsMakingPostInjection1Measurement(3)->click();
    ASSERT_FALSE(e.fraPostInjection1Measurement2->isHidden());
    e.optSensorsMakingPostInjection1Measurement(7)->click();
    EXPECT_TRUE(e.fraPostInjection1Measurement2->isHidden());
    EXPECT_FALSE(e.fraPostInjection1Kinetics->isHidden());
}

// Everything a click may touch, to see that a click touched only its counter.
struct Snapshot {
    std::vector<std::int32_t> counters, maxima;
    std::vector<bool> frames;
    std::vector<QString> captions;
    bool operator==(const Snapshot&) const = default;
};
// Leaves out the value and maximum of the counter that the click is meant to change; frames and
// captions are taken without exception.
Snapshot snapshot(const frmNewOptions& e, const UpDownCounter* except) {
    Snapshot s;
    for (const UpDownCounter* counter : e.findChildren<UpDownCounter*>())
        if (counter != except) {
            s.counters.push_back(counter->Value());
            s.maxima.push_back(counter->Max());
        }
    for (const QGroupBox* frame : e.findChildren<QGroupBox*>())
        s.frames.push_back(frame->isHidden());
    for (const QLabel* label : e.findChildren<QLabel*>())
        s.captions.push_back(label->text());
    return s;
}

TEST_F(EditorTest, RateModeAndInjectorClicksChangeTheirCounterOnly) {
    frmNewOptions& e = editor();
    // The Sensors groups are passed over because their clicks do move frames, captions and maxima.
    for (ChoiceGroup* group : e.ChoiceGroups()) {
        if (group->Name().startsWith(QLatin1String("Sensors")))
            continue;
        for (const auto& [index, button] : group->Options()) {
            // Taken anew before each click, so a change is charged to the button that caused it.
            const Snapshot before = snapshot(e, group->upd);
            button->click();
            EXPECT_EQ(group->upd->Value(), index) << group->Name().toStdString();
            // The injector's number label mirrors its counter; nothing else moves.
            if (group == e.choiceChoiceOfSingleInjector) {
                EXPECT_EQ(e.lblChoiceOfSingleInjector->text(), QString::number(index));
                continue;
            }
            EXPECT_TRUE(snapshot(e, group->upd) == before) << group->Name().toStdString();
        }
    }
}

TEST_F(EditorTest, SensorsCodeFourShowsNoOptionAndStaysInTheCounter) {
    frmNewOptions& e = editor();
    e.updSensorsMakingPreInjectionMeasurement->SetValue(4);
    // Showing a value without a button must clear the selection, reported as -1, without writing
    // anything back into the counter.
    e.choiceSensorsMakingPreInjectionMeasurement->ShowValue();
    EXPECT_EQ(e.choiceSensorsMakingPreInjectionMeasurement->Checked(), -1);
    EXPECT_EQ(e.updSensorsMakingPreInjectionMeasurement->Value(), 4);
    // A later choice checks its button again.
    e.updSensorsMakingPreInjectionMeasurement->SetValue(6);
    e.choiceSensorsMakingPreInjectionMeasurement->ShowValue();
    EXPECT_EQ(e.choiceSensorsMakingPreInjectionMeasurement->Checked(), 6);
}

TEST_F(EditorTest, TheRateBoxShowsTheSlidersInjectionRate) {
    frmNewOptions& e = editor();
    // The rate is on show before the slider has moved, unlike the numeric boxes, which start
    // empty.
    EXPECT_EQ(e.sldDurationOfReagent1Injection->value(), 125);
    EXPECT_EQ(e.txtShowDurationOfReagent1Injection->text(), QStringLiteral("133"));
    struct Case {
        int position;
        const char* rate;
    };
    // The expected rates fit 10000 / (200 - position), rounded: 125 gives 10000 / 75 = 133.3,
    // shown as 133, and 101 gives 10000 / 99 = 101.01, shown as 101. No position repeats the one
    // before it, so from the second case on each step really moves the slider.
    const Case cases[] = {{100, "100"}, {125, "133"}, {150, "200"}, {180, "500"}, {101, "101"}};
    for (const Case& c : cases) {
        for (auto [slider, box] :
             {std::pair{e.sldDurationOfReagent1Injection, e.txtShowDurationOfReagent1Injection},
              std::pair{e.sldDurationOfReagent2Injection, e.txtShowDurationOfReagent2Injection}}) {
            slider->setValue(c.position);
            EXPECT_EQ(box->text(), QString::fromLatin1(c.rate)) << c.position;
        }
    }
    e.sldDurationOfReagent2Injection->setValue(250); // the slider keeps its range
    EXPECT_EQ(e.sldDurationOfReagent2Injection->value(), 180);
    // The calculation itself reaches past the slider's end at 180: position 199 leaves a divisor
    // of 1.
    EXPECT_EQ(ProtocolFormat::InjectionRateOfSliderPosition(199), 10000);
}

TEST_F(EditorTest, OptionGroupsStartAtTheirDesignValues) {
    for (const ProtocolFormat::ChoiceDesign& design : ProtocolFormat::ChoiceDesigns()) {
        ChoiceGroup* group = editor().Choice(QString::fromLatin1(design.name));
        ASSERT_NE(group, nullptr) << design.name;
        EXPECT_EQ(group->upd->Value(), design.value) << design.name;
        EXPECT_EQ(group->upd->Min(), design.min) << design.name;
        EXPECT_EQ(group->upd->Max(), design.max) << design.name;
        // The counter only stores the code; the option buttons are what the operator sees.
        EXPECT_TRUE(group->upd->isHidden()) << design.name;
        // Requires that the design value has a button of its own, as a code without one would read
        // -1.
        EXPECT_EQ(group->Checked(), design.value) << design.name;
        // Button names are put together from the group's name and the option's index, so a group X
        // with option 3 must have optX3.
        for (const ProtocolFormat::ChoiceOption& option : design.options)
            EXPECT_EQ(group->opt(option.index)->objectName(),
                      QStringLiteral("opt%1%2").arg(QLatin1String(design.name)).arg(option.index));
    }
}

} // namespace

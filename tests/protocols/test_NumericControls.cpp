// The numeric parameter controls: typed text to counter, counter to text,
// the two step grids and the hidden label's mirror.
#include "EditorFixture.h"

namespace {

using editortest::EditorTest;

// Looks a control up by its design name, which must exist because the result is dereferenced.
// EXPECT_NE is used since the ASSERT macros work only in functions returning void.
NumericParameterControl& member(const char* name) {
    NumericParameterControl* control = frmNewOptions::Instance().Numeric(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return *control;
}

TEST_F(EditorTest, TypedTextSetsTheCounterAndStaysAsTyped) {
    struct Case {
        const char* member;
        const char* typed;
        std::int32_t value;
    };
    // Typed numbers are multiplied by the control's scale, rounded and then held between Min and
    // Max. For the dwell time, 12 becomes 12 * 1000 = 12000 and is cut to 10000; for the volume,
    // reading 1,5 stops at the comma and the resulting 1 is raised to 25.
    const Case cases[] = {
        {"NumberOfRuns", "2.5", 2}, // ties go to the even neighbour
        {"NumberOfRuns", "3.5", 4},
        {"IncubationDelay", "0.5", 0},
        {"IncubationDelay", "1.5", 2},
        {"PreInjectionMeasurement1Delay", "0.55", 550},
        {"PreInjectionMeasurement1Delay", " 1 2.3", 12300}, // blanks are ignored
        {"PreInjectionMeasurement1Delay", "1.2s", 1200},    // reading stops at the unit
        {"PreInjectionMeasurement1DwellTime", "12", 10000}, // Max, outside kinetic mode
        {"PreInjectionMeasurement1DwellTime", "abc", 500},  // no number: Min
        {"PreInjectionMeasurement1DwellTime", "", 500},
        {"PreInjectionMeasurement1DwellTime", "-5", 500},
        {"PostInjection1Measurement1Delay", "1e12", 99000}, // far beyond 32 bits: Max
        {"PostInjection1Measurement1Delay", "-1e12", 400},
        {"VolumeOfReagent1Injection", "1,5", 25}, // "," is no decimal point: 1 gives Min
        {"VolumeOfReagent2Injection", "137", 137},
    };
    for (const Case& c : cases) {
        NumericParameterControl& control = member(c.member);
        // A line edit signals only real changes, so the same text twice, or an empty text in an
        // empty box, would test nothing. This text holds no number and sends the counter to Min
        // first.
        control.txtShow->setText(QStringLiteral("something else"));
        control.txtShow->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(control.upd->Value(), c.value) << c.member << " " << c.typed;
        // The counter may be clamped or rounded, but the operator's text must not be rewritten
        // while it is being typed.
        EXPECT_EQ(control.txtShow->text(), QString::fromUtf8(c.typed)) << c.member;
        EXPECT_EQ(control.lblHidden->text(), QString::number(c.value)) << c.member;
        // A mark left set would outlast the change it belongs to and could make the control ignore
        // the next one.
        EXPECT_FALSE(control.TextEchoMark()) << c.member << " " << c.typed;
        EXPECT_FALSE(control.CounterEchoMark()) << c.member << " " << c.typed;
    }
}

// The arrows add a step to the current value rather than snapping to a round one: 550 goes to 650,
// not to 600.
TEST_F(EditorTest, ArrowsKeepATypedOffset) {
    NumericParameterControl& delay = member("PreInjectionMeasurement1Delay");
    delay.txtShow->setText(QStringLiteral("0.55"));
    delay.upd->StepUp();
    EXPECT_EQ(delay.upd->Value(), 650);
    delay.upd->StepUp();
    EXPECT_EQ(delay.upd->Value(), 750);
}

TEST_F(EditorTest, AnOutOfRangeTextStaysUntilTheCounterNextChanges) {
    NumericParameterControl& dwell = member("PreInjectionMeasurement1DwellTime");
    dwell.txtShow->setText(QStringLiteral("12"));
    ASSERT_EQ(dwell.upd->Value(), 10000);
    dwell.upd->StepUp(); // already at Max: no change, the text stays
    EXPECT_EQ(dwell.txtShow->text(), QStringLiteral("12"));
    // 10000 lies above the threshold of 1000, so the step is 1000 and the counter lands on 9000.
    // This first real change is what replaces the typed 12.
    dwell.upd->StepDown();
    EXPECT_EQ(dwell.txtShow->text(), QStringLiteral("9.0"));
    dwell.upd->StepUp();
    EXPECT_EQ(dwell.upd->Value(), 10000);
    EXPECT_EQ(dwell.txtShow->text(), QStringLiteral("10.0"));
}

TEST_F(EditorTest, TheTypingLimitBindsTheOperatorOnly) {
    NumericParameterControl& dwell = member("PreInjectionMeasurement1DwellTime"); // limit 3
    dwell.txtShow->clear();
    // The fourth character is refused, and the remaining "10." still reads as 10, giving 10000.
    editortest::Type(dwell.txtShow, QStringLiteral("10.0"));
    EXPECT_EQ(dwell.txtShow->text(), QStringLiteral("10."));
    EXPECT_EQ(dwell.upd->Value(), 10000);

    // The detour over 9000 is needed: the counter already stands at 10000, and setting it again
    // would change nothing and leave "10." in the box.
    dwell.upd->SetValue(9000);
    dwell.upd->SetValue(10000);
    EXPECT_EQ(dwell.txtShow->text(), QStringLiteral("10.0")); // four characters, in full

    NumericParameterControl& post1Dwell = member("PostInjection1Measurement1DwellTime"); // limit 4
    post1Dwell.txtShow->clear();
    editortest::Type(post1Dwell.txtShow, QStringLiteral("10.0"));
    EXPECT_EQ(post1Dwell.txtShow->text(), QStringLiteral("10.0"));
    // Seven characters must get through here, and leading zeros do not disturb the reading.
    NumericParameterControl& repetitionDelay = member("DelayBetweenRuns"); // no limit
    repetitionDelay.txtShow->clear();
    editortest::Type(repetitionDelay.txtShow, QStringLiteral("0000012"));
    EXPECT_EQ(repetitionDelay.upd->Value(), 12);
}

// The threshold belongs to both grids: from it the large step leads up and the small step leads
// down. For NumberOfRuns 10 goes up to 20 but down to 9. A step that would pass Min or Max stops
// there.
TEST_F(EditorTest, ArrowsStepOnTwoGridsJoinedAtTheThreshold) {
    struct Case {
        const char* member;
        std::int32_t start;
        std::vector<std::int32_t> up;   // values after each up press
        std::vector<std::int32_t> down; // then after each down press
    };
    // Clamping shifts the grid, as the way back starts from the limit: PreInjection1Delay goes
    // from 99000 to 99900 instead of 100000, and then down to 98900 rather than back to 99000.
    const Case cases[] = {
        {"NumberOfRuns", 8, {9, 10, 20, 30}, {20, 10, 9, 8}},
        {"IncubationDelay", 9, {10, 20}, {10, 9}},
        {"PreInjectionMeasurement1Delay", 800, {900, 1000, 2000, 3000}, {2000, 1000, 900, 800}},
        {"PostInjection2Measurement2DwellTime", 500, {600}, {500, 500}}, // never below Min
        {"VolumeOfReagent1Injection", 240, {245, 250, 250}, {245, 240}}, // never above Max
        {"VolumeOfReagent2Injection", 30, {35}, {30, 25, 25}},
        {"PreInjection1Delay", 99000, {99900, 99900}, {98900}},
        {"IncubationDelay", 9990, {9999, 9999}, {9989}},
        {"DelayBetweenRuns", 1, {2}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        NumericParameterControl& control = member(c.member);
        control.upd->SetValue(c.start);
        for (std::int32_t expected : c.up) {
            control.upd->StepUp();
            EXPECT_EQ(control.upd->Value(), expected) << c.member << " up from " << c.start;
        }
        // Goes on from where the up presses ended, so the first down value depends on the last up
        // value.
        for (std::int32_t expected : c.down) {
            control.upd->StepDown();
            EXPECT_EQ(control.upd->Value(), expected) << c.member << " down";
        }
        EXPECT_EQ(control.lblHidden->text(), QString::number(control.upd->Value()));
    }
}

TEST_F(EditorTest, TheDesignValueOffTheGridKeepsItsOffset) {
    NumericParameterControl& dwell = member("PreInjectionMeasurement2DwellTime");
    // 999 is still below the threshold of 1000, so the first step is 100 and gives 1099; that is
    // above it, so the next step is 1000 and gives 2099.
    ASSERT_EQ(dwell.upd->Value(), 999);
    dwell.upd->StepUp();
    EXPECT_EQ(dwell.upd->Value(), 1099);
    // The box rounds 1.099 to one decimal, while the counter keeps the exact 1099 for the next
    // step.
    EXPECT_EQ(dwell.txtShow->text(), QStringLiteral("1.1"));
    dwell.upd->StepUp();
    EXPECT_EQ(dwell.upd->Value(), 2099);
    EXPECT_EQ(dwell.txtShow->text(), QStringLiteral("2.1"));
}

TEST_F(EditorTest, ACounterSetToItsOwnValueLeavesBothMarksClear) {
    NumericParameterControl& runs = member("NumberOfRuns");
    runs.upd->SetValue(7);
    ASSERT_EQ(runs.txtShow->text(), QStringLiteral("7"));
    // Setting the value already held brings no change that could clear a mark again, so none may
    // be left behind.
    runs.upd->SetValue(7);
    EXPECT_FALSE(runs.TextEchoMark());
    EXPECT_FALSE(runs.CounterEchoMark());
    // The next typing is taken over at once.
    runs.txtShow->setText(QStringLiteral("5"));
    EXPECT_EQ(runs.upd->Value(), 5);
    // And so is typing the text that is already shown by another spelling.
    runs.txtShow->setText(QStringLiteral("5.0"));
    runs.upd->SetValue(6);
    EXPECT_EQ(runs.txtShow->text(), QStringLiteral("6"));
}

// Covers both ways into the caption, from the counter and from the box. Volumes have a scale of 1,
// so box and caption show the same number.
TEST_F(EditorTest, TheVolumeIsMirroredIntoTheHiddenCaption) {
    editor().updVolumeOfReagent1Injection->SetValue(150);
    EXPECT_EQ(editor().lblHiddenVolumeOfReagent1Injection->text(), QStringLiteral("150"));
    EXPECT_EQ(editor().txtShowVolumeOfReagent1Injection->text(), QStringLiteral("150"));
    editor().txtShowVolumeOfReagent2Injection->setText(QStringLiteral("75"));
    EXPECT_EQ(editor().lblHiddenVolumeOfReagent2Injection->text(), QStringLiteral("75"));
    // Asks whether the label would show if the editor did, since plain isVisible() is false for as
    // long as the editor is not on screen.
    EXPECT_FALSE(editor().lblHiddenVolumeOfReagent2Injection->isVisibleTo(&editor()));
}

// The hidden labels carry the design values from the start, but the boxes stay empty until a
// counter changes or something is typed.
TEST_F(EditorTest, CountersStartAtTheirDesignValuesWithEmptyBoxes) {
    for (const ProtocolFormat::NumericDesign& design : ProtocolFormat::NumericDesigns()) {
        NumericParameterControl& control = member(design.name);
        EXPECT_EQ(control.upd->Value(), design.value) << design.name;
        EXPECT_EQ(control.upd->Min(), design.min) << design.name;
        EXPECT_EQ(control.upd->Max(), design.max) << design.name;
        EXPECT_EQ(control.lblHidden->text(), QString::number(design.value)) << design.name;
        EXPECT_TRUE(control.txtShow->text().isEmpty()) << design.name;
        // The scale, format and steps are obtained from the hidden label, so each label must yield
        // a usable scale; zero could not convert between text and counter.
        const NumericParameterSpec spec = NumericParameterSpec::Of(*control.lblHidden);
        EXPECT_GT(spec.scale, 0) << design.name;
    }
    // These are the numbers behind the arrow test: 900 goes to 1000 by a step of 100, and 1000
    // goes to 2000 by a step of 1000.
    const NumericParameterSpec timing =
        NumericParameterSpec::Of(*editor().lblHiddenPreInjection1Delay);
    EXPECT_EQ(timing.scale, 1000);
    EXPECT_EQ(timing.format, QStringLiteral("0.0"));
    EXPECT_EQ(timing.threshold, 1000);
    EXPECT_EQ(timing.stepAbove, 1000);
    EXPECT_EQ(timing.stepAtOrBelow, 100);
    const NumericParameterSpec volume =
        NumericParameterSpec::Of(*editor().lblHiddenVolumeOfReagent1Injection);
    EXPECT_EQ(volume.scale, 1);
    EXPECT_EQ(volume.format, QStringLiteral("0"));
    // Both steps are equal, so the volume moves by 5 throughout and its threshold makes no
    // difference.
    EXPECT_EQ(volume.stepAbove, 5);
    EXPECT_EQ(volume.stepAtOrBelow, 5);
}

} // namespace

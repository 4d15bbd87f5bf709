// The protocol format table: shapes, groups, ranges and the editor's design
// values agreeing with them.
#include "protocols/ProtocolFormat.h"

#include <gtest/gtest.h>

namespace {

using namespace ProtocolFormat;

// Checks the protocol format table through its free functions, with no window or workbook
// involved. Five reference values decide a shape, and shape and values together decide which
// groups are present and which references are read. Each parameter carries a range that can depend
// on a sensor code, and lookup by name gives a null pointer for an unknown name. The editor's
// separate design tables repeat the ranges, so one test walks the parameters and compares both
// sides.
TEST(ProtocolFormat, TheFiveReferenceValuesDecideTheShape) {
    struct Case {
        ReferenceValues values;
        Shape shape;
    };
    // The fourth value counts only when the second is non-zero: {500, 0, 0, 100, 0} stays
    // NoInjection, while {0, 100, 0, 50, 0} gives TwoInjections. With the first two at zero the
    // other three change nothing.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, Shape::SuperProtocol},
        {{0, 0, 500, 100, 500}, Shape::SuperProtocol}, // whatever else the workbook holds
        {{500, 0, 0, 100, 0}, Shape::NoInjection},     // the second volume is not read
        {{0, 100, 500, 0, 0}, Shape::OneInjection},
        {{500, 100, 0, 0, 500}, Shape::OneInjection},
        {{0, 100, 0, 50, 0}, Shape::TwoInjections},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyShape(c.values), c.shape);
}

TEST(ProtocolFormat, GroupsFollowTheShape) {
    const ReferenceValues oneInjectionMeasuredAfter{0, 100, 500, 0, 0};
    EXPECT_TRUE(GroupPresent(Group::RunOptions, oneInjectionMeasuredAfter));
    EXPECT_FALSE(GroupPresent(Group::PreInjectionMeasurement, oneInjectionMeasuredAfter));
    EXPECT_TRUE(GroupPresent(Group::Injection1, oneInjectionMeasuredAfter));
    EXPECT_TRUE(GroupPresent(Group::PostInjection1Measurement, oneInjectionMeasuredAfter));
    EXPECT_TRUE(GroupPresent(Group::ChoiceOfInjector, oneInjectionMeasuredAfter));
    EXPECT_FALSE(GroupPresent(Group::Injection2, oneInjectionMeasuredAfter));
    // The fourth value, 50, makes this two injections, which removes the choice of injector. The
    // third value is 0, and no measurement between the injections is expected.
    const ReferenceValues two{500, 100, 0, 50, 500};
    EXPECT_TRUE(GroupPresent(Group::PreInjectionMeasurement, two));
    EXPECT_FALSE(GroupPresent(Group::PostInjection1Measurement, two));
    EXPECT_FALSE(GroupPresent(Group::ChoiceOfInjector, two));
    EXPECT_TRUE(GroupPresent(Group::PostInjection2Measurement, two));
    // Empty braces set all five values to 0, the super-protocol shape, in which even the run
    // options are absent.
    const ReferenceValues super{};
    EXPECT_FALSE(GroupPresent(Group::RunOptions, super));
    EXPECT_FALSE(ReferenceIsRead(u"VolumeOfReagent2Injection", ReferenceValues{500, 0, 0, 0, 0}));
    EXPECT_TRUE(ReferenceIsRead(u"PostInjection2Measurement1DwellTime", two));
    EXPECT_FALSE(
        ReferenceIsRead(u"PostInjection2Measurement1DwellTime", oneInjectionMeasuredAfter));
}

TEST(ProtocolFormat, RangesCountsAndClosestLegalValues) {
    const Parameter* dwell = FindParameter(u"PreInjectionMeasurement1DwellTime");
    // ASSERT, not EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(dwell, nullptr);
    EXPECT_TRUE(dwell->IsReference());
    // The second argument is the sensor code, and it moves the upper limit: 3000000 is legal under
    // code 7 but is cut to 10000 under code 3.
    EXPECT_EQ(dwell->ClosestLegal(3000000, 7), 3000000);
    EXPECT_EQ(dwell->ClosestLegal(3000000, 3), 10000);
    // 2^40 does not fit in 32 bits and would narrow to 0, giving the minimum 500 instead of
    // 6000000. The clamping must therefore happen before any narrowing.
    EXPECT_EQ(dwell->ClosestLegal(std::int64_t{1} << 40, 7), 6000000);
    EXPECT_EQ(dwell->ClosestLegal(-(std::int64_t{1} << 40), 7), 500);
    // Code 7 raises the limit before injection only; after the second injection it stays at 10000.
    EXPECT_EQ(FindParameter(u"PostInjection2Measurement1DwellTime")->MaxFor(7), 10000);
    EXPECT_EQ(FindParameter(u"PostInjection2Measurement2Delay")->min, 500);
    EXPECT_EQ(FindParameter(u"PostInjection1Measurement2Delay")->min, 400);
    EXPECT_EQ(FindParameter(u"PostInjection1Measurement1Delay")->max, 99000);
    EXPECT_EQ(FindParameter(u"SensorsMakingPostInjection2Measurement")->max, 6);
    EXPECT_EQ(FindParameter(u"NumberOfRuns")->missingValue, 1);
    EXPECT_EQ(FindParameter(u"Temp"), nullptr);

    const Parameter* secondDelay = FindParameter(u"PreInjectionMeasurement2Delay");
    // The second delay and the rate are opposites: code 3 uses the delay and ignores the rate,
    // code 7 the reverse.
    EXPECT_TRUE(secondDelay->CountsFor(3, Shape::NoInjection));
    EXPECT_FALSE(secondDelay->CountsFor(7, Shape::NoInjection));
    const Parameter* rate = FindParameter(u"PostInjection1RateOfMeasurements");
    EXPECT_TRUE(rate->CountsFor(7, Shape::OneInjection));
    EXPECT_FALSE(rate->CountsFor(3, Shape::OneInjection));
    const Parameter* injector = FindParameter(u"ChoiceOfSingleInjector");
    EXPECT_TRUE(injector->CountsFor(0, Shape::OneInjection));
    EXPECT_FALSE(injector->CountsFor(0, Shape::TwoInjections));
    EXPECT_EQ(Parameters().size(), 33u);
}

TEST(ProtocolFormat, TheEditorsDesignAgreesWithTheFormat) {
    std::size_t numeric = 0, choice = 0, slider = 0;
    for (const Parameter& parameter : Parameters()) {
        const QString name = QLatin1String(parameter.name);
        switch (parameter.control) {
        case ControlKind::Numeric: {
            ++numeric;
            const NumericDesign* design = FindNumericDesign(name);
            ASSERT_NE(design, nullptr) << parameter.name;
            EXPECT_EQ(design->min, parameter.min) << parameter.name;
            EXPECT_EQ(design->max, parameter.max) << parameter.name;
            break;
        }
        case ControlKind::Choice: {
            ++choice;
            const ChoiceDesign* design = FindChoiceDesign(name);
            ASSERT_NE(design, nullptr) << parameter.name;
            EXPECT_EQ(design->min, parameter.min) << parameter.name;
            EXPECT_EQ(design->max, parameter.max) << parameter.name;
            break;
        }
        // Sliders have no design entry to look up; both share one pair of limits.
        case ControlKind::Slider:
            ++slider;
            EXPECT_EQ(parameter.min, SliderMin);
            EXPECT_EQ(parameter.max, SliderMax);
            break;
        }
    }
    // The loop finds a design for each numeric parameter, and equal counts then rule out a design
    // left without one. The kinds add up to the whole table: 19 + 12 + 2 = 33.
    EXPECT_EQ(numeric, NumericDesigns().size());
    EXPECT_EQ(numeric, 19u);
    EXPECT_EQ(choice, ChoiceDesigns().size());
    EXPECT_EQ(choice, 12u);
    EXPECT_EQ(slider, 2u);
}

TEST(ProtocolFormat, CodesNamesAndPointers) {
    EXPECT_EQ(SensorsCaption(3), QStringLiteral("both current and counts"));
    // A code without a caption gives an empty string.
    EXPECT_TRUE(SensorsCaption(4).isEmpty());
    EXPECT_EQ(RateCaption(5), QStringLiteral("1/60s"));
    EXPECT_EQ(RateIntervalMs(4), 10000);
    EXPECT_EQ(ModeOfReportingCaption(1), QStringLiteral("total counts"));
    EXPECT_EQ(SubProtocolName(2), QStringLiteral("SubProtocol2"));
    EXPECT_EQ(PointerNames().size(), 12u);
    EXPECT_EQ(LayoutNames().size(), 6u);
    EXPECT_EQ(FormatNames.size(), 4u);
    EXPECT_EQ(InjectionRateOfSliderPosition(125), 133);
}

} // namespace

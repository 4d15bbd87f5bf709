// What the preparation of a protocol decides: kind, refusals, recipes byte
// for byte, and the association table's appends.
#include "core/modLog.h"
#include "run/ProtocolPreparation.h"
#include "run/frmLumiTerm.h"
#include "support/ScriptedDialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace Preparation;

// ---- Kind --------------------------------------------------------------------------

// The kind by the decision order: V1 first; then V2; then P1 (one
// injection) or P2 then P1 (two); P0 last, the odd kind when it is not zero.
int KindByDecisionOrder(const Shape& s) {
    // Without a first injection V2, P1 and P2 are not looked at, so these shapes give only kind 0
    // or 1.
    if (!s.v1)
        return s.p0 ? 1 : 0;
    // The base is even for each branch, which leaves the odd number above it for the same protocol
    // with P0 set. V1, V2, P1 and P0 without P2 give 8 + 1 = 9.
    int base = 0;
    if (!s.v2)
        base = s.p1 ? 4 : 2;
    else if (!s.p2)
        base = s.p1 ? 8 : 6;
    else
        base = s.p1 ? 12 : 10;
    return base + (s.p0 ? 1 : 0);
}

// Both sensor fields get the same value, so that 7 counts as kinetic whichever phase the kind
// looks at: P0 alone (kind 1) or one injection followed by P1 (kind 4). Kinds 2 and 6 are the ones
// that inject and measure nothing, hence dispense only. P2 without V2 changes nothing: bits 17 are
// still kind 2.
TEST(ProtocolKind, AllThirtyTwoCombinationsGiveKindAndFlags) {
    for (int bits = 0; bits < 32; ++bits) {
        for (std::int32_t sensors : {1, 7}) {
            Shape s;
            s.v1 = bits & 1;
            s.v2 = bits & 2;
            s.p0 = bits & 4;
            s.p1 = bits & 8;
            s.p2 = bits & 16;
            s.preInjectionSensors = sensors;
            s.postInjection1Sensors = sensors;
            const Kind kind = KindOf(s);
            const int expected = KindByDecisionOrder(s);
            SCOPED_TRACE(testing::Message() << "bits " << bits << " sensors " << sensors);
            EXPECT_EQ(kind.kind, expected);
            EXPECT_EQ(kind.dispenseOnly, expected == 2 || expected == 6);
            const bool kinetic = sensors == 7 && (expected == 1 || expected == 4);
            EXPECT_EQ(kind.kineticMode, kinetic);
            EXPECT_EQ(kind.kineticAfterInjection, kinetic && expected == 4);
        }
    }
}

TEST(ProtocolKind, KineticSensorsOnlyCountInTheirOwnPhase) {
    // Kind 1 with the post-injection sensors kinetic, kind 4 with the
    // pre-injection ones: not kinetic.
    Shape one{false, false, true, false, false, 1, 7};
    // The initialiser runs V1, V2, P0, P1, P2, then the pre-injection and the post-injection
    // sensors. Here only P0 is set and the 7 stands in the post-injection place, where kind 1 has
    // no measurement.
    EXPECT_FALSE(KindOf(one).kineticMode);
    Shape four{true, false, false, true, false, 7, 1};
    EXPECT_FALSE(KindOf(four).kineticMode);
    // Kind 10 and two-injection kinds never are.
    Shape ten{true, true, false, false, true, 7, 7};
    EXPECT_EQ(KindOf(ten).kind, 10);
    EXPECT_FALSE(KindOf(ten).kineticMode);
}

// Each shape has to match exactly one row of the table. No match would leave a shape without a
// kind, and two would make the result depend on the order in which rows are searched.
TEST(ProtocolKind, TableRowsAreDisjointAndCoverEveryShape) {
    for (int bits = 0; bits < 32; ++bits) {
        const bool values[5] = {bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8),
                                bool(bits & 16)};
        int matches = 0;
        for (const KindRow& row : KindTable()) {
            // The five tests must stand in the same order as the values above, V1, V2, P0, P1, P2,
            // because they are compared by index. A row's Any accepts both states; otherwise
            // NonZero has to agree with the value being set.
            const ZeroTest tests[5] = {row.v1, row.v2, row.p0, row.p1, row.p2};
            bool all = true;
            for (int i = 0; i < 5; ++i)
                all = all &&
                      (tests[i] == ZeroTest::Any || (tests[i] == ZeroTest::NonZero) == values[i]);
            matches += all ? 1 : 0;
        }
        EXPECT_EQ(matches, 1) << bits;
    }
}

// ---- Injector checks ---------------------------------------------------------------

TEST(InjectorChecks, RefusalsByPumpsChoiceAndPriming) {
    // With one injection the chosen pump must exist (A for no pump, B for choice 2 with one pump)
    // before its priming is asked. With two injections fewer than two pumps refuse at once (D for
    // one, E for none); then pump 1 is asked before pump 2, and the first unprimed one ends the
    // asking. Only refusal C names an injector; the others leave it 0.
    const struct {
        bool v1, v2;
        int pumps;
        std::int16_t choice;
        bool notPrimed1, notPrimed2;
        InjectorRefusal refusal;
        std::int16_t injector;
        const char* asked; // the pumps whose priming was asked, in order
    } cases[] = {
        {false, false, 0, 1, true, true, InjectorRefusal::None, 0, ""},
        {false, true, 0, 2, true, true, InjectorRefusal::None, 0, ""},
        {true, false, 0, 1, false, false, InjectorRefusal::A, 0, ""},
        {true, false, 1, 2, false, false, InjectorRefusal::B, 0, ""},
        {true, false, 1, 1, true, false, InjectorRefusal::C, 1, "1"},
        {true, false, 1, 1, false, false, InjectorRefusal::None, 0, "1"},
        {true, false, 2, 2, false, true, InjectorRefusal::C, 2, "2"},
        {true, false, 2, 2, false, false, InjectorRefusal::None, 0, "2"},
        {true, true, 2, 1, true, true, InjectorRefusal::C, 1, "1"},
        {true, true, 2, 1, false, true, InjectorRefusal::C, 2, "12"},
        {true, true, 3, 1, false, false, InjectorRefusal::None, 0, "12"},
        {true, true, 1, 1, false, false, InjectorRefusal::D, 0, ""},
        {true, true, 0, 1, false, false, InjectorRefusal::E, 0, ""},
    };
    for (const auto& c : cases) {
        QString asked;
        const InjectorCheck check =
            CheckInjectors(c.v1, c.v2, c.pumps, c.choice, [&](std::int16_t pump) {
                // The call is noted before it is answered, so the string shows which pumps were
                // asked and in what order: "12" means both, "1" that the check stopped after the
                // first. An answer of true means not primed.
                asked += QString::number(pump);
                return pump == 1 ? c.notPrimed1 : c.notPrimed2;
            });
        SCOPED_TRACE(testing::Message()
                     << c.v1 << c.v2 << " pumps " << c.pumps << " choice " << c.choice);
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(check.injector, c.injector);
        EXPECT_EQ(asked, QLatin1String(c.asked));
    }
}

// The tests write texts, flags and checkpoints straight into the window that Instance returns, and
// TearDown unloads it after each test. A derived fixture that overrides either method has to call
// this one too.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { window = &frmLumiTerm::Instance(); }
    void TearDown() override { frmLumiTerm::Unload(); }
    frmLumiTerm* window = nullptr;
};

// The texts are short and all different, so a prompt swapped with a title, or one refusal's text
// used for another, shows up. Only C is put together from parts: the number goes between two texts
// with a space on each side, the title stays empty, and there is no Cancel button.
TEST_F(WindowTest, RefusalBoxesCarryTheirTextsTitlesAndButtons) {
    window->sNoInjectorsAreAvailable = QStringLiteral("none");
    window->sOneInjectorIsNeeded = QStringLiteral("one needed");
    window->sRequestedInjectorUnavailable = QStringLiteral("unavailable");
    window->sInjector2IsNeeded = QStringLiteral("2 needed");
    window->sInjectorNumber = QStringLiteral("Injector number");
    window->sIsNotPrimed = QStringLiteral("is not primed.");
    window->sNotEnoughInjectorsAreAvailable = QStringLiteral("not enough");
    window->s2NeededButOnlyOneAvailable = QStringLiteral("only one");
    window->s2NeededButNoneAvailable = QStringLiteral("none available");
    const struct {
        InjectorCheck check;
        const char* prompt;
        const char* title;
        int style;
    } cases[] = {
        {{InjectorRefusal::A, 0}, "none", "one needed", ui::vbOKCancel},
        {{InjectorRefusal::B, 0}, "unavailable", "2 needed", ui::vbOKCancel},
        {{InjectorRefusal::C, 2}, "Injector number 2 is not primed.", "", ui::vbOKOnly},
        {{InjectorRefusal::D, 0}, "not enough", "only one", ui::vbOKCancel},
        {{InjectorRefusal::E, 0}, "not enough", "none available", ui::vbOKCancel},
    };
    for (const auto& c : cases) {
        const RefusalText text = RefusalTextOf(*window, c.check);
        EXPECT_EQ(text.prompt, QLatin1String(c.prompt));
        EXPECT_EQ(text.title, QLatin1String(c.title));
        EXPECT_EQ(text.style, c.style);
    }
}

// ---- Measurement parts ----------------------------------------------------------------

TEST(MeasurementPart, EverySensorChoiceAndTheLongDwell) {
    // A D reading lasts 8 s at most and a P reading has at most 80 readings of 100 ms; what is
    // left of the dwell is waited out on timer 2. So 9000 ms gives 8s and T1s,2, and 20000 ms
    // gives 80 readings and T12s,2. Choice 3 takes its second delay and dwell from their own
    // columns, with the delay raised to at least 1 s (500 becomes T1s), while 4, 5 and 6 use the
    // first dwell for both readings. Times that are not whole seconds are written in milliseconds,
    // as 7500m.
    const struct {
        std::int32_t dwell, sensors, delay2, dwell2;
        char tag;
        const char* part;
        bool dark;
    } cases[] = {
        {9000, 1, 0, 0, 'A', "RA,D,8s,1;T1s,2;W2;", true},
        {1000, 2, 0, 0, 'B', "RB,P,100m,10;", false},
        {1000, 3, 500, 2000, 'A', "RA,D,1s,1;T1s,1;MP;W1;RA,P,100m,20;", true},
        {1000, 3, 2500, 9500, 'A', "RA,D,1s,1;T2500m,1;MP;W1;RA,P,100m,80;T1500m,2;W2;", true},
        {2000, 4, 0, 0, 'A', "RA,P,100m,20;MD;T1s,1;W1;RA,D,2s,1;", true},
        {2000, 5, 0, 0, 'B', "RB,D,2s,1;MP;T1s,1;W1;RB,P,100m,20;", true},
        {1000, 6, 0, 0, 'C', "Rx,R,100m,1;IPP+;RC,P,100m,10;EL;MD;T1s,1;W1;RC,D,1s,1;EN;", true},
        {1000, 7, 0, 0, 'C', "RC,P,100m,10;", true},
        {20000, 2, 0, 0, 'C', "RC,P,100m,80;T12s,2;W2;", false},
        // Halves of 100 ms round to the even number of readings.
        {150, 2, 0, 0, 'A', "RA,P,100m,2;", false},
        {250, 2, 0, 0, 'A', "RA,P,100m,2;", false},
        {7500, 1, 0, 0, 'A', "RA,D,7500m,1;", true},
    };
    for (const auto& c : cases) {
        // The flag starts false for each row, so a true result can only come from this call.
        bool dark = false;
        EXPECT_EQ(MeasurementPart(c.dwell, c.sensors, c.delay2, c.dwell2, QChar(c.tag), dark),
                  QLatin1String(c.part))
            << c.dwell << " " << c.sensors;
        EXPECT_EQ(dark, c.dark) << c.sensors;
    }
    // Counts only leave the flag as it was.
    bool dark = true;
    // Choice 2 does not clear a flag that an earlier part has set. One flag can therefore gather
    // the need for a dark reading over all the parts of a protocol.
    MeasurementPart(1000, 2, 0, 0, u'A', dark);
    EXPECT_TRUE(dark);
}

TEST(KineticLoop, RatesPeriodsAndPoints) {
    // One period is the reading time multiplied by the number of readings, and the points are the
    // whole periods that fit in the dwell. At rate 2 a period is 5 x 100 ms = 500 ms, so 1999 ms
    // gives 3 points and the rest is dropped. Rate 9 gives the same loop as rate 5. A dwell
    // shorter than one period gives L0 and 0 points, which the recipe builder has to refuse.
    const struct {
        std::int32_t dwell, rate;
        const char* loop;
        std::int32_t points;
    } cases[] = {
        {30000, 3, "L30;Rk,P,100m,10;EP;", 30}, {1000, 0, "L10;Rk,P,20m,5;EP;", 10},
        {1000, 1, "L5;Rk,P,40m,5;EP;", 5},      {1999, 2, "L3;Rk,P,100m,5;EP;", 3},
        {100000, 4, "L10;Rk,P,1s,10;EP;", 10},  {120000, 5, "L2;Rk,P,6s,10;EP;", 2},
        {120000, 9, "L2;Rk,P,6s,10;EP;", 2},    {500, 3, "L0;Rk,P,100m,10;EP;", 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that the points are really written, even where the result is 0.
        std::int32_t points = -1;
        EXPECT_EQ(KineticLoop(c.dwell, c.rate, points), QLatin1String(c.loop));
        EXPECT_EQ(points, c.points);
    }
}

// ---- Recipes of whole protocols --------------------------------------------------------

Inputs BaseInputs(Shape shape) {
    // The sensor choices stand twice, in the shape that KindOf reads and in the fields of the
    // inputs, so a test that measures sets both to the same values.
    Inputs in;
    in.shape = shape;
    in.chosenInjector = QStringLiteral("1");
    in.chosenInjectorValue = 1;
    in.volume1 = QStringLiteral("50");
    in.volume2 = QStringLiteral("60");
    // The dispense time in these recipes follows (200 - slider) x 100 ms: 150 gives 5s, 125 gives
    // 7500m and 180 gives 2s. The aspiration time is 6s whatever the slider.
    in.slider1 = 150;
    in.slider2 = 150;
    return in;
}

using Recipes = std::vector<std::pair<QString, QString>>;

class RecipesTest : public WindowTest {
protected:
    // The three flags of the kind are put on the window before ProtocolRecipes is called, since
    // the inputs do not carry them. The kind is worked out anew on each call, so one test can
    // build several protocols in turn.
    Recipes build(const Inputs& in, bool* ok = nullptr) {
        const Kind kind = KindOf(in.shape);
        window->DispenseOnly = kind.dispenseOnly;
        window->KineticMode = kind.kineticMode;
        window->KineticAfterInjection = kind.kineticAfterInjection;
        std::vector<RecipeDefinition> recipes;
        const bool built = window->ProtocolRecipes(in, recipes);
        if (ok)
            *ok = built;
        Recipes list;
        for (const RecipeDefinition& r : recipes)
            list.emplace_back(r.name, r.text);
        return list;
    }
    // These recipes close every list that is built successfully, with DarkCurrent in front of them
    // only when a dark reading is needed. The lists are compared in order, so they have to come
    // last.
    static Recipes fixed(bool dark) {
        Recipes list;
        if (dark)
            list.emplace_back(QStringLiteral("DarkCurrent"), QStringLiteral("MD;RA,D,1s,1;"));
        list.emplace_back(QStringLiteral("TrayTagUp"), QStringLiteral("MT;XT;"));
        list.emplace_back(QStringLiteral("HeadTagUp"), QStringLiteral("MH;XH;"));
        return list;
    }
    static Recipes concat(Recipes a, const Recipes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

// The 9000 ms dwell before the injection becomes an 8 s reading and a 1 s wait; GRecipe1 then
// leads on to the recipe that injects. The flag stays true although the reading after the
// injection, with choice 2, needs no dark reading itself.
TEST_F(RecipesTest, MeasureInjectMeasure) {
    Inputs in = BaseInputs({true, false, true, true, false, 1, 2});
    in.preMeasurement1DwellTime = 9000;
    in.preSensors = 1;
    in.post1Measurement1DwellTime = 1000;
    in.post1Sensors = 2;
    EXPECT_EQ(build(in),
              concat({{"Recipe", "MD;Xq;T250m,2;W2;Xx;PA,1,50,6s;RA,D,8s,1;T1s,2;W2;GRecipe1;"},
                      {"Recipe1", "MI;Xi;PD,1,50,5s;MP;RB,P,100m,10;"}},
                     fixed(true)));
    EXPECT_TRUE(window->DarkReadNeeded);
}

// Each phase has a recipe of its own and its own tag, A, B or C, but both pumps are filled in the
// first one. The second measurement's delay of 500 ms is raised to T1s, its 2000 ms give 20
// readings, and the last 20000 ms split into 80 readings and a 12 s wait. A delay before a step
// starts timer 1, lets the mode command run, and only then waits with W1, so the time of that
// command is part of the delay.
TEST_F(RecipesTest, AllPhasesWithDelaysSecondMeasurementsAndSliders) {
    Inputs in = BaseInputs({true, true, true, true, true, 3, 6});
    in.preMeasurement1Delay = 2000;
    in.preMeasurement1DwellTime = 1000;
    in.preSensors = 3;
    in.preMeasurement2Delay = 500;
    in.preMeasurement2DwellTime = 2000;
    in.preInjection1Delay = 1500;
    in.slider1 = 125;
    in.post1Measurement1DwellTime = 1000;
    in.post1Sensors = 6;
    in.post2Measurement1Delay = 3000;
    in.post2Measurement1DwellTime = 20000;
    in.post2Sensors = 2;
    EXPECT_EQ(build(in), concat({{"Recipe", "T2s,1;MD;Xq;T250m,2;W2;Xx;PA,1,50,6s;PA,2,60,6s;"
                                            "W1;RA,D,1s,1;T1s,1;MP;W1;RA,P,100m,20;GRecipe1;"},
                                 {"Recipe1", "T1500m,1;MI;W1;Xi;PD,1,50,7500m;MP;Rx,R,100m,1;IPP+;"
                                             "RB,P,100m,10;EL;MD;T1s,1;W1;RB,D,1s,1;EN;GRecipe2;"},
                                 {"Recipe2", "MI;PD,2,60,5s;T3s,1;MP;W1;RC,P,100m,80;T12s,2;W2;"}},
                                fixed(true)));
}

// The chosen injector's number goes into both PA and PD, with the first volume. With no
// measurement the recipe ends in Xd and no DarkCurrent is added.
TEST_F(RecipesTest, DispenseOnlyWithTheSecondInjector) {
    Inputs in = BaseInputs({true, false, false, false, false, 0, 0});
    in.chosenInjector = QStringLiteral("2");
    in.chosenInjectorValue = 2;
    in.volume1 = QStringLiteral("100");
    EXPECT_EQ(build(in), concat({{"Recipe", "Xq;T250m,2;W2;Xx;PA,2,100,6s;MI;Xi;PD,2,100,5s;Xd;"}},
                                fixed(false)));
    EXPECT_FALSE(window->DarkReadNeeded);
}

// Without a measurement before it, the first injection sits in Recipe itself, and as nothing is
// measured between the injections the jump goes straight to Recipe2; there is no Recipe1.
TEST_F(RecipesTest, TwoInjectionsDispenseOnly) {
    Inputs in = BaseInputs({true, true, false, false, false, 0, 0});
    in.preInjection2Delay = 1000;
    in.slider2 = 180;
    EXPECT_EQ(build(in),
              concat({{"Recipe", "Xq;T250m,2;W2;Xx;PA,1,50,6s;PA,2,60,6s;MI;Xi;PD,1,50,5s;"
                                 "GRecipe2;"},
                      {"Recipe2", "T1s,1;MI;W1;PD,2,60,2s;Xd;"}},
                     fixed(false)));
}

// A delay before the first measurement is kept as given, T250m, unlike the pause between two
// readings, which lasts at least 1 s.
TEST_F(RecipesTest, InjectMeasureAfterADelay) {
    Inputs in = BaseInputs({true, false, false, true, false, 0, 5});
    in.post1Measurement1Delay = 250;
    in.post1Measurement1DwellTime = 2000;
    in.post1Sensors = 5;
    EXPECT_EQ(build(in), concat({{"Recipe", "Xq;T250m,2;W2;Xx;PA,1,50,6s;MI;Xi;PD,1,50,5s;"
                                            "T250m,1;MD;W1;RB,D,2s,1;MP;T1s,1;W1;RB,P,100m,20;"}},
                                fixed(true)));
}

TEST_F(RecipesTest, KineticBeforeAndAfterInjectionSizeTheArrays) {
    Inputs before = BaseInputs({false, false, true, false, false, 7, 0});
    before.preMeasurement1DwellTime = 30000;
    before.preSensors = 7;
    before.preRate = 3;
    EXPECT_EQ(build(before),
              concat({{"Recipe", "MP;Xq;T250m,2;W2;Xx;L30;Rk,P,100m,10;EP;"}}, fixed(false)));
    // The point count sizes both arrays: 30000 ms at 1 s a point make 30.
    EXPECT_EQ(window->KineticPointCount, 30);
    EXPECT_EQ(window->KineticReadings.size(), 30U);
    EXPECT_EQ(window->KineticValues.size(), 30U);

    // The second build uses the same window, so the arrays have to go from 30 entries to the 10
    // that 100000 ms at 10 s a point give.
    Inputs after = BaseInputs({true, false, false, true, false, 0, 7});
    after.post1Measurement1DwellTime = 100000;
    after.post1Sensors = 7;
    after.post1Rate = 4;
    EXPECT_EQ(build(after), concat({{"Recipe", "Xq;T250m,2;W2;Xx;PA,1,50,6s;MI;Xi;PD,1,50,5s;MP;"
                                               "L10;Rk,P,1s,10;EP;"}},
                                   fixed(false)));
    EXPECT_TRUE(window->KineticAfterInjection);
    EXPECT_EQ(window->KineticReadings.size(), 10U);
}

TEST_F(RecipesTest, KineticDwellBelowOnePeriodIsNotEnoughMemory) {
    window->sStartAbandoned = QStringLiteral("Start abandoned");
    // At rate 3 a period lasts 1000 ms, so 500 ms give no point at all. The build then fails as a
    // whole: it returns no recipes, leaves the arrays empty, tells the operator and logs error 9.
    Inputs in = BaseInputs({false, false, true, false, false, 7, 0});
    in.preMeasurement1DwellTime = 500;
    in.preSensors = 7;
    in.preRate = 3;
    QTemporaryDir logFolder;
    // LogPath is global, while the folder goes with the end of the test; that is why the path is
    // cleared in the last line.
    modLog::LogPath = logFolder.filePath(QStringLiteral("log.txt"));
    testsupport::ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("Start abandoned"),
                   QStringLiteral("Not enough memory"));
    bool ok = true;
    EXPECT_TRUE(build(in, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(window->KineticPointCount, 0);
    EXPECT_TRUE(window->KineticReadings.empty());
    QFile log(modLog::LogPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("in frmLumiTerm:KineticMeasurementsToRecipe, Error # 9; "
                              "Subscript out of range: Cannot dimension arrays of size 0"));
    modLog::LogPath.clear();
}

TEST_F(WindowTest, TheErrorReportNamesTheLastCheckpoint) {
    window->sInternalError = QStringLiteral("Internal error");
    window->sRunAbandoned = QStringLiteral("Run abandoned");
    QTemporaryDir logFolder;
    modLog::LogPath = logFolder.filePath(QStringLiteral("log.txt"));
    testsupport::ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("Run abandoned"), QStringLiteral("Internal error"));
    // The checkpoint number is set by hand here, and the report has to repeat it in the log line.
    // RunEndedAbnormally is cleared first, so that its true value afterwards can only come from
    // the report.
    window->iWasOK = 198;
    window->RunEndedAbnormally = false;
    window->JustOneProtocolErrorReport(1004, QStringLiteral("Application-defined error"));
    EXPECT_TRUE(window->RunEndedAbnormally);
    QFile log(modLog::LogPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("in frmLumiTerm:JustOneProtocol, after iWasOK = 198, "
                                       "Error # 1004; Application-defined error"));
    modLog::LogPath.clear();
}

// ---- Association table -------------------------------------------------------------------

TEST(AssociationTable, RowsWithDarkEntriesAndTrayTags) {
    // Wells are numbered by row, 12 to a row, so C12 is 2 x 12 + 11 = 35. A row without a chosen
    // well, such as B, gives no line. The tray tag always goes to column 12, even where the last
    // chosen well is A2, and the dark entry to column 0; neither is counted, so the count is 3.
    std::array<bool, 96> wells{};
    wells[0] = wells[1] = wells[2 * 12 + 11] = true; // A1, A2, C12
    int count = 0;
    EXPECT_EQ(RowAppends(wells, true, count),
              QStringList({"A0DarkCurrent; A1Recipe; A2Recipe; A12TrayTagUp;",
                           "C0DarkCurrent; C12Recipe; C12TrayTagUp;"}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(HeadAppend(true), QStringLiteral("H0DarkCurrent; H0HeadTagUp;"));
    EXPECT_EQ(HeadAppend(false), QStringLiteral("H0HeadTagUp;"));
}

TEST(AssociationTable, FullRowWithoutDarkAndNoWell) {
    std::array<bool, 96> wells{};
    for (int c = 0; c < 12; ++c)
        wells[12 + c] = true;
    int count = 0;
    EXPECT_EQ(RowAppends(wells, false, count),
              QStringList({"B1Recipe; B2Recipe; B3Recipe; B4Recipe; B5Recipe; B6Recipe; "
                           "B7Recipe; B8Recipe; B9Recipe; B10Recipe; B11Recipe; B12Recipe; "
                           "B12TrayTagUp;"}));
    EXPECT_EQ(count, 12);
    // With no well chosen there are no lines, even when a dark reading is needed, and the count of
    // 12 left from the call above is set back to 0 rather than added to.
    EXPECT_TRUE(RowAppends({}, true, count).isEmpty());
    EXPECT_EQ(count, 0);
}

TEST(AssociationTable, PumpInitialisationOfOneOrBothPumps) {
    const auto needs = [](bool one, bool two) {
        return [one, two](std::int16_t pump) { return pump == 1 ? one : two; };
    };
    // With one injection only the chosen pump matters: pump 1 also reports a need here and is
    // still left out. With two injections both are asked for, pump 1 first, and one that has no
    // need is skipped.
    Inputs single = BaseInputs({true, false, true, true, false, 1, 1});
    single.chosenInjector = QStringLiteral("2");
    single.chosenInjectorValue = 2;
    EXPECT_EQ(PumpInitialisation(single, needs(true, true)), QStringLiteral("PI,2,5,2s;X2;"));
    EXPECT_EQ(PumpInitialisation(single, needs(true, false)), QString());
    const Inputs both = BaseInputs({true, true, false, false, false, 0, 0});
    EXPECT_EQ(PumpInitialisation(both, needs(true, true)),
              QStringLiteral("PI,1,5,2s;X1;PI,2,5,2s;X2;"));
    EXPECT_EQ(PumpInitialisation(both, needs(false, true)), QStringLiteral("PI,2,5,2s;X2;"));
    // Without an injection no pump is initialised, even though both report a need.
    EXPECT_EQ(
        PumpInitialisation(BaseInputs({false, false, true, false, false, 1, 0}), needs(true, true)),
        QString());
}

} // namespace

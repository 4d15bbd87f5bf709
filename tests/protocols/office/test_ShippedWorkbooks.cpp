// The protocol workbooks the program folder ships (the wizard's templates,
// the standard and advanced assays, the Beacon check), opened in the office
// and read through the named-variable readers: every name their shape reads
// exists and holds a legal value of the right type, the scratch cells and the
// revision make them protocol workbooks, the data-storage pointers refer to
// cells with room for the run blocks, and the wells are marked as each one
// means them. And the loader's fixtures: each shows the one property it was
// made for.
#include "core/modExcel.h"
#include "excel/ExcelError.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace {

using testsupport::ScriptedDialogs;

const QString ProgramDir = QStringLiteral(CORVIDA_PROGRAM_DIR);
const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);

// The three measured phases: the part of their names, and their pointers.
struct Phase {
    const char* part; // PreInjection, PostInjection1, PostInjection2
    bool hasRate;     // the measurement after the second injection has none
};
const Phase kPre{"PreInjection", true};
const Phase kPost1{"PostInjection1", true};
const Phase kPost2{"PostInjection2", false};

enum class Wells { NoneSelected, AllSelected, Beacon };

struct Shipped {
    const char* path; // under the program folder
    // The shape: which of the five reference values are not 0.
    bool p0, v1, p1, v2, p2;
    Wells wells;
    const char* orientation;
};

const Shipped kShipped[] = {
    {"Templates/New/NoInjection.xlt", true, false, false, false, false, Wells::NoneSelected, "D"},
    {"Templates/New/AfterInjection.xlt", false, true, true, false, false, Wells::NoneSelected, "D"},
    {"Templates/New/BeforeAndAfterInjection.xlt", true, true, true, false, false,
     Wells::NoneSelected, "D"},
    {"Templates/New/AfterBothInjections.xlt", false, true, true, true, true, Wells::NoneSelected,
     "D"},
    {"Templates/New/BeforeAndAfterTwoInjections.xlt", true, true, true, true, true,
     Wells::NoneSelected, "D"},
    {"Templates/Quenby/GlowAssay.xlt", true, false, false, false, false, Wells::AllSelected, "D"},
    {"Templates/Quenby/FlashAssay.xlt", false, true, true, false, false, Wells::AllSelected, "D"},
    {"Templates/Quenby/DualReporterAssay.xlt", false, true, true, true, true, Wells::AllSelected,
     "D"},
    {"Templates/Advanced/KineticAfterInjection.xlt", false, true, true, false, false,
     Wells::AllSelected, "H"},
    {"Templates/Advanced/CurrentAndCounts.xlt", true, false, false, false, false,
     Wells::AllSelected, "D"},
    {"Templates/Advanced/GlowAndFlashAssays.xlt", false, false, false, false, false,
     Wells::AllSelected, "D"},
    {"Templates/BeaconCheck.xls", true, false, false, false, false, Wells::Beacon, "D"},
};

// The columns a run block reaches left and right of its pointer: the run
// header and captions three columns to the left, the block's copy to 14 and
// the first block's header items to 16 columns to the right (orientation
// "D"); the point numbers two columns to the left and the kinetic header to
// 103 columns to the right (kinetic layout).
constexpr long kBlockLeft = 3;
constexpr long kBlockRightD = 16;
constexpr long kKineticLeft = 2;
constexpr long kKineticRight = 103;
constexpr long kXlsColumns = 256; // the .xls format's sheet width

class ShippedWorkbooks : public testsupport::OfficeTest {
protected:
    void SetUp() override { modExcel::ExcelApp = &app(); }
    void TearDown() override {
        modExcel::ExcelApp = nullptr;
        testsupport::OfficeTest::TearDown();
    }

    excel::Workbook open(const QString& path) {
        auto wb = app().Workbooks().Open(path);
        wb.Activate();
        return wb;
    }

    // The name's value through the reader; the name must exist.
    QVariant read(const QString& name) {
        EXPECT_TRUE(modExcel::NamedVariableExists(name)) << name.toStdString();
        if (!modExcel::NamedVariableExists(name))
            return {};
        return modExcel::ReadNamedVariable(name);
    }

    // A whole number within [min, max], read as a 32-bit integer.
    int expectWhole(const QString& name, int min, int max) {
        const QVariant v = read(name);
        EXPECT_EQ(v.typeId(), QMetaType::Int) << name.toStdString() << " " << v.typeName();
        const int value = v.toInt();
        EXPECT_GE(value, min) << name.toStdString();
        EXPECT_LE(value, max) << name.toStdString();
        return value;
    }

    // The measurement group of a phase: every name the load reads, legal.
    // Returns the sensors code.
    int expectMeasurementGroup(const Phase& phase, bool after) {
        const QString p = QString::fromLatin1(phase.part);
        const int sensors =
            expectWhole("SensorsMaking" + p + "Measurement", 1, phase.hasRate ? 7 : 6);
        expectWhole(p + "Measurement1Delay", after ? 400 : 0, after ? 99000 : 99900);
        expectWhole(p + "Measurement1DwellTime", 500, sensors == 7 ? 6000000 : 10000);
        expectWhole(p + "Measurement1ModeOfReporting", 0, 1);
        expectWhole(p + "Measurement2Delay", phase.hasRate ? 400 : 500, 99900);
        expectWhole(p + "Measurement2DwellTime", 500, 10000);
        expectWhole(p + "Measurement2ModeOfReporting", 0, 1);
        if (phase.hasRate) {
            const int rate = expectWhole(p + "RateOfMeasurements", 0, 5);
            if (sensors == 7) {
                // The kinetic measurement's length holds a whole number of
                // points, at least the 8 rows a run block reserves.
                const int periods[] = {100, 200, 500, 1000, 10000, 60000};
                const int dwell = read(p + "Measurement1DwellTime").toInt();
                EXPECT_EQ(dwell % periods[rate], 0) << p.toStdString();
                EXPECT_GE(dwell / periods[rate], 8) << p.toStdString();
            }
        }
        return sensors;
    }

    void expectInjection(int n) {
        const QString i = QString::number(n);
        expectWhole("PreInjection" + i + "Delay", 0, 99900);
        expectWhole("VolumeOfReagent" + i + "Injection", 25, 250);
        expectWhole("DurationOfReagent" + i + "Injection", 100, 180);
    }

    // The cell a pointer name refers to.
    excel::Range pointer(excel::Workbook& wb, const QString& name) {
        try {
            auto r = wb.Names().Item(name).RefersToRange();
            EXPECT_EQ(r.Count(), 1) << name.toStdString();
            return r;
        } catch (const excel::ExcelError& e) {
            ADD_FAILURE() << name.toStdString()
                          << " refers to no cell: " << e.description().toStdString();
            return {};
        }
    }
};

TEST_F(ShippedWorkbooks, EveryNameOfTheirShapeReadsALegalValue) {
    for (const Shipped& s : kShipped) {
        SCOPED_TRACE(s.path);
        const QString path = QDir(ProgramDir).filePath(QString::fromLatin1(s.path));
        ASSERT_TRUE(QFileInfo::exists(path));
        ScriptedDialogs dialogs; // any box (a missing name) fails
        auto wb = open(path);

        // Format names: three scratch cells, "Temp" writable on an
        // unprotected sheet, revision 3.
        for (const char* temp : {"Temp", "Temp2", "Temp3"}) {
            auto cell = pointer(wb, temp);
            if (!cell.IsNothing() && QLatin1String(temp) == QLatin1String("Temp")) {
                EXPECT_FALSE(cell.Worksheet().ProtectContents());
            }
        }
        const QVariant revision = read("RevisionOfOptionsChecker");
        EXPECT_EQ(revision, QVariant(3));
        EXPECT_EQ(revision.typeId(), QMetaType::Int);

        // Layout names.
        const QVariant orientation = read("DataStorageOrientation");
        EXPECT_EQ(orientation.typeId(), QMetaType::QString);
        EXPECT_EQ(orientation.toString(), QLatin1String(s.orientation));
        for (const char* layout : {"BlankRowsBetweenRuns", "AutoFitColumns",
                                   "AutoHideUnusedColumns", "RowsCopiedAsRunHeader"})
            expectWhole(layout, 0, 1000);
        EXPECT_EQ(read("UnsampledWellValue"), QVariant(QStringLiteral("X")));

        // Run options.
        expectWhole("IncubationDelay", 0, 9999);
        expectWhole("NumberOfRuns", 1, 999);
        expectWhole("DelayBetweenRuns", 0, 999);

        // The shape: all five reference values are defined, 0 for an absent
        // phase, so that no read of them meets a missing name.
        const struct {
            const char* name;
            bool present;
        } shape[] = {
            {"PreInjectionMeasurement1DwellTime", s.p0},   {"VolumeOfReagent1Injection", s.v1},
            {"PostInjection1Measurement1DwellTime", s.p1}, {"VolumeOfReagent2Injection", s.v2},
            {"PostInjection2Measurement1DwellTime", s.p2},
        };
        // A super-protocol has only the two names that make it one: any
        // other name its members share with it keeps its value during their
        // runs.
        const bool super = !s.p0 && !s.v1;
        for (const auto& ref : shape) {
            if (super && (&ref - shape) >= 2) {
                EXPECT_FALSE(wb.Names().Exists(QLatin1String(ref.name))) << ref.name;
                continue;
            }
            const QVariant v = read(ref.name);
            EXPECT_EQ(v.typeId(), QMetaType::Int) << ref.name;
            EXPECT_EQ(v.toInt() != 0, ref.present) << ref.name;
        }

        // Every group the shape reads, and which pointers it needs.
        std::vector<QString> required;
        std::vector<QString> allowed;
        auto measured = [&](const Phase& phase, bool after) {
            const int sensors = expectMeasurementGroup(phase, after);
            const QString p = QString::fromLatin1(phase.part);
            required.push_back("Next" + p + "Data1");
            if (sensors == 3)
                required.push_back("Next" + p + "Data2");
            for (const char* kind : {"Data1", "Time1", "Data2", "Time2"})
                allowed.push_back("Next" + p + kind);
            return sensors;
        };
        int kineticSensors = 0;
        if (s.p0)
            kineticSensors = std::max(kineticSensors, measured(kPre, false));
        if (s.v1) {
            expectInjection(1);
            if (s.p1)
                kineticSensors = std::max(kineticSensors, measured(kPost1, true));
            if (!s.v2)
                expectWhole("ChoiceOfSingleInjector", 1, 2);
            else
                expectInjection(2);
            if (s.v2 && s.p2)
                measured(kPost2, true);
        }
        const bool kinetic = kineticSensors == 7;
        // A super-protocol measures nothing itself: its members' results go
        // where its pointers say, those of every phase starting at the same
        // cells so that each member's results begin below the last ones. Its
        // members measure before and after the first injection.
        if (super) {
            required = {"NextPreInjectionData1", "NextPostInjection1Data1"};
            for (const char* part : {"PreInjection", "PostInjection1", "PostInjection2"})
                for (const char* kind : {"Data1", "Time1", "Data2", "Time2"})
                    allowed.push_back(QStringLiteral("Next%1%2").arg(part, kind));
        }

        // Pointers: the required ones exist; none of a phase that is not
        // measured; each leaves room for its run blocks; blocks of one sheet
        // row lie apart.
        std::vector<std::pair<excel::Range, QString>> cells;
        for (const char* part : {"PreInjection", "PostInjection1", "PostInjection2"})
            for (const char* kind : {"Data1", "Time1", "Data2", "Time2"}) {
                const QString name = QStringLiteral("Next%1%2").arg(part, kind);
                const bool exists = wb.Names().Exists(name);
                const bool isAllowed =
                    std::find(allowed.begin(), allowed.end(), name) != allowed.end();
                const bool isRequired =
                    std::find(required.begin(), required.end(), name) != required.end();
                if (isRequired) {
                    EXPECT_TRUE(exists) << name.toStdString();
                }
                if (!isAllowed) {
                    EXPECT_FALSE(exists) << name.toStdString() << " of a phase not measured";
                }
                if (!exists)
                    continue;
                auto cell = pointer(wb, name);
                if (cell.IsNothing())
                    continue;
                SCOPED_TRACE(name.toStdString());
                EXPECT_GT(cell.Column(), kinetic ? kKineticLeft : kBlockLeft);
                EXPECT_LE(cell.Column() + (kinetic ? kKineticRight : kBlockRightD), kXlsColumns);
                EXPECT_GT(cell.Row(), kinetic ? 1 : 0);
                for (const auto& [other, otherKind] : cells) {
                    if (super && otherKind == QLatin1String(kind)) {
                        EXPECT_EQ(other.Address(), cell.Address()) << "a pointer of its kind";
                        continue;
                    }
                    if (other.Worksheet() == cell.Worksheet()) {
                        EXPECT_TRUE(other.Row() != cell.Row() ||
                                    std::abs(other.Column() - cell.Column()) >
                                        kBlockLeft + kBlockRightD)
                            << "overlaps " << other.Address().toStdString();
                    }
                }
                cells.emplace_back(cell, QLatin1String(kind));
            }

        // No hook macro yet.
        EXPECT_FALSE(wb.Names().Exists("AtEndOfRun"));
        EXPECT_FALSE(wb.Names().Exists("AtEndOfMicroplate"));

        // The wells, from the first data cell in the order of the
        // orientation.
        QString first;
        if (s.p0 || super)
            first = "NextPreInjectionData1";
        else if (s.v1 && s.p1)
            first = "NextPostInjection1Data1";
        else if (s.v1 && s.v2 && s.p2)
            first = "NextPostInjection2Data1";
        if (!first.isEmpty()) {
            auto start = pointer(wb, first);
            ASSERT_FALSE(start.IsNothing());
            const bool h = orientation.toString() == QLatin1String("H");
            const std::set<int> beacon = {12, 13, 14, 36, 37, 38, 60, 61, 62}; // B1-3, D1-3, F1-3
            for (int k = 0; k < 96; ++k) {
                const int row = k / 12, column = k % 12;
                const auto cell =
                    h ? start.Offset(0, row * 12 + column) : start.Offset(row, column);
                const bool selected = cell.Interior().ColorIndex() == excel::xlColorIndexNone;
                const bool expected = s.wells == Wells::AllSelected ||
                                      (s.wells == Wells::Beacon && beacon.count(k) > 0);
                EXPECT_EQ(selected, expected) << "well " << k;
            }
        }
        EXPECT_TRUE(dialogs.boxes().empty());
        wb.Close(false);
    }
}

TEST_F(ShippedWorkbooks, TheSuperProtocolsMembersAreShippedAssays) {
    const QString path = ProgramDir + "/Templates/Advanced/GlowAndFlashAssays.xlt";
    ScriptedDialogs dialogs;
    auto wb = open(path);
    QStringList members;
    for (int n = 1; modExcel::NamedVariableExists(QStringLiteral("SubProtocol%1").arg(n)); ++n) {
        const QVariant v = modExcel::ReadNamedVariable(QStringLiteral("SubProtocol%1").arg(n));
        EXPECT_EQ(v.typeId(), QMetaType::QString);
        members << v.toString();
    }
    ASSERT_EQ(members.size(), 2);
    for (const QString& member : members) {
        SCOPED_TRACE(member.toStdString());
        EXPECT_TRUE(member.startsWith(QLatin1String("..\\Quenby\\")));
        QString relative = member;
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        EXPECT_TRUE(QFileInfo::exists(QFileInfo(path).absolutePath() + "/" + relative));
    }
    EXPECT_TRUE(wb.Names().Exists("OriginalNames"));
    EXPECT_EQ(wb.Names().Item("OriginalNames").RefersToRange().Count(), 1);
    wb.Close(false);
}

TEST_F(ShippedWorkbooks, TheWizardsTemplatesAreThereForEveryKind) {
    for (const char* kind : {"NoInjection", "BeforeAndAfterInjection", "AfterInjection",
                             "BeforeAndAfterTwoInjections", "AfterBothInjections"})
        EXPECT_TRUE(QFileInfo::exists(ProgramDir + "/Templates/New/" + kind + ".xlt")) << kind;
}

// ------------------------------------------------------------- fixtures

class LoaderFixtures : public ShippedWorkbooks {};

TEST_F(LoaderFixtures, EachShowsWhatItWasMadeFor) {
    using Check = std::function<void(excel::Workbook&)>;
    auto value = [this](const char* name, const QVariant& expected) {
        return [this, name, expected](excel::Workbook&) {
            const QVariant v = read(name);
            EXPECT_EQ(v, expected) << name;
            EXPECT_EQ(v.typeId(), expected.typeId()) << name << " " << v.typeName();
        };
    };
    auto missing = [](const char* name) {
        return [name](excel::Workbook& wb) { EXPECT_FALSE(wb.Names().Exists(name)) << name; };
    };
    auto lockedCell = [this](const char* name, bool locked) {
        return [this, name, locked](excel::Workbook& wb) {
            auto cell = pointer(wb, name);
            ASSERT_FALSE(cell.IsNothing());
            EXPECT_TRUE(cell.Worksheet().ProtectContents()) << name;
            EXPECT_EQ(cell.Locked(), locked) << name;
        };
    };
    auto both = [](Check a, Check b) {
        return [a, b](excel::Workbook& wb) {
            a(wb);
            b(wb);
        };
    };
    auto fillOf = [](const char* address) {
        return [address](excel::Workbook& wb) {
            return wb.Sheets().Item("Data").Range(address).Interior();
        };
    };
    const std::pair<const char*, Check> cases[] = {
        {"LegalNoInjection", value("PreInjectionMeasurement1DwellTime", 1000)},
        {"LegalOneInjection", value("VolumeOfReagent1Injection", 100)},
        {"LegalAfterInjection", value("PreInjectionMeasurement1DwellTime", 0)},
        {"LegalTwoInjections", value("PostInjection2Measurement1DwellTime", 1000)},
        {"DispenseOnly",
         both(value("PostInjection1Measurement1DwellTime", 0), missing("NextPostInjection1Data1"))},
        {"MeasuredBeforeAndAfterSecond", value("PostInjection1Measurement1DwellTime", 0)},
        {"MissingIncubationDelay", missing("IncubationDelay")},
        {"NumberOfRuns2_4", value("NumberOfRuns", 2.4)},
        {"NumberOfRuns2_5", value("NumberOfRuns", 2.5)},
        {"NumberOfRuns0", value("NumberOfRuns", 0)},
        {"NumberOfRuns1000", value("NumberOfRuns", 1000)},
        {"NumberOfRunsText12", value("NumberOfRuns", QStringLiteral("12"))},
        {"Dwell3000000Kinetic", both(value("PreInjectionMeasurement1DwellTime", 3000000),
                                     value("SensorsMakingPreInjectionMeasurement", 7))},
        {"Dwell3000000Counts", both(value("PreInjectionMeasurement1DwellTime", 3000000),
                                    value("SensorsMakingPreInjectionMeasurement", 2))},
        {"SensorsCode4", value("SensorsMakingPreInjectionMeasurement", 4)},
        {"LockedLegal", both(lockedCell("PreInjectionMeasurement1Delay", true),
                             lockedCell("NumberOfRuns", false))},
        {"LockedVolume20", both(lockedCell("VolumeOfReagent1Injection", true),
                                value("VolumeOfReagent1Injection", 20))},
        {"LockedMode5", both(lockedCell("PreInjectionMeasurement1ModeOfReporting", true),
                             value("PreInjectionMeasurement1ModeOfReporting", 5))},
        {"LockedPage",
         [&](excel::Workbook& wb) {
             for (const char* n :
                  {"SensorsMakingPreInjectionMeasurement", "PreInjectionMeasurement1Delay",
                   "PreInjectionMeasurement1DwellTime", "PreInjectionMeasurement1ModeOfReporting",
                   "PreInjectionMeasurement2Delay", "PreInjectionMeasurement2DwellTime",
                   "PreInjectionMeasurement2ModeOfReporting", "PreInjectionRateOfMeasurements"})
                 lockedCell(n, true)(wb);
         }},
        {"HWells",
         [&](excel::Workbook& wb) {
             value("DataStorageOrientation", QStringLiteral("H"))(wb);
             EXPECT_EQ(fillOf("O4")(wb).ColorIndex(), excel::xlColorIndexNone);  // A12
             EXPECT_NE(fillOf("P4")(wb).ColorIndex(), excel::xlColorIndexNone);  // B1
             EXPECT_NE(fillOf("AA4")(wb).ColorIndex(), excel::xlColorIndexNone); // B12
             EXPECT_EQ(fillOf("AB4")(wb).ColorIndex(), excel::xlColorIndexNone); // C1
             EXPECT_EQ(fillOf("CU4")(wb).ColorIndex(), excel::xlColorIndexNone); // H12
         }},
        {"OrientationLowerH", value("DataStorageOrientation", QStringLiteral("horizontal"))},
        {"OrientationMissing", missing("DataStorageOrientation")},
        {"OrientationX", value("DataStorageOrientation", QStringLiteral("x"))},
        {"WhiteWell",
         [&](excel::Workbook& wb) {
             EXPECT_EQ(fillOf("H6")(wb).Color(), 0xFFFFFF);
             EXPECT_NE(fillOf("H6")(wb).ColorIndex(), excel::xlColorIndexNone);
             EXPECT_EQ(fillOf("G6")(wb).ColorIndex(), excel::xlColorIndexNone);
         }},
        {"SuperProtocol",
         [&](excel::Workbook& wb) {
             value("SubProtocol1", QStringLiteral(".\\Member1.xls"))(wb);
             value("SubProtocol2", QStringLiteral(".\\Member2.xls"))(wb);
             missing("SubProtocol3")(wb);
             value("SubProtocol4", QStringLiteral(".\\Member4.xls"))(wb);
             EXPECT_TRUE(QFileInfo::exists(FixtureDir + "/Member1.xls"));
             EXPECT_FALSE(QFileInfo::exists(FixtureDir + "/Member2.xls"));
             EXPECT_TRUE(QFileInfo::exists(FixtureDir + "/Member4.xls"));
         }},
        {"NotAProtocol", [](excel::Workbook& wb) { EXPECT_EQ(wb.Names().Count(), 0); }},
        {"WriteBack",
         both(both(lockedCell("Locked1000", true), lockedCell("Free7", false)),
              value("LockedText", QStringLiteral("1000")))},
        {"NoTemp3", missing("Temp3")},
        {"Temp2NotACell",
         [](excel::Workbook& wb) {
             EXPECT_THROW(wb.Names().Item("Temp2").RefersToRange(), excel::ExcelError);
         }},
        {"OldRevision", value("RevisionOfOptionsChecker", 2)},
        {"RevisionNotANumber", value("RevisionOfOptionsChecker", QStringLiteral("three"))},
        {"RevisionText3", value("RevisionOfOptionsChecker", QStringLiteral("3"))},
        {"TempLocked", lockedCell("Temp", true)},
        {"MissingPointer", missing("NextPreInjectionData1")},
        {"MissingData2Pointer",
         both(value("SensorsMakingPreInjectionMeasurement", 3), missing("NextPreInjectionData2"))},
        {"Largest",
         [&](excel::Workbook& wb) {
             for (const char* part : {"PreInjection", "PostInjection1", "PostInjection2"})
                 for (const char* kind : {"Data1", "Time1", "Data2", "Time2"})
                     EXPECT_FALSE(
                         pointer(wb, QStringLiteral("Next%1%2").arg(part, kind)).IsNothing());
             lockedCell("IncubationDelay", true)(wb);
             lockedCell("NumberOfRuns", false)(wb);
         }},
    };
    for (const auto& [file, check] : cases) {
        SCOPED_TRACE(file);
        const QString path = FixtureDir + "/" + file + ".xls";
        ASSERT_TRUE(QFileInfo::exists(path));
        ScriptedDialogs dialogs;
        auto wb = open(path);
        check(wb);
        EXPECT_TRUE(dialogs.boxes().empty());
        wb.Close(false);
    }
    // Every fixture has its row above.
    const QStringList sources =
        QDir(QStringLiteral(CORVIDA_SOURCE_DIR "/tests/protocols/office/data"))
            .entryList({QStringLiteral("*.workbook")});
    EXPECT_EQ(sources.size(), static_cast<qsizetype>(std::size(cases)) + 2); // + the two members
}

} // namespace

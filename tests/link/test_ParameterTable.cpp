/*
 * Checks the parameter table of two instrument models against expected texts, types and codes. The
 * first two tests build the plain rows from a model name and index them by parameter number, which
 * works because each row stands at the index equal to its own number. The last test covers the
 * functions that need no row list: packing a number and a type into one list code and back, record
 * texts, and type lookup. It also ties the table's numbers to the link's constants, so that a
 * change on one side alone fails here.
 */
#include "link/ParameterTable.h"
#include "link/modK731.h"

#include <gtest/gtest.h>

namespace {

TEST(ParameterTable, ListTextsAndTypesOfTheBuiltModel) {
    const std::vector<ParameterRow> rows = PlainParameterRows(QStringLiteral("K731"));
    // Stops the test on a wrong size, because the loops below index the vector without a bounds
    // check.
    ASSERT_EQ(rows.size(), 20u);
    for (std::size_t n = 0; n < rows.size(); ++n)
        EXPECT_EQ(rows[n].number, static_cast<std::int16_t>(n));
    struct Case {
        int number;
        const char* text;
        ParameterType type;
    };
    const Case cases[] = {
        {0, "Photodiode 0 scaling", ParameterTypeFloat},
        {1, "Pump 1 syringe volume, ul", ParameterTypeDecimal},
        {3, "Pump 3 syringe volume, ul", ParameterTypeDecimal},
        {4, "In counts/sec, max. end of LINEAR range of PMT operation.", ParameterTypeDecimal},
        {7, "CURRENT reading at max. light level measurable by PMT in COUNTS mode.",
         ParameterTypeFloat},
        {8, "(TS)TRAY axis steps from photointerrupter to dark column", ParameterTypeDecimal},
        {9, "Serial number", ParameterTypeString},
        {11, "Allowable +/- TRAY axis steps deviation", ParameterTypeDecimal},
        {12, "Threshold: ratio of SPIKE counts to MEAN counts", ParameterTypeFloat},
        {13, "(TS)brightness forcing 2 sec. wait before next measurement", ParameterTypeFloat},
        {14, "HEAD axis steps from photointerrupter to row A", ParameterTypeHexadecimal},
        {18, "Number of pumps installed, and status flags", ParameterTypeHexadecimal},
        {19, "Pulse Pair Resolution of PMT, seconds", ParameterTypeFloat},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rows[c.number].listText, QString::fromLatin1(c.text)) << c.number;
        EXPECT_EQ(rows[c.number].type, c.type) << c.number;
    }
}

TEST(ParameterTable, TheSisterModelScalesPhotodiodesAndForcesAShorterWait) {
    const std::vector<ParameterRow> rows = PlainParameterRows(QStringLiteral("K732"));
    // Parameters 1 to 7 are where the models differ most: here all are photodiode scalings held as
    // floats, while the other model has pump volumes in rows 1 and 3.
    for (int n = 1; n <= 7; ++n) {
        EXPECT_EQ(rows[n].listText, QStringLiteral("(TS)Photodiode %1 scaling").arg(n));
        EXPECT_EQ(rows[n].type, ParameterTypeFloat);
    }
    EXPECT_EQ(rows[12].listText,
              QStringLiteral("(TS)brightness forcing 1 sec. wait before next measurement"));
    // Row 13 reads the same in both models; the shorter wait takes row 12, which holds the spike
    // threshold in the other one.
    EXPECT_EQ(rows[13].listText,
              QStringLiteral("(TS)brightness forcing 2 sec. wait before next measurement"));
    EXPECT_EQ(rows[0].listText, QStringLiteral("Photodiode 0 scaling"));
    EXPECT_EQ(rows[14].type, ParameterTypeHexadecimal);
}

TEST(ParameterTable, ListCodesAndRecords) {
    EXPECT_EQ(UnknownParameterListCode, 1584);
    // The two decoders below must undo this packing exactly: 22 and the record type give 357, and
    // 357 gives both back.
    EXPECT_EQ(ParameterListCode(22, ParameterTypeRecord), 357);
    EXPECT_EQ(ListCodeNumber(357), 22);
    EXPECT_EQ(ListCodeType(357), ParameterTypeRecord);
    // A reagent is numbered from the first record parameter, 20, so 60 gives 60 - 20 = 40. That is
    // the last one: 61 has no type.
    EXPECT_EQ(RecordListText(20), QStringLiteral("Reagent # 0"));
    EXPECT_EQ(RecordListText(60), QStringLiteral("Reagent # 40"));
    EXPECT_EQ(TypeOfParameter(60), ParameterTypeRecord);
    EXPECT_EQ(TypeOfParameter(61), ParameterTypeNone);
    EXPECT_EQ(TypeOfParameter(-1), ParameterTypeNone);
    EXPECT_EQ(TypeOfParameter(5, QStringLiteral("K732")), ParameterTypeFloat);
    // The link's pump bookkeeping and record range are the table's numbers.
    EXPECT_EQ(modK731::PARAMETER_NUMBER_OF_PUMPS, 18);
    EXPECT_EQ(modK731::FirstRecordParameter, PARAMETER_REAGENT_RECORD);
    EXPECT_EQ(modK731::LastRecordParameter, LAST_PARAMETER);
    EXPECT_EQ(BuildModelCode(), QStringLiteral("K731"));
}

} // namespace

// Chart objects: axes' scales and series by name.
#include "support/OfficeFixture.h"

using namespace excel;

namespace {

class Charts : public testsupport::OfficeTest {};

TEST_F(Charts, AxesAndSeriesByNameThroughXlsSaveAndReload) {
    auto wb = NewWorkbook();
    auto sheet = wb.Sheets().Item(1);
    sheet.Range("A1:C1").SetValue(QVariantList{"Volts", "Samples", "Assigned"});
    // Each inner list is one row: A takes 1.0, 1.5, 2.0 and B takes 10, 20, 40.
    sheet.Range("A2:C4").SetValue(
        QVariantList{QVariantList{1.0, 10, 0}, QVariantList{1.5, 20, 0}, QVariantList{2.0, 40, 0}});
    // Column A supplies the X values and row 1 the names, so three columns give two series,
    // Samples and Assigned.
    sheet.ChartObjects().Add(10, 100, 300, 200, sheet.Range("A1:C4"));
    const QString path = TempPath("Scan.xls");
    wb.SaveAs(path);
    wb.Close();
    // Both handles are taken anew, so everything below checks the chart as read back from the .xls
    // file.
    wb = app().Workbooks().Open(path);
    sheet = wb.Sheets().Item(1);

    auto charts = sheet.ChartObjects();
    // Stops the test here if the chart was lost, since Item below counts from 1 and would get 0.
    ASSERT_EQ(charts.Count(), 1);
    auto chart = charts.Item(charts.Count()).Chart(); // the last chart object
    EXPECT_EQ(chart.SeriesCount(), 2);
    EXPECT_EQ(chart.SeriesCollection(1).GetName(), "Samples");
    EXPECT_THROW(chart.SeriesCollection("NoSeries"), ExcelError);

    chart.Axes(xlCategory).SetMinimumScale(0.995);
    chart.Axes(xlCategory).SetMaximumScale(2.01);
    chart.Axes(xlValue).SetMinimumScale(0);
    chart.Axes(xlValue).SetMaximumScale(60000);
    EXPECT_DOUBLE_EQ(chart.Axes(xlCategory).MinimumScale(), 0.995);
    EXPECT_DOUBLE_EQ(chart.Axes(xlCategory).MaximumScale(), 2.01);
    EXPECT_DOUBLE_EQ(chart.Axes(xlValue).MaximumScale(), 60000);

    // Samples from a longer range, Assigned from single values.
    sheet.Range("A5:B5").SetValue(QVariantList{2.5, 80});
    auto samples = chart.SeriesCollection("Samples");
    // Row 5 lies outside the chart's original A1:C4, so the fourth point, 80 at 2.5, can only come
    // from the new ranges.
    samples.SetValues(sheet.Range("B2:B5"));
    samples.SetXValues(sheet.Range("A2:A5"));
    EXPECT_EQ(samples.Values(), (QVariantList{10.0, 20.0, 40.0, 80.0}));
    EXPECT_EQ(samples.XValues(), (QVariantList{1.0, 1.5, 2.0, 2.5}));
    // Lower case on purpose: the header is "Assigned", so lookup by name must ignore case.
    auto assigned = chart.SeriesCollection("assigned");
    // A single cell must still read back as a list of one, here 40 from B4 in place of column C's
    // three zeros.
    assigned.SetValues(sheet.Range("B4"));
    assigned.SetXValues(sheet.Range("A4"));
    EXPECT_EQ(assigned.Values(), (QVariantList{40.0}));
    EXPECT_EQ(assigned.XValues(), (QVariantList{2.0}));
}

} // namespace

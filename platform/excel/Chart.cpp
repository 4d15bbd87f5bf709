/*
 * Reads and changes the charts of a sheet through the office's chart interfaces. ChartObjects
 * hands out handles that share a ChartRef, which stores just the sheet and the chart's name; the
 * chart document is looked up afresh for each operation. Axis calls run through scale and
 * setScale, and Series calls through get and set, which find a series' data by its role. Indexes
 * passed in by the program count from 1, while a Series keeps a zero-based position that is
 * checked against the chart at each use.
 */
#include "excel/A1.h"
#include "excel/Internal.h"
#include "excel/Values.h"

#include <com/sun/star/awt/Rectangle.hpp>
#include <com/sun/star/chart/XAxisXSupplier.hpp>
#include <com/sun/star/chart/XAxisYSupplier.hpp>
#include <com/sun/star/chart/XChartDocument.hpp>
#include <com/sun/star/chart2/XChartDocument.hpp>
#include <com/sun/star/chart2/XChartTypeContainer.hpp>
#include <com/sun/star/chart2/XCoordinateSystemContainer.hpp>
#include <com/sun/star/chart2/XDataSeriesContainer.hpp>
#include <com/sun/star/chart2/data/XDataProvider.hpp>
#include <com/sun/star/chart2/data/XDataSink.hpp>
#include <com/sun/star/chart2/data/XDataSource.hpp>
#include <com/sun/star/chart2/data/XLabeledDataSequence.hpp>
#include <com/sun/star/chart2/data/XNumericalDataSequence.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XEmbeddedObjectSupplier.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XTableChart.hpp>
#include <com/sun/star/table/XTableCharts.hpp>
#include <com/sun/star/table/XTableChartsSupplier.hpp>

namespace excel {

namespace detail {

using namespace css;

// Refers to a chart by sheet and name and holds no chart object. A chart that was deleted or
// renamed therefore shows up as an objectRequired error at the next use, not as a call on a dead
// object.
struct ChartRef {
    std::shared_ptr<Sheet> sheet;
    QString name;

    Session& session() const { return *sheet->book->owner(); }

    // Finds the chart by name and returns its embedded document. It calls the office directly, so
    // it has to run inside an officeCall, as its users here do.
    Reference<uno::XInterface> embedded() const {
        Reference<table::XTableChartsSupplier> supplier(sheet->sheet, UNO_QUERY_THROW);
        Reference<container::XNameAccess> charts(supplier->getCharts(), UNO_QUERY_THROW);
        if (!charts->hasByName(u(name)))
            throw errors::objectRequired();
        Reference<document::XEmbeddedObjectSupplier> object(charts->getByName(u(name)),
                                                            UNO_QUERY_THROW);
        return object->getEmbeddedObject();
    }

    // Flattens the series of all coordinate systems and chart types into one list, in the office's
    // order. A chart with two column series and one line series has the line at position 2, which
    // SeriesCollection knows as 3. Series positions depend on this order, so it must stay the same
    // for every caller.
    std::vector<Reference<chart2::XDataSeries>> series() const {
        Reference<chart2::XChartDocument> doc(embedded(), UNO_QUERY_THROW);
        std::vector<Reference<chart2::XDataSeries>> all;
        Reference<chart2::XCoordinateSystemContainer> systems(doc->getFirstDiagram(),
                                                              UNO_QUERY_THROW);
        for (const auto& system : systems->getCoordinateSystems()) {
            Reference<chart2::XChartTypeContainer> types(system, UNO_QUERY_THROW);
            for (const auto& type : types->getChartTypes()) {
                Reference<chart2::XDataSeriesContainer> container(type, UNO_QUERY_THROW);
                for (const auto& s : container->getDataSeries())
                    all.push_back(s);
            }
        }
        return all;
    }
};

} // namespace detail

using namespace detail;
using namespace com::sun::star;

namespace {

// The name of a series hangs on its y values, so the sequence with the role "values-y" is searched
// for and its label read. A series without such a sequence or without a label gives an empty
// string.
QString labelOf(const Reference<chart2::XDataSeries>& series) {
    Reference<chart2::data::XDataSource> source(series, UNO_QUERY_THROW);
    for (const auto& labeled : source->getDataSequences()) {
        Reference<chart2::data::XDataSequence> values = labeled->getValues();
        Reference<beans::XPropertySet> props(values, UNO_QUERY);
        rtl::OUString role;
        // If the sequence has no properties, the role stays empty and the sequence is passed over.
        if (props.is())
            props->getPropertyValue("Role") >>= role;
        if (role != "values-y")
            continue;
        Reference<chart2::data::XDataSequence> label = labeled->getLabel();
        if (!label.is())
            return QString();
        QString text;
        // A label can span several cells. Their texts are joined without a separator, so "Run" and
        // "A" give "RunA"; parts that are not strings add nothing.
        for (const auto& part : label->getData()) {
            rtl::OUString s;
            part >>= s;
            text += q(s);
        }
        return text;
    }
    return QString();
}

// Uses the older com.sun.star.chart interfaces, which give the axis as a property set with the
// names that scale and setScale use. Types other than xlCategory and xlValue raise an error.
Reference<beans::XPropertySet> axis(const ChartRef& chart, int type) {
    Reference<::com::sun::star::chart::XChartDocument> doc(chart.embedded(), UNO_QUERY_THROW);
    if (type == xlCategory)
        return Reference<::com::sun::star::chart::XAxisXSupplier>(doc->getDiagram(),
                                                                  UNO_QUERY_THROW)
            ->getXAxis();
    if (type == xlValue)
        return Reference<::com::sun::star::chart::XAxisYSupplier>(doc->getDiagram(),
                                                                  UNO_QUERY_THROW)
            ->getYAxis();
    throw errors::applicationDefined();
}

// The result stays 0 if the property holds no number.
double scale(const ChartRef& chart, int type, const char* property) {
    return officeCall(chart.session(), [&] {
        double v = 0;
        axis(chart, type)->getPropertyValue(rtl::OUString::createFromAscii(property)) >>= v;
        return v;
    });
}

// Switches the automatic limit off together with setting the value; left on, the chart would go on
// choosing the limit itself. For a minimum of 5 it sets AutoMin to false and then Min to 5.
void setScale(const ChartRef& chart, int type, const char* property, const char* automatic,
              double value) {
    officeCall(chart.session(), [&] {
        auto a = axis(chart, type);
        a->setPropertyValue(rtl::OUString::createFromAscii(automatic), uno::Any(false));
        a->setPropertyValue(rtl::OUString::createFromAscii(property), uno::Any(value));
    });
}

} // namespace

double Axis::MinimumScale() const {
    return scale(*m_chart, m_type, "Min");
}
void Axis::SetMinimumScale(double value) const {
    setScale(*m_chart, m_type, "Min", "AutoMin", value);
}
double Axis::MaximumScale() const {
    return scale(*m_chart, m_type, "Max");
}
void Axis::SetMaximumScale(double value) const {
    setScale(*m_chart, m_type, "Max", "AutoMax", value);
}

// The type is checked here without calling the office, so a wrong one fails at once and not at the
// first use of the axis. Whether the chart has that axis is not looked at yet.
excel::Axis Chart::Axes(int type) const {
    if (type != xlCategory && type != xlValue)
        throw errors::applicationDefined();
    return excel::Axis(m_chart, type);
}

long Chart::SeriesCount() const {
    return officeCall(m_chart->session(),
                      [&] { return static_cast<long>(m_chart->series().size()); });
}

// Counts from 1, as in Excel. With three series, 1 to 3 are valid and 3 becomes position 2; 0 and
// 4 raise subscriptOutOfRange.
excel::Series Chart::SeriesCollection(long index) const {
    return officeCall(m_chart->session(), [&] {
        if (index < 1 || index > static_cast<long>(m_chart->series().size()))
            throw errors::subscriptOutOfRange();
        return excel::Series(m_chart, static_cast<int>(index - 1));
    });
}

// Compares without regard to case and takes the first match, so a later series with the same name
// can be reached only by its index.
excel::Series Chart::SeriesCollection(const QString& name) const {
    return officeCall(m_chart->session(), [&] {
        const auto all = m_chart->series();
        for (size_t i = 0; i < all.size(); ++i)
            if (labelOf(all[i]).compare(name, Qt::CaseInsensitive) == 0)
                return excel::Series(m_chart, static_cast<int>(i));
        throw ExcelError(errApplicationDefined,
                         QStringLiteral("The chart has no series named '%1'").arg(name));
    });
}

QString Series::GetName() const {
    return officeCall(m_chart->session(), [&] {
        const auto all = m_chart->series();
        // A Series remembers its position, not the series itself. If the chart has lost series
        // since, the position may lie past the end, which is caught here; if it is still in range,
        // it means whichever series stands there now.
        if (m_index >= static_cast<int>(all.size()))
            throw errors::objectRequired();
        return labelOf(all[m_index]);
    });
}

// Returns the data of the first sequence with the given role. A series that has none gives an
// empty list and no error.
QVariantList Series::get(const char* role) const {
    return officeCall(m_chart->session(), [&] {
        const auto all = m_chart->series();
        if (m_index >= static_cast<int>(all.size()))
            throw errors::objectRequired();
        Reference<chart2::data::XDataSource> source(all[m_index], UNO_QUERY_THROW);
        for (const auto& labeled : source->getDataSequences()) {
            Reference<beans::XPropertySet> props(labeled->getValues(), UNO_QUERY);
            rtl::OUString r;
            if (props.is())
                props->getPropertyValue("Role") >>= r;
            if (!r.equalsAscii(role))
                continue;
            QVariantList values;
            for (const auto& v : labeled->getValues()->getData())
                values.push_back(fromAny(v));
            return values;
        }
        return QVariantList();
    });
}

// Exactly one of range and values must be given: values is dereferenced whenever range is null.
// The new data is built first, tagged with its role, and then put in place of the old sequence
// with that role.
void Series::set(const char* role, const Range* range, const QVariantList* values) const {
    officeCall(m_chart->session(), [&] {
        const auto all = m_chart->series();
        if (m_index >= static_cast<int>(all.size()))
            throw errors::objectRequired();
        Reference<chart2::XChartDocument> doc(m_chart->embedded(), UNO_QUERY_THROW);
        Reference<chart2::data::XDataProvider> provider = doc->getDataProvider();
        Reference<chart2::data::XDataSequence> sequence;
        if (range) {
            // Builds an absolute address in the office's own notation. Rows are stored from zero,
            // hence the + 1: column B with row1 1 and row2 9 on the sheet "Run 1" gives $'Run
            // 1'.$B$2:$B$10. The quotes are needed because of the space in the name.
            const auto& c = *range->cells();
            const QString sheetName = c.sheet->name();
            const QString rep = QStringLiteral("$%1.$%2$%3:$%4$%5")
                                    .arg(sheetName.contains(QLatin1Char(' '))
                                             ? QLatin1Char('\'') + sheetName + QLatin1Char('\'')
                                             : sheetName,
                                         a1::ColumnLetters(c.col1))
                                    .arg(c.row1 + 1)
                                    .arg(a1::ColumnLetters(c.col2))
                                    .arg(c.row2 + 1);
            sequence = provider->createDataSequenceByRangeRepresentation(u(rep));
        } else {
            // Writes the numbers as an array literal, so 1 and 2.5 become {1;2.5}. With 17
            // significant digits a double reads back as exactly the same value; a value that does
            // not convert to a number becomes 0.
            QStringList parts;
            for (const auto& v : *values)
                parts << QString::number(v.toDouble(), 'g', 17);
            sequence = provider->createDataSequenceByValueArray(
                rtl::OUString::createFromAscii(role),
                u(QLatin1Char('{') + parts.join(QLatin1Char(';')) + QLatin1Char('}')),
                rtl::OUString());
        }
        // Checked before the series is touched, so it keeps its old data when the provider makes
        // no sequence.
        if (!sequence.is())
            throw errors::unableToSet(QStringLiteral("Values"), QStringLiteral("Series"));
        // labelOf, get and the loop below recognise data by its role alone, so the new sequence
        // has to carry it or later calls would not find it.
        Reference<beans::XPropertySet>(sequence, UNO_QUERY_THROW)
            ->setPropertyValue("Role", uno::Any(rtl::OUString::createFromAscii(role)));
        Reference<chart2::data::XDataSource> source(all[m_index], UNO_QUERY_THROW);
        auto sequences = source->getDataSequences();
        bool replaced = false;
        for (auto& labeled : sequences) {
            Reference<beans::XPropertySet> props(labeled->getValues(), UNO_QUERY);
            rtl::OUString r;
            if (props.is())
                props->getPropertyValue("Role") >>= r;
            if (r.equalsAscii(role)) {
                // Only the values are exchanged. The label stays with the labeled sequence, so the
                // series keeps its name.
                labeled->setValues(sequence);
                replaced = true;
            }
        }
        // Existing data can be replaced but not added: a series without a sequence of this role
        // raises the error, and setData is not reached.
        if (!replaced)
            throw errors::unableToSet(QStringLiteral("Values"), QStringLiteral("Series"));
        // Hands the whole set back to the series, including the sequences of other roles, which
        // would otherwise be lost.
        Reference<chart2::data::XDataSink>(all[m_index], UNO_QUERY_THROW)->setData(sequences);
    });
}

// Excel's Values are the y values. SetValues writes the same role, either linked to cells or as
// fixed numbers.
QVariantList Series::Values() const {
    return get("values-y");
}
void Series::SetValues(const Range& range) const {
    set("values-y", &range, nullptr);
}
void Series::SetValues(const QVariantList& values) const {
    set("values-y", nullptr, &values);
}
// A series without x values of its own gives an empty list here, and SetXValues raises an error
// for it.
QVariantList Series::XValues() const {
    return get("values-x");
}
void Series::SetXValues(const Range& range) const {
    set("values-x", &range, nullptr);
}
void Series::SetXValues(const QVariantList& values) const {
    set("values-x", nullptr, &values);
}

// Answers from the stored name without asking the office, so it also works when the chart is gone.
QString ChartObject::GetName() const {
    return m_chart->name;
}

long ChartObjects::Count() const {
    return officeCall(*m_sheet->book->owner(), [&] {
        Reference<table::XTableChartsSupplier> supplier(m_sheet->sheet, UNO_QUERY_THROW);
        Reference<container::XIndexAccess> charts(supplier->getCharts(), UNO_QUERY_THROW);
        return static_cast<long>(charts->getCount());
    });
}

// The index is used once, to read the chart's name; from then on the handle goes by that name.
// Deleting an earlier chart therefore does not make it point to another one.
ChartObject ChartObjects::Item(long index) const {
    return officeCall(*m_sheet->book->owner(), [&] {
        Reference<table::XTableChartsSupplier> supplier(m_sheet->sheet, UNO_QUERY_THROW);
        Reference<container::XIndexAccess> charts(supplier->getCharts(), UNO_QUERY_THROW);
        if (index < 1 || index > charts->getCount())
            throw errors::subscriptOutOfRange();
        Reference<container::XNamed> named(charts->getByIndex(index - 1), UNO_QUERY_THROW);
        auto ref = std::make_shared<ChartRef>();
        ref->sheet = m_sheet;
        ref->name = q(named->getName());
        return ChartObject(ref);
    });
}

// Position and size come in points and the source is a single cell range. With scatter the chart
// is turned into an XY chart after it has been created.
ChartObject ChartObjects::Add(double left, double top, double width, double height,
                              const Range& source, bool scatter) const {
    return officeCall(*m_sheet->book->owner(), [&] {
        Reference<table::XTableChartsSupplier> supplier(m_sheet->sheet, UNO_QUERY_THROW);
        Reference<table::XTableCharts> charts = supplier->getCharts();
        Reference<container::XIndexAccess> all(charts, UNO_QUERY_THROW);
        const QString name = QStringLiteral("Chart %1").arg(all->getCount() + 1);
        // A point is 1/72 inch and an inch is 2540 hundredths of a millimetre, so 72 points give
        // 2540. The casts drop the fraction: 100 points give 3527.
        constexpr double kHundredthMmPerPoint = 2540.0 / 72.0;
        awt::Rectangle r(static_cast<sal_Int32>(left * kHundredthMmPerPoint),
                         static_cast<sal_Int32>(top * kHundredthMmPerPoint),
                         static_cast<sal_Int32>(width * kHundredthMmPerPoint),
                         static_cast<sal_Int32>(height * kHundredthMmPerPoint));
        table::CellRangeAddress a = source.cells()->address();
        // The two flags tell the office that the first row of the range holds the series names and
        // that the first column holds no row labels.
        charts->addNewByName(u(name), r, uno::Sequence<table::CellRangeAddress>(&a, 1), true,
                             false);
        auto ref = std::make_shared<ChartRef>();
        ref->sheet = m_sheet;
        ref->name = name;
        // addNewByName takes no chart type, so the diagram is replaced afterwards. The new diagram
        // has to come from the chart document's own factory, and the lookup by name works only now
        // that the chart has been added.
        if (scatter) {
            Reference<::com::sun::star::chart::XChartDocument> doc(ref->embedded(),
                                                                   UNO_QUERY_THROW);
            Reference<lang::XMultiServiceFactory> factory(doc, UNO_QUERY_THROW);
            doc->setDiagram(Reference<::com::sun::star::chart::XDiagram>(
                factory->createInstance("com.sun.star.chart.XYDiagram"), UNO_QUERY_THROW));
        }
        return ChartObject(ref);
    });
}

} // namespace excel

#pragma once

#include "excel/Range.h"

#include <QString>
#include <QVariantList>
#include <memory>

namespace excel {

namespace detail {
struct ChartRef;
}

// Axis(xlCategory) is the first (x) axis, Axis(xlValue) the second (y).
class Axis {
public:
    double MinimumScale() const;
    void SetMinimumScale(double value) const;
    double MaximumScale() const;
    void SetMaximumScale(double value) const;

public: // for the layer's own sources
    friend class Chart;
    Axis(std::shared_ptr<detail::ChartRef> chart, int type)
        : m_chart(std::move(chart)), m_type(type) {}

private:
    std::shared_ptr<detail::ChartRef> m_chart;
    int m_type;
};

// One data series of a chart. Values and XValues read as a list of numbers;
// they are set from a range of cells or from a list of numbers.
class Series {
public:
    QString GetName() const;
    QVariantList Values() const;
    void SetValues(const Range& range) const;
    void SetValues(const QVariantList& values) const;
    QVariantList XValues() const;
    void SetXValues(const Range& range) const;
    void SetXValues(const QVariantList& values) const;

public: // for the layer's own sources
    friend class Chart;
    Series(std::shared_ptr<detail::ChartRef> chart, int index)
        : m_chart(std::move(chart)), m_index(index) {}
    void set(const char* role, const Range* range, const QVariantList* values) const;
    QVariantList get(const char* role) const;

private:
    std::shared_ptr<detail::ChartRef> m_chart;
    int m_index;
};

class Chart {
public:
    excel::Axis Axes(int type) const; // xlCategory (1) or xlValue (2)
    long SeriesCount() const;
    excel::Series SeriesCollection(long index) const;          // 1-based
    excel::Series SeriesCollection(const QString& name) const; // error 1004 when missing

public: // for the layer's own sources
    friend class ChartObject;
    explicit Chart(std::shared_ptr<detail::ChartRef> chart) : m_chart(std::move(chart)) {}

private:
    std::shared_ptr<detail::ChartRef> m_chart;
};

class ChartObject {
public:
    QString GetName() const;
    excel::Chart Chart() const { return excel::Chart(m_chart); }

public: // for the layer's own sources
    friend class ChartObjects;
    explicit ChartObject(std::shared_ptr<detail::ChartRef> chart) : m_chart(std::move(chart)) {}

private:
    std::shared_ptr<detail::ChartRef> m_chart;
};

namespace detail {
struct Sheet;
}

// Worksheet.ChartObjects(): the embedded charts of a worksheet.
class ChartObjects {
public:
    long Count() const;
    ChartObject Item(long index) const; // 1-based
    ChartObject operator()(long index) const { return Item(index); }
    // Adds a line chart (x values in the first column, one series per further
    // column named by the first row) over the range, placed in points.
    ChartObject Add(double left, double top, double width, double height, const Range& source,
                    bool scatter = true) const;

public: // for the layer's own sources
    friend class Worksheet;
    explicit ChartObjects(std::shared_ptr<detail::Sheet> sheet) : m_sheet(std::move(sheet)) {}

private:
    std::shared_ptr<detail::Sheet> m_sheet;
};

} // namespace excel

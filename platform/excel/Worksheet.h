#pragma once

#include "excel/Chart.h"
#include "excel/Range.h"

#include <QString>
#include <memory>

namespace excel {

namespace detail {
struct Book;
struct Sheet;
} // namespace detail

class Workbook;

class Worksheet {
public:
    Worksheet() = default;
    bool IsNothing() const { return !m_sheet; }
    bool operator==(const Worksheet& other) const;

    QString Name() const;
    void SetName(const QString& name) const;
    long Index() const;  // 1-based position in its workbook
    int Visible() const; // xlSheetVisible (-1) or xlSheetHidden (0)
    void SetVisible(int visible) const;
    void Activate() const;
    bool ProtectContents() const;
    void Protect(const QString& password = QString()) const;
    void Unprotect(const QString& password = QString()) const;

    excel::Range Range(const QString& address) const;
    excel::Range Cells(long row, long column) const; // 1-based
    excel::Range UsedRange() const;
    excel::ChartObjects ChartObjects() const;
    excel::Workbook Parent() const;

public: // for the layer's own sources
    friend class Sheets;
    friend class Range;
    friend class Workbook;
    friend class Application;
    friend class ChartObjects;
    explicit Worksheet(std::shared_ptr<detail::Sheet> sheet) : m_sheet(std::move(sheet)) {}
    const std::shared_ptr<detail::Sheet>& sheet() const;

private:
    std::shared_ptr<detail::Sheet> m_sheet;
};

// Workbook.Sheets / Workbook.Worksheets (a workbook of the office holds
// worksheets only).
class Sheets {
public:
    long Count() const;
    Worksheet Item(long index) const;          // 1-based; error 9 when out of range
    Worksheet Item(const QString& name) const; // error 9 when missing
    Worksheet operator()(long index) const { return Item(index); }
    Worksheet operator()(const QString& name) const { return Item(name); }
    Worksheet Add(const QString& name) const; // appended after the last sheet

public: // for the layer's own sources
    friend class Workbook;
    explicit Sheets(std::shared_ptr<detail::Book> book) : m_book(std::move(book)) {}

private:
    std::shared_ptr<detail::Book> m_book;
};

} // namespace excel

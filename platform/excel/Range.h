#pragma once

#include "excel/Constants.h"
#include "excel/Variant.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace excel {

namespace detail {
struct Sheet;
struct Cells;
} // namespace detail

class Worksheet;
class Range;

// Range.Interior: the fill of the cells. Colours are Excel's numbers (red in
// the low byte: 255 red, 65535 yellow). The office has no fill patterns: any
// pattern other than none shows as one fixed solid colour (PatternFillColor)
// and reads back as xlSolid. A range of mixed fills reads as its first cell.
class Interior {
public:
    static constexpr long PatternFillColor = 0xC0C0C0; // silver, ColorIndex 15

    long Color() const;
    void SetColor(long color) const;
    int ColorIndex() const; // xlColorIndexNone (-4142) when there is no fill
    void SetColorIndex(int index) const;
    int Pattern() const; // xlNone or xlSolid
    void SetPattern(int pattern) const;

public: // for the layer's own sources
    friend class Range;
    explicit Interior(std::shared_ptr<detail::Cells> cells) : m_cells(std::move(cells)) {}

private:
    std::shared_ptr<detail::Cells> m_cells;
};

// Range.Font: what the program changes of the cells' font.
class Font {
public:
    bool Italic() const;
    void SetItalic(bool italic) const;
    bool Bold() const;
    void SetBold(bool bold) const;

public: // for the layer's own sources
    friend class Range;
    explicit Font(std::shared_ptr<detail::Cells> cells) : m_cells(std::move(cells)) {}

private:
    std::shared_ptr<detail::Cells> m_cells;
};

// A block of cells on one worksheet, as Excel's Range object.
//
// Values are QVariants. One cell gives one value; a block gives a
// QVariantList of rows, each a QVariantList of cells (Excel's 2-D array), and
// SetValue takes the same shape (or one value for every cell).
//
// The office stores every number as a double. Reading gives back:
//  - a Boolean (bool) when the cell's number format is a logical format,
//  - a date (QDateTime, local time) when the format is a date, time or
//    date-time format,
//  - an int when the number is whole and lies in the 32-bit range,
//  - a double otherwise;
//  - QString for text, CellError for an error value, and an invalid QVariant
//    (Empty) for an empty cell.
// Writing a bool or a date sets the matching number format, so that they
// read back as written. Writing a text that starts with "=" enters a formula
// in Excel's A1 dialect, and the cell takes the type of what the formula
// gives (a Boolean or date format left from before is dropped first). A text
// is taken as when typed into the cell: one that reads as a number becomes
// that number, "TRUE" and "FALSE" Booleans, "#N/A" and the other error texts
// error values, a date or time ("1/2", "12:30") a date in that format.
// Booleans read back as Booleans from .xls files too (opening one gives its
// Boolean cells their logical format again).
//
// A Range made from nothing (Find without a hit) IsNothing(); every other
// member of it raises error 91.
class Range {
public:
    Range() = default;

    bool IsNothing() const { return !m_cells; }
    bool operator==(const Range& other) const;

    // Content.
    QVariant Value() const;
    void SetValue(const QVariant& value) const;
    QVariant Formula() const; // Excel A1 formulas; constants as text
    void SetFormula(const QVariant& formula) const;
    QString Text() const; // the first cell as shown
    void ClearContents() const;

    // Where it is.
    QString Address(bool rowAbsolute = true, bool columnAbsolute = true,
                    bool external = false) const;
    long Row() const;    // 1-based, first row
    long Column() const; // 1-based, first column
    long Count() const;  // cells
    long RowsCount() const;
    long ColumnsCount() const;
    excel::Worksheet Worksheet() const;

    // Other ranges.
    Range Offset(long rowOffset, long columnOffset) const;
    Range Resize(long rows, long columns) const;
    Range Cells(long row, long column) const; // 1-based, relative to this range
    Range EntireRow() const;
    Range EntireColumn() const;
    Range End(int direction) const; // xlDown, xlUp, xlToLeft, xlToRight
    // Searches the values (as shown) from the cell after `after` (default:
    // after the first cell), row by row, wrapping around to the start as
    // Excel does; lookAt xlWhole matches the whole cell, xlPart a part. Text
    // compares without regard to case. Nothing when no cell matches.
    Range Find(const QVariant& what, const Range& after = Range(), int lookAt = xlPart) const;

    // Moving and copying cells. Copy without a destination remembers the
    // range for a later PasteSpecial (the program's clipboard).
    void Copy(const Range& destination = Range()) const;
    void PasteSpecial(int pasteType = xlPasteAll) const;
    void Cut(const Range& destination) const;
    void Insert(int shift = xlShiftDown) const;
    void Delete(int shift = xlUp) const;
    void FillDown() const;

    // Rows and columns (the range should be EntireRow or EntireColumn).
    bool Hidden() const;
    void SetHidden(bool hidden) const;
    void AutoFit() const;
    double ColumnWidth() const; // in characters of the standard font, as Excel
    void SetColumnWidth(double characters) const;
    double RowHeight() const; // of the first row, in points

    // Format and protection.
    excel::Interior Interior() const { return excel::Interior(cells()); }
    excel::Font Font() const { return excel::Font(cells()); }
    bool Locked() const;
    void SetLocked(bool locked) const;
    QString NumberFormat() const;
    void SetNumberFormat(const QString& format) const;

    void Select() const; // also activates its workbook and worksheet

    // Batched formats for a block written at once (a plate of wells): the
    // same shape as Value, one entry per cell. Cells that share a colour
    // (an Excel colour number, or xlNone for no fill) or an italic flag are
    // set together, so a plate costs a few office calls per distinct
    // colour rather than one per well. An invalid entry leaves its cell as
    // it was.
    void SetInteriorColors(const QVariant& colors) const;
    void SetItalics(const QVariant& italic) const;
    // The fill of every cell at once: Interior.ColorIndex of each cell
    // (xlColorIndexNone for no fill), in the shape of Value. The office
    // groups the cells by format, so a plate costs a few office calls.
    QVariant InteriorColorIndexes() const;

    // Pastes the workbook's names and their definitions (as text) in two
    // columns from this range's first cell, sorted by name.
    void ListNames() const;

public: // for the layer's own sources
    friend class Worksheet;
    friend class Application;
    friend class Name;
    friend class Names;
    friend class Series;
    friend struct detail::Cells;
    explicit Range(std::shared_ptr<detail::Cells> cells) : m_cells(std::move(cells)) {}
    const std::shared_ptr<detail::Cells>& cells() const;

private:
    std::shared_ptr<detail::Cells> m_cells;
};

// One cell of a batch written at once (WriteCells): its value as
// Range.SetValue takes it and, when a colour is given, the cell's fill
// (Interior.Color, an Excel colour number) with italics.
struct CellWrite {
    Range cell;
    QVariant value;
    std::optional<long> color;
};

// Writes each cell as cell.SetValue(value) would, then, for a cell given a
// colour, as Interior().SetColor(color) and Font().SetItalic(true) would.
// Numbers and plain texts (no formula, nothing the office would take as a
// date, a Boolean or an error) into single cells of one workbook go to the
// office together, in one call however many there are; the others follow
// cell by cell, as does every cell when the office cannot take them
// together. Raises what the cell-by-cell writes raise.
void WriteCells(const std::vector<CellWrite>& writes);

// Holds, for its lifetime, the office's fitting of row heights to their
// content in the workbook of a range. After every write the office measures
// each row written across all of that row's cells, so a block of numbers
// written a column at a time costs more with every column already there.
// Meant for numbers in the rows' own font, whose rows need no other height:
// the rows written meanwhile keep the height they had. A hold already in
// place is left as it is.
class RowHeightsHeld {
public:
    explicit RowHeightsHeld(const Range& range);
    ~RowHeightsHeld(); // never raises: an office gone has no heights to fit
    RowHeightsHeld(const RowHeightsHeld&) = delete;
    RowHeightsHeld& operator=(const RowHeightsHeld&) = delete;

private:
    std::shared_ptr<detail::Cells> m_cells;
    bool m_held = false;
};

} // namespace excel

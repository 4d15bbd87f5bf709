#pragma once

#include "excel/Names.h"
#include "excel/Worksheet.h"

#include <QString>
#include <QVariant>
#include <memory>

namespace excel {

namespace detail {
struct Book;
struct Session;
} // namespace detail

// Workbook.Windows(1): the workbook's document window. Geometry is in points
// (a pixel is 0.75 point).
class Window {
public:
    bool Visible() const;
    void SetVisible(bool visible) const;
    int WindowState() const; // xlNormal, xlMinimized, xlMaximized
    void SetWindowState(int state) const;
    double Left() const;
    void SetLeft(double points) const;
    double Top() const;
    void SetTop(double points) const;
    double Width() const;
    void SetWidth(double points) const;
    double Height() const;
    void SetHeight(double points) const;
    // The workbook as the office names it to the operator: its file name, or
    // "Untitled 1" for a new workbook (whose Name is "Book1").
    QString Caption() const;
    void Activate() const;
    bool DisplayScrollBars() const; // the window's own scroll bars
    void SetDisplayScrollBars(bool display) const;

public: // for the layer's own sources
    friend class Workbook;
    friend class Application;
    explicit Window(std::shared_ptr<detail::Book> book) : m_book(std::move(book)) {}

private:
    std::shared_ptr<detail::Book> m_book;
};

class Workbook {
public:
    Workbook() = default;
    bool IsNothing() const { return !m_book; }
    // Object identity, as Excel's "Is": two handles of one open workbook.
    bool operator==(const Workbook& other) const { return m_book == other.m_book; }

    QString Name() const;     // "Book.xls"; "Untitled 1"-like for a new workbook
    QString FullName() const; // path and name; the Name for a new workbook
    QString Path() const;     // folder, empty for a new workbook
    bool IsOpen() const;      // false once it has closed

    excel::Names Names() const;
    excel::Sheets Sheets() const;
    excel::Sheets Worksheets() const { return Sheets(); }
    excel::Worksheet ActiveSheet() const;
    long WindowsCount() const { return 1; }
    excel::Window Windows(long index = 1) const;

    bool Saved() const;
    void SetSaved(bool saved) const;
    bool ReadOnly() const;
    void Activate() const;

    // Close: saveChanges true saves first, false discards, an invalid
    // QVariant saves nothing (a headless office cannot ask; changes are
    // dropped as Excel does with alerts off). WorkbookBeforeClose fires
    // first; when a handler cancels, the workbook stays open and Close
    // returns false.
    bool Close(const QVariant& saveChanges = QVariant()) const;
    // Save and SaveAs fire WorkbookBeforeSave first (SaveAsUI false); a
    // cancel leaves the file as it was and the call returns false.
    bool Save() const;
    // Format by number (xlExcel8/xlWorkbookNormal .xls, xlTemplate .xlt,
    // xlOpenXMLWorkbook .xlsx, xlOpenDocumentSpreadsheet .ods) or, without
    // a number, by the file name's extension.
    bool SaveAs(const QString& fileName, const QVariant& fileFormat = QVariant()) const;
    void SaveCopyAs(const QString& fileName) const;

    // Adds (or replaces) a Basic module in the workbook's "Standard" library.
    // Only OpenDocument files (.ods, .ots) keep it when saved; macros that
    // .xls and .xlt workbooks need belong in the program's own library.
    void AddMacroModule(const QString& module, const QString& source) const;

public: // for the layer's own sources
    friend class Workbooks;
    friend class Application;
    friend class Worksheet;
    friend class Range;
    friend struct detail::Session;
    explicit Workbook(std::shared_ptr<detail::Book> book) : m_book(std::move(book)) {}
    const std::shared_ptr<detail::Book>& book() const;

private:
    std::shared_ptr<detail::Book> m_book;
};

// Application.Workbooks: the open workbooks in the order they were opened.
class Workbooks {
public:
    long Count() const;
    Workbook Item(long index) const;          // 1-based; error 9 when out of range
    Workbook Item(const QString& name) const; // by Name; error 9 when missing
    Workbook operator()(long index) const { return Item(index); }
    Workbook operator()(const QString& name) const { return Item(name); }

    // Opens a workbook file (.xls, .xlsx, .ods ...). A template (.xlt, .xltx,
    // .ots) gives a new untitled workbook made from it. A workbook already
    // open under that path is returned as it is. The opened workbook becomes
    // the active one. UpdateLinks is accepted and ignored: the office does
    // not update links of workbooks it opens for the program. Paths here and
    // in Add, SaveAs and SaveCopyAs may use "\" as well as "/" (paths held
    // by workbooks and settings may come from Windows); a relative path is
    // taken from the current folder.
    Workbook Open(const QString& fileName, const QVariant& updateLinks = QVariant(),
                  bool readOnly = false, const QString& password = QString()) const;
    // A new workbook, empty or made from a template file.
    Workbook Add(const QString& templatePath = QString()) const;
    // Closes every workbook (each one fires WorkbookBeforeClose).
    bool Close() const;

public: // for the layer's own sources
    friend class Application;
    explicit Workbooks(std::shared_ptr<detail::Session> session) : m_session(std::move(session)) {}

private:
    std::shared_ptr<detail::Session> m_session;
};

} // namespace excel

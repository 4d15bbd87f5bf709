#pragma once

#include "excel/Range.h"

#include <QString>
#include <memory>

namespace excel {

namespace detail {
struct Book;
}

// A workbook-level name. Its definition (RefersTo, and Value, which Excel
// makes the same text) is in Excel's A1 dialect: "=Sheet1!$B$3" for a cell,
// "=25" or "=\"text\"" for a constant.
class Name {
public:
    QString GetName() const; // Excel's Name.Name
    QString RefersTo() const;
    void SetRefersTo(const QString& definition) const;
    QString Value() const { return RefersTo(); }
    // The range the name refers to; raises error 1004 for a constant.
    Range RefersToRange() const;
    void Delete() const;

public: // for the layer's own sources
    friend class Names;
    Name(std::shared_ptr<detail::Book> book, QString name)
        : m_book(std::move(book)), m_name(std::move(name)) {}

private:
    std::shared_ptr<detail::Book> m_book;
    QString m_name;
};

// Workbook.Names: the workbook-level names.
class Names {
public:
    long Count() const;
    Name Item(long index) const;          // 1-based, in alphabetical order as Excel
    Name Item(const QString& name) const; // error 1004 when there is none
    Name operator()(long index) const { return Item(index); }
    Name operator()(const QString& name) const { return Item(name); }
    bool Exists(const QString& name) const;
    // Adds or redefines a name; definition in Excel's dialect ("=..." ).
    Name Add(const QString& name, const QString& refersTo) const;

public: // for the layer's own sources
    friend class Workbook;
    explicit Names(std::shared_ptr<detail::Book> book) : m_book(std::move(book)) {}

private:
    std::shared_ptr<detail::Book> m_book;
};

} // namespace excel

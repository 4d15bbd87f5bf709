#include "excel/Internal.h"
#include "runtime/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <com/sun/star/awt/PosSize.hpp>
#include <com/sun/star/awt/XTopWindow2.hpp>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace excel {

using namespace detail;
using namespace com::sun::star;

// ------------------------------------------------------------------- Book

namespace detail {

std::shared_ptr<Session> Book::owner() const {
    auto s = session.lock();
    if (!s)
        throw errors::officeGone();
    return s;
}

QString Book::url() const {
    return open ? q(model->getURL()) : QString();
}

QString Book::name() const {
    const QString u = url();
    if (u.isEmpty())
        return untitledName;
    return QFileInfo(localPath(u)).fileName();
}

Reference<sheet::XSpreadsheet> Book::sheetByName(const QString& name) const {
    Reference<container::XNameAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
    if (sheets->hasByName(u(name)))
        return Reference<sheet::XSpreadsheet>(sheets->getByName(u(name)), UNO_QUERY_THROW);
    // Excel's sheet names do not depend on case.
    const auto names = sheets->getElementNames();
    for (const auto& n : names)
        if (q(n).compare(name, Qt::CaseInsensitive) == 0)
            return Reference<sheet::XSpreadsheet>(sheets->getByName(n), UNO_QUERY_THROW);
    return nullptr;
}

Reference<sheet::XSpreadsheet> Book::activeSheet() const {
    Reference<sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
    if (view.is())
        return view->getActiveSheet();
    Reference<container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
    return Reference<sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

sal_Int16 Book::formatType(sal_Int32 key) {
    if (auto it = formatTypes.find(key); it != formatTypes.end())
        return it->second;
    Reference<util::XNumberFormatsSupplier> supplier(model, UNO_QUERY_THROW);
    sal_Int16 type = 0;
    try {
        Reference<beans::XPropertySet> format = supplier->getNumberFormats()->getByKey(key);
        format->getPropertyValue("Type") >>= type;
    } catch (const uno::Exception&) {
    }
    formatTypes[key] = type;
    return type;
}

Reference<util::XNumberFormatter> Book::numberFormatter() {
    if (!formatter.is()) {
        auto s = owner();
        formatter.set(
            s->factory->createInstanceWithContext("com.sun.star.util.NumberFormatter", s->context),
            UNO_QUERY_THROW);
        formatter->attachNumberFormatsSupplier(
            Reference<util::XNumberFormatsSupplier>(model, UNO_QUERY_THROW));
    }
    return formatter;
}

sal_Int32 Book::standardFormat(sal_Int16 type) {
    Reference<util::XNumberFormatsSupplier> supplier(model, UNO_QUERY_THROW);
    Reference<util::XNumberFormatTypes> types(supplier->getNumberFormats(), UNO_QUERY_THROW);
    lang::Locale locale;
    locale.Language = "en";
    locale.Country = "US";
    const sal_Int32 key = types->getStandardFormat(type, locale);
    formatTypes[key] = type;
    return key;
}

} // namespace detail

const std::shared_ptr<Book>& Workbook::book() const {
    if (!m_book)
        throw errors::objectRequired();
    return m_book;
}

// ---------------------------------------------------------------- Workbooks

namespace {

// File formats: Excel's numbers, the extensions that imply them, and the
// office's filter for each.
struct FileFormat {
    int number;
    const char* extension;
    const char* filter;
};
constexpr FileFormat kFileFormats[] = {
    {xlExcel8, "xls", "MS Excel 97"},
    {xlWorkbookNormal, "xls", "MS Excel 97"},
    {xlTemplate, "xlt", "MS Excel 97 Vorlage/Template"},
    {xlOpenXMLWorkbook, "xlsx", "Calc MS Excel 2007 XML"},
    {xlOpenDocumentSpreadsheet, "ods", "calc8"},
    {0, "ots", "calc8_template"},
    {0, "xltx", "Calc MS Excel 2007 XML Template"},
};

const FileFormat* formatFor(const QString& fileName, const QVariant& number) {
    if (number.isValid()) {
        for (const auto& f : kFileFormats)
            if (f.number != 0 && f.number == number.toInt())
                return &f;
        return nullptr;
    }
    const QString ext = QFileInfo(fileName).suffix().toLower();
    for (const auto& f : kFileFormats)
        if (ext == QLatin1String(f.extension))
            return &f;
    return nullptr;
}

bool isTemplate(const QString& fileName) {
    static const QStringList templates = {QStringLiteral("xlt"), QStringLiteral("xltx"),
                                          QStringLiteral("xltm"), QStringLiteral("ots")};
    return templates.contains(QFileInfo(fileName).suffix().toLower());
}

bool trusted(const Session& s, const QString& fileName) {
    QStringList folders = s.options.trustedFolders;
    if (folders.isEmpty())
        folders = {QDir(basic::AppPath()).filePath(QStringLiteral("Templates")),
                   QDir(basic::AppPath()).filePath(QStringLiteral("ReadHeadTests"))};
    const QString file = QFileInfo(fileName).absoluteFilePath();
    for (const auto& f : folders) {
        const QString folder = QDir(f).absolutePath() + QLatin1Char('/');
        if (file.startsWith(folder))
            return true;
    }
    return false;
}

// An .xls file keeps a Boolean cell as the formula TRUE() or FALSE(), which
// the office opens without the logical format: the cell, and every formula
// that refers to it, would read as the number 1 or 0. The format is given
// back on opening (one block read per sheet); the workbook stays unchanged.
void restoreBooleanFormats(Book& book) {
    Reference<util::XModifiable> modifiable(book.model, UNO_QUERY);
    const bool wasModified = modifiable.is() && modifiable->isModified();
    Reference<container::XIndexAccess> sheets(book.document->getSheets(), UNO_QUERY_THROW);
    std::vector<table::CellRangeAddress> cells;
    for (sal_Int32 n = 0; n < sheets->getCount(); ++n) {
        Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(n), UNO_QUERY_THROW);
        Reference<sheet::XSheetCellCursor> cursor = sheet->createCursor();
        Reference<sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        const auto area =
            Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
        const auto formulas =
            Reference<sheet::XCellRangeFormula>(cursor, UNO_QUERY_THROW)->getFormulaArray();
        for (sal_Int32 r = 0; r < formulas.getLength(); ++r)
            for (sal_Int32 col = 0; col < formulas[r].getLength(); ++col) {
                const QString f = q(formulas[r][col]);
                if (f.compare(QLatin1String("=TRUE()"), Qt::CaseInsensitive) != 0 &&
                    f.compare(QLatin1String("=FALSE()"), Qt::CaseInsensitive) != 0)
                    continue;
                table::CellRangeAddress a;
                a.Sheet = area.Sheet;
                a.StartColumn = a.EndColumn = area.StartColumn + col;
                a.StartRow = a.EndRow = area.StartRow + r;
                cells.push_back(a);
            }
    }
    if (cells.empty())
        return;
    Reference<lang::XMultiServiceFactory> factory(book.model, UNO_QUERY_THROW);
    Reference<sheet::XSheetCellRangeContainer> ranges(
        factory->createInstance("com.sun.star.sheet.SheetCellRanges"), UNO_QUERY_THROW);
    ranges->addRangeAddresses(
        uno::Sequence<table::CellRangeAddress>(cells.data(), static_cast<sal_Int32>(cells.size())),
        false);
    Reference<beans::XPropertySet>(ranges, UNO_QUERY_THROW)
        ->setPropertyValue("NumberFormat",
                           uno::Any(book.standardFormat(util::NumberFormat::LOGICAL)));
    if (modifiable.is() && !wasModified)
        modifiable->setModified(false);
}

// Why a file that is there cannot be read, in the file system's own words
// ("Permission denied"); empty when it can be read.
QString whyUnreadable(const QString& fileName) {
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return {};
}

// Whether the workbook could be saved where it lies: the file and its folder
// (where the office keeps its lock file beside it) both writable. A
// write-protected file, a folder closed to the operator and a read-only
// medium all say no.
bool writableInPlace(const QString& fileName) {
    const QByteArray file = QFile::encodeName(fileName);
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName).absolutePath());
    return ::access(file.constData(), W_OK) == 0 && ::access(folder.constData(), W_OK) == 0;
}

// Whether the office takes the program's changes to a workbook it opened
// read-only: a workbook that cannot be marked changed would let a run's
// results go unsaved and unasked at its close.
bool takesChanges(const Reference<lang::XComponent>& component) {
    Reference<util::XModifiable> modifiable(component, UNO_QUERY);
    if (!modifiable.is())
        return false;
    try {
        modifiable->setModified(true);
        const bool marked = modifiable->isModified();
        modifiable->setModified(false);
        return marked;
    } catch (const uno::Exception&) {
        return false;
    }
}

Reference<lang::XComponent> loadComponent(Session& s, const QString& fileName, bool readOnly,
                                          const QString& password, bool asTemplate,
                                          const QVariant& updateLinks) {
    // Macros of the program's own folders run; others as the office's
    // settings allow, refused where nobody could be asked.
    const sal_Int16 macroMode =
        trusted(s, fileName) ? document::MacroExecMode::ALWAYS_EXECUTE_NO_WARN
        : s.headless         ? document::MacroExecMode::USE_CONFIG_REJECT_CONFIRMATION
                             : document::MacroExecMode::USE_CONFIG;
    std::vector<beans::PropertyValue> props = {
        prop("Hidden", uno::Any(s.headless || !s.visible)),
        prop("MacroExecutionMode", uno::Any(macroMode)),
        prop("UpdateDocMode",
             uno::Any(updateLinks.toInt() == 3 ? document::UpdateDocMode::QUIET_UPDATE
                                               : document::UpdateDocMode::NO_UPDATE)),
        prop("AsTemplate", uno::Any(asTemplate)),
        prop("ReadOnly", uno::Any(readOnly)),
    };
    if (!password.isEmpty())
        props.push_back(prop("Password", uno::Any(u(password))));
    Reference<frame::XComponentLoader> loader(s.desktop, UNO_QUERY_THROW);
    try {
        return loader->loadComponentFromURL(
            u(fileUrl(fileName)), "_blank", 0,
            uno::Sequence<beans::PropertyValue>(props.data(), props.size()));
    } catch (const lang::DisposedException&) {
        throw; // the office is gone: said so by the caller's office call
    } catch (const uno::RuntimeException&) {
        // The office's own reasons ("type detection failed") mean nothing to
        // the operator; what the file is, is said below.
        return nullptr;
    } catch (const uno::Exception&) {
        return nullptr;
    }
}

void closeUnadopted(const Reference<lang::XComponent>& component) {
    Reference<util::XCloseable> closeable(component, UNO_QUERY);
    if (closeable.is())
        closeable->close(true);
    else if (component.is())
        component->dispose();
}

std::shared_ptr<Book> load(Session& s, const QString& path, bool readOnly, const QString& password,
                           bool asTemplate, const QVariant& updateLinks) {
    const QString fileName = basic::PortablePath(path);
    const QFileInfo info(fileName);
    if (!info.isFile())
        throw errors::notFound(fileName);
    if (const QString why = whyUnreadable(fileName); !why.isEmpty())
        throw errors::cannotOpen(fileName, why);
    // As Excel opens a file it cannot write with its path alone: read-only.
    bool openedReadOnly = readOnly || (!asTemplate && !writableInPlace(fileName));
    Reference<lang::XComponent> component =
        loadComponent(s, fileName, openedReadOnly, password, asTemplate, updateLinks);
    if (!component.is() && !openedReadOnly && !asTemplate) {
        // A medium that takes no more writing (a full one) keeps the office
        // from opening the file for writing; it opens for reading.
        openedReadOnly = true;
        component = loadComponent(s, fileName, true, password, asTemplate, updateLinks);
    }
    if (!component.is())
        throw errors::cannotOpen(fileName, errors::notAWorkbook());
    bool asCopy = asTemplate;
    if (openedReadOnly && !asTemplate && !readOnly) {
        // A read-only workbook that the office will not let the program
        // change opens as an untitled copy, as a template does (read-only
        // still: the office would otherwise want to write where it lies):
        // the run's results go into the copy, saved under a new name.
        if (!takesChanges(component)) {
            closeUnadopted(component);
            asCopy = true;
            openedReadOnly = false;
            component = loadComponent(s, fileName, true, password, true, updateLinks);
            if (!component.is())
                throw errors::cannotOpen(fileName, errors::notAWorkbook());
        }
    }
    auto book = s.adopt(component, asCopy);
    book->readOnly = openedReadOnly;
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("xls") || extension == QLatin1String("xlt")) {
        try {
            restoreBooleanFormats(*book);
        } catch (const uno::Exception&) {
            // The workbook opened; its Booleans then read as numbers.
        }
    }
    return book;
}

} // namespace

long Workbooks::Count() const {
    return static_cast<long>(m_session->books.size());
}

Workbook Workbooks::Item(long index) const {
    if (index < 1 || index > Count())
        throw errors::subscriptOutOfRange();
    return Workbook(m_session->books[index - 1]);
}

Workbook Workbooks::Item(const QString& name) const {
    return officeCall(*m_session, [&] {
        auto b = m_session->bookByName(name);
        if (!b)
            throw errors::subscriptOutOfRange();
        return Workbook(b);
    });
}

Workbook Workbooks::Open(const QString& fileName, const QVariant& updateLinks, bool readOnly,
                         const QString& password) const {
    return officeCall(*m_session, [&] {
        const bool asTemplate = isTemplate(fileName);
        if (!asTemplate) {
            const QString url = fileUrl(basic::PortablePath(fileName));
            for (const auto& b : m_session->books)
                if (b->url() == url) {
                    m_session->activate(b);
                    return Workbook(b);
                }
        }
        return Workbook(load(*m_session, fileName, readOnly, password, asTemplate, updateLinks));
    });
}

Workbook Workbooks::Add(const QString& templatePath) const {
    return officeCall(*m_session, [&] {
        if (!templatePath.isEmpty())
            return Workbook(load(*m_session, templatePath, false, QString(), true, QVariant()));
        Reference<frame::XComponentLoader> loader(m_session->desktop, UNO_QUERY_THROW);
        std::vector<beans::PropertyValue> props = {
            prop("Hidden", uno::Any(m_session->headless || !m_session->visible))};
        auto component = loader->loadComponentFromURL(
            "private:factory/scalc", "_blank", 0,
            uno::Sequence<beans::PropertyValue>(props.data(), props.size()));
        return Workbook(m_session->adopt(component, false));
    });
}

bool Workbooks::Close() const {
    const auto books = m_session->books;
    bool all = true;
    for (const auto& b : books)
        all = Workbook(b).Close() && all;
    return all;
}

// ---------------------------------------------------------------- Workbook

QString Workbook::Name() const {
    return officeCall(*book()->owner(), [&] { return m_book->name(); });
}

QString Workbook::FullName() const {
    return officeCall(*book()->owner(), [&] {
        const QString u = m_book->url();
        return u.isEmpty() ? m_book->untitledName : QDir::toNativeSeparators(localPath(u));
    });
}

QString Workbook::Path() const {
    return officeCall(*book()->owner(), [&] {
        const QString u = m_book->url();
        return u.isEmpty() ? QString() : QFileInfo(localPath(u)).absolutePath();
    });
}

bool Workbook::IsOpen() const {
    return m_book && m_book->open;
}

excel::Names Workbook::Names() const {
    return excel::Names(book());
}
excel::Sheets Workbook::Sheets() const {
    return excel::Sheets(book());
}

excel::Worksheet Workbook::ActiveSheet() const {
    return officeCall(*book()->owner(),
                      [&] { return Worksheet(makeSheet(m_book, m_book->activeSheet())); });
}

excel::Window Workbook::Windows(long index) const {
    if (index != 1)
        throw errors::subscriptOutOfRange();
    return excel::Window(book());
}

bool Workbook::Saved() const {
    return officeCall(*book()->owner(), [&] {
        Reference<util::XModifiable> m(m_book->model, UNO_QUERY_THROW);
        return !m->isModified();
    });
}

void Workbook::SetSaved(bool saved) const {
    officeCall(*book()->owner(), [&] {
        Reference<util::XModifiable> m(m_book->model, UNO_QUERY_THROW);
        m->setModified(!saved);
    });
}

bool Workbook::ReadOnly() const {
    return book()->readOnly;
}

void Workbook::Activate() const {
    auto s = book()->owner();
    officeCall(*s, [&] {
        if (!m_book->open)
            throw errors::objectRequired();
        // The workbook is the active one from here on (Session::activeBook),
        // whatever focus events of the office's windows come after; the
        // office's own frame follows for what the operator sees.
        s->activate(m_book);
        if (!s->headless && m_book->frame.is())
            m_book->frame->activate();
    });
}

bool Workbook::Close(const QVariant& saveChanges) const {
    // The handle is kept here: an event handler may reassign the variable
    // this workbook was called through (as releasing a reference does).
    const std::shared_ptr<detail::Book> self = book();
    auto s = self->owner();
    if (!self->open)
        throw errors::objectRequired();
    if (s->beforeClose(self))
        return false;
    // With a display the office asks about unsaved changes, and Cancel there
    // keeps the workbook open.
    if (!saveChanges.isValid() && !s->headless && s->displayAlerts && !Workbook(self).Saved() &&
        !s->askToClose(self))
        return false;
    return officeCall(*s, [&] {
        Reference<util::XModifiable> modifiable(self->model, UNO_QUERY);
        const bool modified = modifiable.is() && modifiable->isModified();
        if (saveChanges.isValid() && saveChanges.toBool() && modified) {
            Reference<frame::XStorable> storable(self->model, UNO_QUERY_THROW);
            if (!storable->hasLocation() || self->readOnly)
                throw errors::cannotSave(Workbook(self).Name(),
                                         QStringLiteral("the workbook has no file of its own"));
            storable->store();
        }
        self->detach();
        if (modifiable.is())
            modifiable->setModified(false);
        Reference<util::XCloseable> closeable(self->model, UNO_QUERY_THROW);
        closeable->close(true);
        self->open = false;
        s->forget(self.get());
        return true;
    });
}

bool Workbook::Save() const {
    // The handle is kept here: an event handler may reassign the variable
    // this workbook was called through (as releasing a reference does).
    const std::shared_ptr<detail::Book> self = book();
    auto s = self->owner();
    if (s->beforeSave(self, false))
        return false;
    officeCall(*s, [&] {
        Reference<frame::XStorable> storable(self->model, UNO_QUERY_THROW);
        if (!storable->hasLocation() || self->readOnly)
            throw errors::cannotSave(Workbook(self).Name(),
                                     QStringLiteral("the workbook has no file of its own"));
        storable->store();
    });
    return true;
}

namespace {

void storeTo(Book& book, const QString& path, const QVariant& fileFormat, bool asCopy) {
    const QString fileName = basic::PortablePath(path);
    const FileFormat* format = formatFor(fileName, fileFormat);
    if (!format)
        throw errors::cannotSave(fileName, QStringLiteral("unknown file format"));
    std::vector<beans::PropertyValue> props = {
        prop("FilterName", uno::Any(rtl::OUString::createFromAscii(format->filter))),
        prop("Overwrite", uno::Any(true))};
    Reference<frame::XStorable> storable(book.model, UNO_QUERY_THROW);
    const auto args = uno::Sequence<beans::PropertyValue>(props.data(), props.size());
    try {
        if (asCopy)
            storable->storeToURL(u(fileUrl(fileName)), args);
        else
            storable->storeAsURL(u(fileUrl(fileName)), args);
    } catch (const uno::Exception& e) {
        throw errors::cannotSave(fileName, q(e.Message));
    }
}

} // namespace

bool Workbook::SaveAs(const QString& fileName, const QVariant& fileFormat) const {
    // The handle is kept here: an event handler may reassign the variable
    // this workbook was called through (as releasing a reference does).
    const std::shared_ptr<detail::Book> self = book();
    auto s = self->owner();
    if (s->beforeSave(self, false))
        return false;
    officeCall(*s, [&] {
        storeTo(*self, fileName, fileFormat, false);
        self->untitledName.clear();
        self->readOnly = false;
    });
    return true;
}

void Workbook::SaveCopyAs(const QString& fileName) const {
    officeCall(*book()->owner(), [&] { storeTo(*m_book, fileName, QVariant(), true); });
}

// ------------------------------------------------------------------ Window

namespace {

constexpr double kPointsPerPixel = 0.75;

Reference<awt::XWindow2> containerWindow(const Book& book) {
    if (!book.open || !book.frame.is())
        throw errors::objectRequired();
    return Reference<awt::XWindow2>(book.frame->getContainerWindow(), UNO_QUERY_THROW);
}

void checkOpen(const Book& book) {
    if (!book.open)
        throw errors::objectRequired();
}

int officeState(const Reference<awt::XWindow2>& window) {
    Reference<awt::XTopWindow2> top(window, UNO_QUERY);
    if (!top.is())
        return xlNormal;
    return top->getIsMinimized() ? xlMinimized : top->getIsMaximized() ? xlMaximized : xlNormal;
}

void setOfficeState(const Reference<awt::XWindow2>& window, int state) {
    Reference<awt::XTopWindow2> top(window, UNO_QUERY);
    if (!top.is())
        return;
    top->setIsMinimized(state == xlMinimized);
    top->setIsMaximized(state == xlMaximized);
}

} // namespace

namespace detail {

bool Book::windowVisible() const {
    // A workbook's window is visible unless the program hid it, whether
    // the application shows or not (a hidden application shows no window,
    // but its windows keep their own visibility and take their placement
    // meanwhile).
    return kept.visible.value_or(true);
}

bool Book::onScreen() const {
    auto s = owner();
    return !s->headless && s->visible && windowVisible();
}

void Book::fitWindow() {
    if (owner()->headless || !open || !frame.is())
        return;
    const Reference<awt::XWindow2> window = containerWindow(*this);
    const bool wanted = onScreen();
    if (wanted == static_cast<bool>(window->isVisible()))
        return;
    if (!wanted) {
        // Shown again in the state it leaves in.
        if (!kept.state)
            kept.state = officeState(window);
        endStatusText();
        window->setVisible(false);
        return;
    }
    window->setVisible(true);
    // Placed in the normal state, so that the place is the one the window
    // has when it is neither minimized nor maximized.
    if (kept.state)
        setOfficeState(window, xlNormal);
    awt::Rectangle r;
    sal_Int16 given = 0;
    const auto take = [&](const std::optional<int>& value, sal_Int32& field, sal_Int16 flag) {
        if (value) {
            field = *value;
            given |= flag;
        }
    };
    take(kept.x, r.X, awt::PosSize::X);
    take(kept.y, r.Y, awt::PosSize::Y);
    take(kept.width, r.Width, awt::PosSize::WIDTH);
    take(kept.height, r.Height, awt::PosSize::HEIGHT);
    if (given) {
        window->setPosSize(r.X, r.Y, r.Width, r.Height, given);
        framePending = kept;
    }
    if (kept.state && *kept.state != xlNormal)
        setOfficeState(window, *kept.state);
    kept = KeptWindow{kept.visible, {}, {}, {}, {}, {}};
    owner()->applyStatusBar();
}

void Book::placeInFrame() {
    if (!framePending)
        return;
    QMargins margins;
    if (!open || !FrameSettled(shared_from_this(), margins)) {
        if (!open || (framePendingSince.isValid() && framePendingSince.elapsed() > 60000)) {
            framePending.reset();
            return;
        }
        if (!framePendingSince.isValid())
            framePendingSince.start();
        if (!framePlacementScheduled) {
            framePlacementScheduled = true;
            const std::weak_ptr<Book> weak = weak_from_this();
            QTimer::singleShot(50, QCoreApplication::instance(), [weak] {
                if (const auto book = weak.lock()) {
                    book->framePlacementScheduled = false;
                    try {
                        book->placeInFrame();
                    } catch (const ExcelError&) {
                        // The office or the window went away meanwhile.
                    }
                }
            });
        }
        return;
    }
    const KeptWindow wanted = *framePending;
    framePending.reset();
    framePendingSince.invalidate();
    officeCall(*owner(), [&] {
        if (!open || !frame.is() || !onScreen())
            return;
        const Reference<awt::XWindow2> window = containerWindow(*this);
        awt::Rectangle r;
        sal_Int16 given = 0;
        if (wanted.x) {
            r.X = *wanted.x + margins.left();
            given |= awt::PosSize::X;
        }
        if (wanted.y) {
            r.Y = *wanted.y + margins.top();
            given |= awt::PosSize::Y;
        }
        if (wanted.width) {
            r.Width = std::max(1, *wanted.width - margins.left() - margins.right());
            given |= awt::PosSize::WIDTH;
        }
        if (wanted.height) {
            r.Height = std::max(1, *wanted.height - margins.top() - margins.bottom());
            given |= awt::PosSize::HEIGHT;
        }
        window->setPosSize(r.X, r.Y, r.Width, r.Height, given);
    });
}

} // namespace detail

bool Window::Visible() const {
    return officeCall(*m_book->owner(), [&] {
        checkOpen(*m_book);
        // What the office's window shows where it can show; the program's
        // word where nothing of the office is on the screen.
        if (!m_book->onScreen())
            return m_book->windowVisible();
        return static_cast<bool>(containerWindow(*m_book)->isVisible());
    });
}

void Window::SetVisible(bool visible) const {
    officeCall(*m_book->owner(), [&] {
        checkOpen(*m_book);
        m_book->kept.visible = visible;
        m_book->fitWindow();
    });
    m_book->placeInFrame();
}

int Window::WindowState() const {
    return officeCall(*m_book->owner(), [&] {
        checkOpen(*m_book);
        if (!m_book->onScreen() && (m_book->kept.state || m_book->owner()->headless))
            return m_book->kept.state.value_or(xlNormal);
        return officeState(containerWindow(*m_book));
    });
}

void Window::SetWindowState(int state) const {
    officeCall(*m_book->owner(), [&] {
        if (state != xlNormal && state != xlMinimized && state != xlMaximized)
            throw errors::unableToSet(QStringLiteral("WindowState"), QStringLiteral("Window"));
        checkOpen(*m_book);
        if (!m_book->onScreen()) {
            m_book->kept.state = state;
            return;
        }
        setOfficeState(containerWindow(*m_book), state);
    });
}

// A window's place and size count the frame the window manager puts around
// it (title bar, borders), as Excel counts them; the office places and
// measures the window's own area inside that frame. Without a display a
// window nobody placed is 800 x 600 pixels at the screen's top left corner.
namespace {

enum class Edge { Left, Top, Width, Height };

std::optional<int>& keptEdge(Book::KeptWindow& kept, Edge edge) {
    switch (edge) {
    case Edge::Left:
        return kept.x;
    case Edge::Top:
        return kept.y;
    case Edge::Width:
        return kept.width;
    default:
        return kept.height;
    }
}

double geometry(const std::shared_ptr<Book>& book, Edge edge) {
    QMargins frame;
    FrameSettled(book, frame);
    return officeCall(*book->owner(), [&] {
        checkOpen(*book);
        const std::optional<int>& kept = keptEdge(book->kept, edge);
        if (!book->onScreen() && (kept || book->owner()->headless))
            return kept.value_or(edge == Edge::Width    ? 800
                                 : edge == Edge::Height ? 600
                                                        : 0) *
                   kPointsPerPixel;
        const awt::Rectangle r = containerWindow(*book)->getPosSize();
        switch (edge) {
        case Edge::Left:
            return (r.X - frame.left()) * kPointsPerPixel;
        case Edge::Top:
            return (r.Y - frame.top()) * kPointsPerPixel;
        case Edge::Width:
            return (r.Width + frame.left() + frame.right()) * kPointsPerPixel;
        default:
            return (r.Height + frame.top() + frame.bottom()) * kPointsPerPixel;
        }
    });
}

void setGeometry(const std::shared_ptr<Book>& book, Edge edge, double points) {
    QMargins frame;
    const bool settled = FrameSettled(book, frame);
    officeCall(*book->owner(), [&] {
        checkOpen(*book);
        const auto pixels = static_cast<sal_Int32>(std::lround(points / kPointsPerPixel));
        if (!book->onScreen()) {
            keptEdge(book->kept, edge) = pixels;
            return;
        }
        awt::Rectangle r;
        sal_Int16 flag = 0;
        switch (edge) {
        case Edge::Left:
            r.X = pixels + frame.left();
            flag = awt::PosSize::X;
            break;
        case Edge::Top:
            r.Y = pixels + frame.top();
            flag = awt::PosSize::Y;
            break;
        case Edge::Width:
            r.Width = std::max<sal_Int32>(1, pixels - frame.left() - frame.right());
            flag = awt::PosSize::WIDTH;
            break;
        default:
            r.Height = std::max<sal_Int32>(1, pixels - frame.top() - frame.bottom());
            flag = awt::PosSize::HEIGHT;
            break;
        }
        containerWindow(*book)->setPosSize(r.X, r.Y, r.Width, r.Height, flag);
    });
    // A window the window manager is still at work on gets its place again,
    // frame and all, once the manager is done (with what was asked last).
    if (book->onScreen() && (!settled || book->framePending)) {
        if (!book->framePending)
            book->framePending.emplace();
        keptEdge(*book->framePending, edge) =
            static_cast<int>(std::lround(points / kPointsPerPixel));
        book->placeInFrame();
    }
}

} // namespace

double Window::Left() const {
    return geometry(m_book, Edge::Left);
}
void Window::SetLeft(double points) const {
    setGeometry(m_book, Edge::Left, points);
}
double Window::Top() const {
    return geometry(m_book, Edge::Top);
}
void Window::SetTop(double points) const {
    setGeometry(m_book, Edge::Top, points);
}
double Window::Width() const {
    return geometry(m_book, Edge::Width);
}
void Window::SetWidth(double points) const {
    setGeometry(m_book, Edge::Width, points);
}
double Window::Height() const {
    return geometry(m_book, Edge::Height);
}
void Window::SetHeight(double points) const {
    setGeometry(m_book, Edge::Height, points);
}

QString Window::Caption() const {
    return officeCall(*m_book->owner(), [&] {
        // The document's title, as the office names it to the operator in
        // its window and its own questions ("Untitled 1" for a new one).
        Reference<frame::XTitle> title(m_book->model, UNO_QUERY);
        const QString text = title.is() ? q(title->getTitle()) : QString();
        return text.isEmpty() ? m_book->name() : text;
    });
}

void Window::Activate() const {
    Workbook(m_book).Activate();
}

bool Window::DisplayScrollBars() const {
    return officeCall(*m_book->owner(), [&] {
        Reference<beans::XPropertySet> view(m_book->model->getCurrentController(), UNO_QUERY_THROW);
        bool shown = true;
        view->getPropertyValue("HasVerticalScrollBar") >>= shown;
        return shown;
    });
}

void Window::SetDisplayScrollBars(bool display) const {
    officeCall(*m_book->owner(), [&] {
        Reference<beans::XPropertySet> view(m_book->model->getCurrentController(), UNO_QUERY_THROW);
        view->setPropertyValue("HasVerticalScrollBar", uno::Any(display));
        view->setPropertyValue("HasHorizontalScrollBar", uno::Any(display));
    });
}

} // namespace excel

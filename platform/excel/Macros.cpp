// Basic macros: the program's own library and Application.Run.
#include "excel/Internal.h"
#include "excel/Values.h"
#include "runtime/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderFactory.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <optional>

namespace excel {

using namespace detail;
using namespace com::sun::star;

namespace {

// How a macro gets the workbook it is run for (Excel runs every macro with
// the active workbook as its context, or with the workbook named in
// "Book!Macro"):
//  - A workbook's own macro runs through that workbook's script provider,
//    which makes the workbook the macro's ThisComponent for the call.
//  - A macro of the program's library would see as ThisComponent whatever
//    the office last made current: nothing when the office runs headless
//    (its windows are never activated), and the office's own idea of the
//    current window with a display. So the library holds a module of its
//    own, made when the library is loaded, that declares a ThisComponent of
//    the library (it shadows the office's) and one entry per procedure of
//    the library: the entry takes the workbook, sets ThisComponent to it and
//    calls the procedure.
// Every call goes through such an entry, which traps a run-time error of the
// macro: the office itself would swallow it and give back an empty result.
// A workbook's macro gets a temporary entry module in its own library, taken
// out again after the call; the workbook's modified flag is kept.

// The program's library in the office's application-wide Basic.
const QString kLibrary = QStringLiteral("CorvidaMacros");
// The module of the entries, in the program's library and (for the moment
// of a call) in a workbook's library.
const QString kEntryModule = QStringLiteral("CorvidaRunEntries");

// The layer's own library, made when a batch of cells is first written:
// one procedure that writes the batch inside the office, where each cell
// costs no round trip. It does for each cell what Range.SetValue (a number,
// or a text entered as typed, after taking away a logical number format
// left in the cell), Interior.Color and Font.Italic do, and gives back how
// many cells it wrote (-1 when a run-time error stopped it).
const QString kCellLibrary = QStringLiteral("CorvidaCells");
const QString kCellModule = QStringLiteral("Batch");
const QString kCellSource = QStringLiteral(
    "Function WriteCells(workbook, sheets, columns, rows, values, colours) As Long\n"
    "    Dim i As Long, cell As Object, formats As Object\n"
    "    On Error GoTo Failed\n"
    "    formats = workbook.getNumberFormats()\n"
    "    For i = 0 To UBound(sheets)\n"
    "        cell = sheets(i).getCellByPosition(columns(i), rows(i))\n"
    "        ' 1024: com.sun.star.util.NumberFormat.LOGICAL\n"
    "        If (formats.getByKey(cell.NumberFormat).Type And 1024) <> 0 Then\n"
    "            cell.NumberFormat = 0\n"
    "        End If\n"
    "        ' As blocks, so that a cell the office refuses (a protected\n"
    "        ' sheet) is an error, not a write left undone.\n"
    "        If VarType(values(i)) = 8 Then\n"
    "            cell.setFormulaArray(Array(Array(values(i))))\n"
    "        Else\n"
    "            cell.setDataArray(Array(Array(values(i))))\n"
    "        End If\n"
    "        If colours(i) >= 0 Then\n"
    "            cell.CellBackColor = colours(i)\n"
    "            cell.CharPosture = com.sun.star.awt.FontSlant.ITALIC\n"
    "        End If\n"
    "    Next i\n"
    "    WriteCells = UBound(sheets) + 1\n"
    "    Exit Function\n"
    "Failed:\n"
    "    WriteCells = -1\n"
    "End Function\n");

Reference<script::XLibraryContainer> applicationBasic(Session& s) {
    return Reference<script::XLibraryContainer>(
        s.factory->createInstanceWithContext(
            "com.sun.star.script.ApplicationScriptLibraryContainer", s.context),
        UNO_QUERY_THROW);
}

// A procedure of a Basic module: its name, whether it gives a value, and
// the number of its parameters.
struct Procedure {
    QString name;
    bool isFunction = false;
    int parameters = 0;
};

std::vector<Procedure> proceduresOf(const QString& source) {
    static const QRegularExpression re(
        QStringLiteral("^[ \\t]*(?:(?:Public|Private|Static)\\s+)*(Sub|Function)\\s+"
                       "([A-Za-z_][A-Za-z0-9_]*)\\s*(?:\\(([^)]*)\\))?"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    std::vector<Procedure> out;
    for (auto it = re.globalMatch(source); it.hasNext();) {
        const auto m = it.next();
        Procedure p;
        p.name = m.captured(2);
        p.isFunction = m.captured(1).compare(QLatin1String("Function"), Qt::CaseInsensitive) == 0;
        const QString list = m.captured(3).trimmed();
        p.parameters = list.isEmpty() ? 0 : static_cast<int>(list.count(QLatin1Char(',')) + 1);
        out.push_back(p);
    }
    return out;
}

std::optional<Procedure> declared(const QString& source, const QString& procedure) {
    for (const auto& p : proceduresOf(source))
        if (p.name.compare(procedure, Qt::CaseInsensitive) == 0)
            return p;
    return std::nullopt;
}

QString entryName(const QString& module, const QString& procedure) {
    return QStringLiteral("Run_%1_%2").arg(module, procedure);
}

// One entry: calls Module.Procedure with the arguments given (all optional,
// so a missing one stays missing for the procedure) and gives back
// Array(0, result), or Array(error number, error text) when the macro
// stopped with a run-time error.
QString entrySource(const QString& module, const Procedure& p, bool setsThisComponent) {
    QStringList parameters;
    for (int i = 1; i <= p.parameters; ++i)
        parameters << QStringLiteral("a%1").arg(i);
    QString declaration = QStringLiteral("workbook");
    for (const auto& a : parameters)
        declaration += QStringLiteral(", Optional ") + a;
    const QString call = QStringLiteral("%1.%2(%3)").arg(module, p.name, parameters.join(", "));
    QString text = QStringLiteral("Function %1(%2)\n").arg(entryName(module, p.name), declaration);
    if (setsThisComponent)
        text += QStringLiteral("    If IsEmpty(workbook) Then\n        ThisComponent = Nothing\n"
                               "    Else\n        ThisComponent = workbook\n    End If\n");
    text += QStringLiteral("    Dim result\n    On Error GoTo Failed\n");
    text += p.isFunction ? QStringLiteral("    result = %1\n").arg(call)
                         : QStringLiteral("    Call %1\n").arg(call);
    text += QStringLiteral("    %1 = Array(0, result)\n    Exit Function\nFailed:\n"
                           "    %1 = Array(Err, Error$)\nEnd Function\n\n")
                .arg(entryName(module, p.name));
    return text;
}

// "Library.Module" and the procedure of the first module of `basic` that
// declares the procedure (in `module` when given).
struct Found {
    QString library;
    QString module;
    Procedure procedure;
};

std::optional<Found> locate(const Reference<script::XLibraryContainer>& basic,
                            const QString& module, const QString& procedure) {
    if (!basic.is())
        return std::nullopt;
    for (const auto& library : basic->getElementNames()) {
        try {
            if (!basic->isLibraryLoaded(library))
                basic->loadLibrary(library);
            Reference<container::XNameAccess> modules(basic->getByName(library), UNO_QUERY);
            if (!modules.is())
                continue;
            for (const auto& m : modules->getElementNames()) {
                if (q(m) == kEntryModule)
                    continue;
                if (!module.isEmpty() && q(m).compare(module, Qt::CaseInsensitive) != 0)
                    continue;
                rtl::OUString source;
                modules->getByName(m) >>= source;
                if (const auto p = declared(q(source), procedure))
                    return Found{q(library), q(m), *p};
            }
        } catch (const uno::Exception&) {
            // A library the office cannot load (password, refused macros)
            // holds nothing to run.
        }
    }
    return std::nullopt;
}

// Calls an entry and unpacks what it gives back; a macro that stopped with
// a run-time error raises that error to the caller, as Excel's Run does.
QVariant invokeEntry(const Reference<script::provider::XScriptProvider>& provider,
                     const QString& uri, const uno::Any& workbook, const QVariantList& arguments,
                     const QString& macro) {
    Reference<script::provider::XScript> script = provider->getScript(u(uri));
    uno::Sequence<uno::Any> args(arguments.size() + 1);
    args.getArray()[0] = workbook;
    for (qsizetype i = 0; i < arguments.size(); ++i)
        args.getArray()[i + 1] = toAny(arguments[i]);
    uno::Sequence<sal_Int16> outIndex;
    uno::Sequence<uno::Any> out;
    const QVariant answer = fromAny(script->invoke(args, outIndex, out));
    const QVariantList parts = answer.toList();
    if (answer.typeId() != QMetaType::QVariantList || parts.size() != 2)
        throw errors::cannotRunMacro(macro); // the entry itself did not run
    if (const int number = parts[0].toInt(); number != 0)
        throw errors::macroFailed(macro, number, parts[1].toString());
    return parts[1];
}

// A workbook's own macro, through a temporary entry in its library.
QVariant runWorkbookMacro(const std::shared_ptr<Book>& book,
                          const Reference<script::XLibraryContainer>& basic, const Found& found,
                          const QVariantList& arguments, const QString& macro) {
    Reference<util::XModifiable> modifiable(book->model, UNO_QUERY);
    const bool wasModified = modifiable.is() && modifiable->isModified();
    Reference<container::XNameContainer> library(basic->getByName(u(found.library)),
                                                 UNO_QUERY_THROW);
    const QString source = entrySource(found.module, found.procedure, false);
    if (library->hasByName(u(kEntryModule)))
        library->replaceByName(u(kEntryModule), uno::Any(u(source)));
    else
        library->insertByName(u(kEntryModule), uno::Any(u(source)));
    auto takeOut = [&] {
        try {
            if (library->hasByName(u(kEntryModule)))
                library->removeByName(u(kEntryModule));
            if (modifiable.is() && !wasModified)
                modifiable->setModified(false);
        } catch (const uno::Exception&) {
            // The workbook went away during the call.
        }
    };
    try {
        Reference<script::provider::XScriptProviderSupplier> supplier(book->model, UNO_QUERY_THROW);
        QVariant result = invokeEntry(
            supplier->getScriptProvider(),
            QStringLiteral("vnd.sun.star.script:%1.%2.%3?language=Basic&location=document")
                .arg(found.library, kEntryModule, entryName(found.module, found.procedure.name)),
            uno::Any(book->model), arguments, macro);
        takeOut();
        return result;
    } catch (const ExcelError&) {
        takeOut();
        throw;
    } catch (const uno::Exception&) {
        // Refused by the office's macro security.
        takeOut();
        throw errors::cannotRunMacro(macro);
    }
}

} // namespace

namespace detail {

void Session::loadMacroLibrary() {
    QStringList folders = options.macroFolders;
    if (folders.isEmpty())
        folders = {QDir(basic::AppPath()).filePath(QStringLiteral("Macros"))};
    std::vector<std::pair<QString, QString>> modules;
    for (const auto& folder : folders)
        for (const auto& file :
             QDir(folder).entryInfoList({QStringLiteral("*.bas")}, QDir::Files, QDir::Name)) {
            QFile f(file.absoluteFilePath());
            if (f.open(QIODevice::ReadOnly | QIODevice::Text))
                modules.emplace_back(file.completeBaseName(), QString::fromUtf8(f.readAll()));
        }
    if (modules.empty())
        return;
    try {
        auto basic = applicationBasic(*this);
        if (basic->hasByName(u(kLibrary)))
            basic->removeLibrary(u(kLibrary));
        Reference<container::XNameContainer> library = basic->createLibrary(u(kLibrary));
        QString entries = QStringLiteral("Global ThisComponent As Object\n\n");
        for (const auto& [name, source] : modules) {
            library->insertByName(u(name), uno::Any(u(source)));
            for (const auto& p : proceduresOf(source))
                entries += entrySource(name, p, true);
        }
        library->insertByName(u(kEntryModule), uno::Any(u(entries)));
        basicLibrary = kLibrary;
    } catch (const uno::Exception& e) {
        stop(false);
        throw errors::officeNotStarted(
            QStringLiteral("the program's macros cannot be loaded: %1").arg(q(e.Message)));
    }
}

void Session::unloadMacroLibrary() {
    if (!running)
        return;
    QStringList libraries;
    if (!basicLibrary.isEmpty())
        libraries << basicLibrary;
    if (cellWriterLibrary)
        libraries << kCellLibrary;
    basicLibrary.clear();
    cellWriterScript.clear();
    cellWriterLibrary = false;
    if (libraries.isEmpty())
        return;
    try {
        auto basic = applicationBasic(*this);
        for (const auto& library : libraries)
            if (basic->hasByName(u(library)))
                basic->removeLibrary(u(library));
    } catch (const uno::Exception&) {
        // The library goes with the office's profile anyway.
    }
}

Reference<script::provider::XScript> Session::cellWriter() {
    if (cellWriterTried)
        return cellWriterScript;
    cellWriterTried = true;
    try {
        auto basic = applicationBasic(*this);
        // Left by an office that was ended before it could take it away.
        if (basic->hasByName(u(kCellLibrary)))
            basic->removeLibrary(u(kCellLibrary));
        Reference<container::XNameContainer> library = basic->createLibrary(u(kCellLibrary));
        cellWriterLibrary = true;
        library->insertByName(u(kCellModule), uno::Any(u(kCellSource)));
        Reference<script::provider::XScriptProviderFactory> factory(
            context->getValueByName(
                "/singletons/com.sun.star.script.provider.theMasterScriptProviderFactory"),
            UNO_QUERY_THROW);
        Reference<script::provider::XScriptProvider> provider(
            factory->createScriptProvider(uno::Any(rtl::OUString())), UNO_QUERY_THROW);
        cellWriterScript = provider->getScript(
            u(QStringLiteral("vnd.sun.star.script:%1.%2.WriteCells?language=Basic&location="
                             "application")
                  .arg(kCellLibrary, kCellModule)));
    } catch (const uno::Exception&) {
        // An office without Basic: the cells are written one by one.
        cellWriterScript.clear();
    }
    return cellWriterScript;
}

} // namespace detail

void Workbook::AddMacroModule(const QString& module, const QString& source) const {
    officeCall(*book()->owner(), [&] {
        Reference<beans::XPropertySet> props(m_book->model, UNO_QUERY_THROW);
        Reference<script::XLibraryContainer> basic(props->getPropertyValue("BasicLibraries"),
                                                   UNO_QUERY_THROW);
        const rtl::OUString standard = "Standard";
        if (!basic->hasByName(standard))
            basic->createLibrary(standard);
        if (!basic->isLibraryLoaded(standard))
            basic->loadLibrary(standard);
        Reference<container::XNameContainer> library(basic->getByName(standard), UNO_QUERY_THROW);
        if (library->hasByName(u(module)))
            library->replaceByName(u(module), uno::Any(u(source)));
        else
            library->insertByName(u(module), uno::Any(u(source)));
    });
}

QVariant Application::Run(const QString& macro, const QVariantList& arguments) {
    auto& s = *m_session;
    const WatchdogExemption mayTakeLong(s); // a macro takes as long as it needs
    return officeCall(s, [&]() -> QVariant {
        QString bookName;
        QString path = macro.trimmed();
        if (const int bang = path.lastIndexOf(QLatin1Char('!')); bang >= 0) {
            bookName = path.left(bang);
            if (bookName.startsWith(QLatin1Char('\'')) && bookName.endsWith(QLatin1Char('\'')))
                bookName = bookName.mid(1, bookName.size() - 2);
            path = path.mid(bang + 1);
        }
        const QStringList parts = path.split(QLatin1Char('.'));
        const QString procedure = parts.back();
        const QString module = parts.size() >= 2 ? parts[parts.size() - 2] : QString();
        if (procedure.isEmpty())
            throw errors::cannotRunMacro(macro);

        std::vector<std::shared_ptr<Book>> order;
        if (!bookName.isEmpty()) {
            auto b = s.bookByName(bookName);
            if (!b)
                throw errors::cannotRunMacro(macro);
            order.push_back(b);
        } else {
            if (auto active = s.activeBook())
                order.push_back(active);
            for (const auto& b : s.books)
                if (std::find(order.begin(), order.end(), b) == order.end())
                    order.push_back(b);
        }
        for (const auto& b : order) {
            Reference<beans::XPropertySet> props(b->model, UNO_QUERY_THROW);
            Reference<script::XLibraryContainer> basic(props->getPropertyValue("BasicLibraries"),
                                                       UNO_QUERY);
            const auto found = locate(basic, module, procedure);
            if (!found)
                continue;
            // The office's macro security decided when the workbook was opened.
            Reference<document::XEmbeddedScripts> scripts(b->model, UNO_QUERY);
            if (!scripts.is() || !scripts->getAllowMacroExecution())
                throw errors::cannotRunMacro(macro);
            return runWorkbookMacro(b, basic, *found, arguments, macro);
        }
        if (bookName.isEmpty() && !s.basicLibrary.isEmpty()) {
            auto basic = applicationBasic(s);
            if (!basic->isLibraryLoaded(u(s.basicLibrary)))
                basic->loadLibrary(u(s.basicLibrary));
            Reference<container::XNameAccess> modules(basic->getByName(u(s.basicLibrary)),
                                                      UNO_QUERY_THROW);
            for (const auto& m : modules->getElementNames()) {
                if (q(m) == kEntryModule)
                    continue;
                if (!module.isEmpty() && q(m).compare(module, Qt::CaseInsensitive) != 0)
                    continue;
                rtl::OUString source;
                modules->getByName(m) >>= source;
                const auto p = declared(q(source), procedure);
                if (!p)
                    continue;
                Reference<script::provider::XScriptProvider> provider;
                try {
                    Reference<script::provider::XScriptProviderFactory> factory(
                        s.context->getValueByName(
                            "/singletons/"
                            "com.sun.star.script.provider.theMasterScriptProviderFactory"),
                        UNO_QUERY_THROW);
                    provider.set(factory->createScriptProvider(uno::Any(rtl::OUString())),
                                 UNO_QUERY_THROW);
                } catch (const uno::Exception&) {
                    throw errors::cannotRunMacro(macro);
                }
                // The workbook the macro is run for: the active one.
                uno::Any workbook;
                if (auto active = s.activeBook())
                    workbook <<= active->model;
                try {
                    return invokeEntry(
                        provider,
                        QStringLiteral(
                            "vnd.sun.star.script:%1.%2.%3?language=Basic&location=application")
                            .arg(s.basicLibrary, kEntryModule, entryName(q(m), p->name)),
                        workbook, arguments, macro);
                } catch (const uno::Exception&) {
                    throw errors::cannotRunMacro(macro);
                }
            }
        }
        throw errors::cannotRunMacro(macro);
    });
}

} // namespace excel

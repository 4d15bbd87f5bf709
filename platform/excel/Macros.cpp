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

namespace excel {

using namespace detail;
using namespace com::sun::star;

namespace {

// The program's library in the office's application-wide Basic.
const QString kLibrary = QStringLiteral("CorvidaMacros");

Reference<script::XLibraryContainer> applicationBasic(Session& s) {
    return Reference<script::XLibraryContainer>(
        s.factory->createInstanceWithContext(
            "com.sun.star.script.ApplicationScriptLibraryContainer", s.context),
        UNO_QUERY_THROW);
}

bool declares(const QString& source, const QString& procedure) {
    const QRegularExpression re(
        QStringLiteral("^\\s*(?:(?:Public|Private|Static)\\s+)*(?:Sub|Function)\\s+%1\\b")
            .arg(QRegularExpression::escape(procedure)),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return re.match(source).hasMatch();
}

// "Library.Module.Procedure" of the first module of `basic` that declares
// the procedure (in `module` when given).
std::optional<QString> locate(const Reference<script::XLibraryContainer>& basic,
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
                if (!module.isEmpty() && q(m).compare(module, Qt::CaseInsensitive) != 0)
                    continue;
                rtl::OUString source;
                modules->getByName(m) >>= source;
                if (declares(q(source), procedure))
                    return q(library) + QLatin1Char('.') + q(m) + QLatin1Char('.') + procedure;
            }
        } catch (const uno::Exception&) {
            // A library the office cannot load (password, refused macros)
            // holds nothing to run.
        }
    }
    return std::nullopt;
}

QVariant invoke(const Reference<script::provider::XScriptProvider>& provider, const QString& uri,
                const QVariantList& arguments) {
    Reference<script::provider::XScript> script = provider->getScript(u(uri));
    uno::Sequence<uno::Any> args(arguments.size());
    for (qsizetype i = 0; i < arguments.size(); ++i)
        args.getArray()[i] = toAny(arguments[i]);
    uno::Sequence<sal_Int16> outIndex;
    uno::Sequence<uno::Any> out;
    return fromAny(script->invoke(args, outIndex, out));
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
        for (const auto& [name, source] : modules)
            library->insertByName(u(name), uno::Any(u(source)));
        basicLibrary = kLibrary;
    } catch (const uno::Exception& e) {
        stop(false);
        throw errors::officeNotStarted(
            QStringLiteral("the program's macros cannot be loaded: %1").arg(q(e.Message)));
    }
}

void Session::unloadMacroLibrary() {
    if (basicLibrary.isEmpty() || !running)
        return;
    try {
        auto basic = applicationBasic(*this);
        if (basic->hasByName(u(basicLibrary)))
            basic->removeLibrary(u(basicLibrary));
    } catch (const uno::Exception&) {
        // The library goes with the office's profile anyway.
    }
    basicLibrary.clear();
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
            try {
                Reference<script::provider::XScriptProviderSupplier> supplier(b->model,
                                                                              UNO_QUERY_THROW);
                return invoke(
                    supplier->getScriptProvider(),
                    QStringLiteral("vnd.sun.star.script:%1?language=Basic&location=document")
                        .arg(*found),
                    arguments);
            } catch (const uno::Exception&) {
                // Refused by the office's macro security, or failed inside.
                throw errors::cannotRunMacro(macro);
            }
        }
        if (bookName.isEmpty() && !s.basicLibrary.isEmpty()) {
            auto basic = applicationBasic(s);
            Reference<script::XLibraryContainer> ours(basic, UNO_QUERY);
            if (!basic->isLibraryLoaded(u(s.basicLibrary)))
                basic->loadLibrary(u(s.basicLibrary));
            Reference<container::XNameAccess> modules(basic->getByName(u(s.basicLibrary)),
                                                      UNO_QUERY_THROW);
            for (const auto& m : modules->getElementNames()) {
                if (!module.isEmpty() && q(m).compare(module, Qt::CaseInsensitive) != 0)
                    continue;
                rtl::OUString source;
                modules->getByName(m) >>= source;
                if (!declares(q(source), procedure))
                    continue;
                try {
                    Reference<script::provider::XScriptProviderFactory> factory(
                        s.context->getValueByName(
                            "/singletons/"
                            "com.sun.star.script.provider.theMasterScriptProviderFactory"),
                        UNO_QUERY_THROW);
                    auto provider = factory->createScriptProvider(uno::Any(rtl::OUString()));
                    return invoke(
                        provider,
                        QStringLiteral(
                            "vnd.sun.star.script:%1.%2.%3?language=Basic&location=application")
                            .arg(s.basicLibrary, q(m), procedure),
                        arguments);
                } catch (const uno::Exception&) {
                    throw errors::cannotRunMacro(macro);
                }
            }
        }
        throw errors::cannotRunMacro(macro);
    });
}

} // namespace excel

// corvida-workbookgen --output <folder> <source>...
// Writes the workbooks of each text source into the output folder.
#include "WorkbookSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

// Parses all sources before the office is started, so a mistake in one of them ends the run with
// nothing written. Returns 2 for wrong usage, 1 for a failure and 0 on success.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    QString output;
    // The option is recognised only as the first argument; what follows the folder is taken as
    // sources.
    if (args.size() >= 2 && args[0] == QLatin1String("--output")) {
        output = args[1];
        args = args.mid(2);
    }
    if (output.isEmpty() || args.isEmpty()) {
        err << "usage: corvida-workbookgen --output <folder> <source>...\n";
        return 2;
    }
    std::vector<workbookgen::Source> sources;
    try {
        for (const auto& file : args) {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
                err << file << ": cannot read\n";
                return 1;
            }
            sources.push_back(workbookgen::Parse(QString::fromUtf8(f.readAll()),
                                                 QFileInfo(file).fileName(),
                                                 QFileInfo(file).absolutePath()));
        }
        excel::StartOptions options;
        options.display = excel::StartOptions::Display::Headless;
        // A build machine busy compiling starts an office slowly.
        options.startTimeout = std::chrono::minutes(3);
        options.macroFolders = {QStringLiteral("/nonexistent")};
        // One office serves all sources in turn. If a later source fails, the files saved for
        // earlier ones remain.
        excel::Application office(options);
        for (const auto& s : sources)
            workbookgen::Build(office, s, output);
        office.Quit();
    } catch (const workbookgen::SourceError& e) {
        err << e.what() << "\n";
        return 1;
    } catch (const excel::ExcelError& e) {
        // Build turns office errors in its directives and saves into SourceError, so this handler
        // covers others, such as a failed start.
        err << e.description() << "\n";
        return 1;
    }
    return 0;
}

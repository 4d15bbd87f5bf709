/*
 * Sends message box and file dialog requests to whichever handler is current, the built-in Qt
 * dialogs unless another has been installed. The handler and the default title are shared by the
 * whole program and reached through accessor functions, so a change applies from the next request
 * on. The filter conversion stands apart and works on its text alone.
 */
#include "ui/MsgBox.h"

#include "ui/QtDialogs.h"

namespace ui {
namespace {

QString& applicationTitle() {
    static QString title = QStringLiteral("Corvida");
    return title;
}

DialogHandler*& installedHandler() {
    static DialogHandler* handler = nullptr;
    return handler;
}

// The handler is looked up afresh for each request. Only the pointer of an installed one is kept,
// so it must stay alive until it is replaced.
DialogHandler& handler() {
    static QtDialogs realDialogs;
    DialogHandler* installed = installedHandler();
    return installed ? *installed : realDialogs;
}

} // namespace

MsgBoxResult MsgBox(const QString& prompt, int style, const QString& title) {
    return handler().messageBox({prompt, title.isEmpty() ? applicationTitle() : title, style});
}

std::optional<QString> GetOpenFileName(const OpenFileRequest& request) { return handler().openFile(request); }
std::optional<QString> GetSaveFileName(const SaveFileRequest& request) { return handler().saveFile(request); }
std::optional<QString> ChooseFolder(const FolderRequest& request) { return handler().chooseFolder(request); }

QStringList NameFilters(const QString& filter) {
    if (!filter.contains(QLatin1Char('|')))
        return filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in pairs: "Books|*.xls;*.xlt" becomes "Books (*.xls *.xlt)", while
    // "Templates (*.xlt)|*.xlt" keeps its description unchanged. An odd last part has no pattern.
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts.at(i).simplified();
        const QString patterns =
            i + 1 < parts.size()
                ? parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' ')).simplified()
                : QString();
        if (patterns.isEmpty()) {
            // A description without its pattern: offered as it stands.
            if (!description.isEmpty())
                filters.push_back(description);
            continue;
        }
        const QString ending = QLatin1Char('(') + patterns + QLatin1Char(')');
        if (description.endsWith(ending))
            filters.push_back(description);
        else if (description.isEmpty())
            filters.push_back(ending);
        else
            filters.push_back(description + QLatin1Char(' ') + ending);
    }
    return filters;
}

void SetApplicationTitle(const QString& title) { applicationTitle() = title; }
QString ApplicationTitle() { return applicationTitle(); }

// Handing back the previous pointer lets a caller restore it afterwards; nullptr stands for the
// real dialogs.
DialogHandler* SetDialogHandler(DialogHandler* newHandler) {
    DialogHandler* previous = installedHandler();
    installedHandler() = newHandler;
    return previous;
}

} // namespace ui

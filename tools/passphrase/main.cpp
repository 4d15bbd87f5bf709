// corvida-passphrase: sets a new pass phrase of the installation.
//
//   corvida-passphrase [--company NAME] [--product NAME] [--iterations N] WHICH
//
// WHICH is "download" (the download pass phrase), "tools1" or "tools2" (the
// two phrases that unlock the Tools menu). The new phrase is read from the
// terminal (twice, not shown) or, when the input is not a terminal, from the
// first line of the input. It is stored upper-cased, as a salted PBKDF2
// hash, in the machine's settings file (/etc/xdg/Corvida/Registry.reg, or
// the file CORVIDA_MACHINE_SETTINGS names) under
// Software\<company>\<product>; the phrase itself is written nowhere.

#include "core/PassPhrase.h"
#include "core/RegistryStore.h"
#include "core/frmEnableToolsMenu.h"
#include "link/DownloadPassPhrase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// One line of input; not echoed when the input is a terminal.
std::optional<QString> readLine(const char* prompt) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

int fail(const QString& message) {
    std::fprintf(stderr, "corvida-passphrase: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sets a new pass phrase of the installation."));
    parser.addHelpOption();
    const QCommandLineOption company(QStringLiteral("company"),
                                     QStringLiteral("Company of the settings key."),
                                     QStringLiteral("name"), QStringLiteral("Aldera Instruments"));
    const QCommandLineOption product(QStringLiteral("product"),
                                     QStringLiteral("Product of the settings key."),
                                     QStringLiteral("name"), QStringLiteral("NIVALO"));
    const QCommandLineOption iterations(
        QStringLiteral("iterations"), QStringLiteral("Iterations of the key derivation."),
        QStringLiteral("n"), QString::number(PassPhrase::DefaultIterations));
    parser.addOptions({company, product, iterations});
    parser.addPositionalArgument(QStringLiteral("which"),
                                 QStringLiteral("download, tools1 or tools2"));
    parser.process(app);

    const QStringList which = parser.positionalArguments();
    QString valueName;
    if (which == QStringList{QStringLiteral("download")})
        valueName = DownloadPassPhrase::ValueName;
    else if (which == QStringList{QStringLiteral("tools1")})
        valueName = ToolsMenuPassPhrase::First().valueName;
    else if (which == QStringList{QStringLiteral("tools2")})
        valueName = ToolsMenuPassPhrase::Second().valueName;
    else
        return fail(QStringLiteral("say which pass phrase: download, tools1 or tools2"));
    bool ok = false;
    const int count = parser.value(iterations).toInt(&ok);
    if (!ok || count < PassPhrase::MinimumIterations || count > PassPhrase::MaximumIterations)
        return fail(QStringLiteral("the iterations must lie between %1 and %2")
                        .arg(PassPhrase::MinimumIterations)
                        .arg(PassPhrase::MaximumIterations));

    const std::optional<QString> phrase = readLine("New pass phrase: ");
    if (!phrase || phrase->trimmed().isEmpty())
        return fail(QStringLiteral("no pass phrase given; nothing written"));
    if (isatty(STDIN_FILENO)) {
        const std::optional<QString> again = readLine("Once more: ");
        if (!again || again->toUpper() != phrase->toUpper())
            return fail(QStringLiteral("the two entries differ; nothing written"));
    }

    const QString keyPath =
        QStringLiteral("Software\\") + parser.value(company) + u'\\' + parser.value(product);
    registry::RegistryKey key;
    std::int32_t result =
        registry::CreateKey(registry::HKEY_LOCAL_MACHINE, keyPath, registry::KEY_ALL_ACCESS, key);
    if (result == registry::ERROR_SUCCESS) {
        const QString form = PassPhrase::NewStoredForm(*phrase, count);
        result = registry::SetValue(key, valueName, {registry::REG_SZ, form.toUtf8() + '\0'});
        registry::CloseKey(key);
    }
    if (result != registry::ERROR_SUCCESS)
        return fail(QStringLiteral("cannot write %1 (error %2); nothing written")
                        .arg(registry::SettingsFile(registry::HKEY_LOCAL_MACHINE))
                        .arg(result));
    std::printf("\"%s\" set under HKEY_LOCAL_MACHINE\\%s in %s\n", qPrintable(valueName),
                qPrintable(keyPath),
                qPrintable(registry::SettingsFile(registry::HKEY_LOCAL_MACHINE)));
    return 0;
}

#include "core/FloatWord.h"

#include "runtime/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QLibrary>

namespace FloatWord {
namespace {

using FToUl = std::uint32_t (*)(float);
using UlToF = float (*)(std::uint32_t);

// Resolves one export; a failed resolution is not remembered as success, so
// every later call fails the same way until the library can be bound.
QFunctionPointer bind(const char* exportName) {
    static QLibrary library;
    if (!library.isLoaded()) {
        const QString beside = QDir(basic::AppPath()).filePath(QStringLiteral("lib%1.so").arg(LibraryName));
        library.setFileName(QFile::exists(beside) ? beside : QString::fromLatin1(LibraryName));
        if (!library.load())
            throw FloatWordError(QStringLiteral("File not found: %1 (%2)")
                                     .arg(QString::fromLatin1(LibraryName), library.errorString())
                                     .toStdString());
    }
    QFunctionPointer function = library.resolve(exportName);
    if (!function)
        throw FloatWordError(QStringLiteral("Can't find DLL entry point %1 in %2")
                                 .arg(QString::fromLatin1(exportName), QString::fromLatin1(LibraryName))
                                 .toStdString());
    return function;
}

} // namespace

std::int32_t ConvertFToUl(float value) {
    static FToUl function = nullptr;
    if (!function)
        function = reinterpret_cast<FToUl>(bind("_ConvertFToUl"));
    return static_cast<std::int32_t>(function(value));
}

float ConvertUlToF(std::int32_t word) {
    static UlToF function = nullptr;
    if (!function)
        function = reinterpret_cast<UlToF>(bind("_ConvertUlToF"));
    return function(static_cast<std::uint32_t>(word));
}

} // namespace FloatWord

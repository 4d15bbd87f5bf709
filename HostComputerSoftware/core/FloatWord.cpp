/*
 * Converts between floats and their 32-bit words through two C functions of a library loaded at
 * run time. Each conversion calls bind at its first use and keeps the address in a variable of
 * this namespace, which Unbind clears again.
 */
#include "core/FloatWord.h"

#include "runtime/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QLibrary>

namespace FloatWord {
namespace {

using FToUl = std::uint32_t (*)(float);
using UlToF = float (*)(std::uint32_t);

QLibrary& library() {
    static QLibrary lib;
    return lib;
}

// Null means not bound yet. When bind throws, the assignment is skipped and the pointer stays
// null.
FToUl fToUl = nullptr;
UlToF ulToF = nullptr;

// Resolves one export; a failed resolution is not remembered as success, so
// every later call fails the same way until the library can be bound.
QFunctionPointer bind(const char* exportName) {
    QLibrary& library = FloatWord::library();
    if (!library.isLoaded()) {
        const QString beside =
            QDir(basic::AppPath()).filePath(QStringLiteral("lib%1.so").arg(LibraryName));
        // A bare name leaves the search, and the platform's prefix and suffix, to QLibrary.
        library.setFileName(QFile::exists(beside) ? beside : QString::fromLatin1(LibraryName));
        if (!library.load())
            throw FloatWordError(QStringLiteral("File not found: %1 (%2)")
                                     .arg(QString::fromLatin1(LibraryName), library.errorString())
                                     .toStdString());
    }
    QFunctionPointer function = library.resolve(exportName);
    if (!function)
        throw FloatWordError(
            QStringLiteral("Can't find DLL entry point %1 in %2")
                .arg(QString::fromLatin1(exportName), QString::fromLatin1(LibraryName))
                .toStdString());
    return function;
}

} // namespace

std::int32_t ConvertFToUl(float value) {
    if (!fToUl)
        fToUl = reinterpret_cast<FToUl>(bind("_ConvertFToUl"));
    return static_cast<std::int32_t>(fToUl(value));
}

float ConvertUlToF(std::int32_t word) {
    if (!ulToF)
        ulToF = reinterpret_cast<UlToF>(bind("_ConvertUlToF"));
    return ulToF(static_cast<std::uint32_t>(word));
}

// The pointers are cleared as well as the library unloaded, since they would otherwise lead into
// code that is gone.
void Unbind() {
    fToUl = nullptr;
    ulToF = nullptr;
    if (library().isLoaded())
        library().unload();
}

} // namespace FloatWord

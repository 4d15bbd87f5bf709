// The texts of the errors the layer raises.
#include "excel/Internal.h"
#include "excel/Variant.h"

#include <QRegularExpression>

namespace excel {

// The base class keeps a UTF-8 copy of the text for what(), while m_description keeps the QString,
// so Qt code reads it without converting back.
ExcelError::ExcelError(long number, const QString& description)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description) {}

// Looks the code up in a fixed table: 2042 (xlErrNA) gives "#N/A", 2007 (xlErrDiv0) gives
// "#DIV/0!".
QString ErrorText(int code) {
    struct Entry {
        int code;
        const char* text;
    };
    static constexpr Entry kTexts[] = {
        {xlErrNull, "#NULL!"}, {xlErrDiv0, "#DIV/0!"}, {xlErrValue, "#VALUE!"}, {xlErrRef, "#REF!"},
        {xlErrName, "#NAME?"}, {xlErrNum, "#NUM!"},    {xlErrNA, "#N/A"},
    };
    for (const auto& e : kTexts)
        if (e.code == code)
            return QString::fromLatin1(e.text);
    // A code outside the table reads like xlErrValue, so the result is never empty, but it does
    // not prove that the code was 2015.
    return QStringLiteral("#VALUE!");
}

} // namespace excel

namespace excel::detail::errors {

// Like the other factories here, it only builds the error; the caller has to throw it.
ExcelError officeNotStarted(const QString& why) {
    return ExcelError(errCannotCreateObject,
                      QStringLiteral("ActiveX component can't create object: the spreadsheet "
                                     "office could not be started; %1")
                          .arg(why));
}
ExcelError officeGone() {
    return ExcelError(errServerUnavailable,
                      QStringLiteral("The remote server machine does not exist or is unavailable"));
}
// Session's questions about unsaved changes throw this when their thread failed and the watchdog
// had fired; a failure without the watchdog gives applicationDefined() instead.
ExcelError stoppedAnswering() {
    return ExcelError(errCallFailed,
                      QStringLiteral("The spreadsheet application stopped answering and was ended."));
}
ExcelError objectRequired() {
    return ExcelError(91, QStringLiteral("Object variable or With block variable not set"));
}
ExcelError subscriptOutOfRange() {
    return ExcelError(errSubscriptOutOfRange, QStringLiteral("Subscript out of range"));
}
// Carries no detail: the question threads catch everything and pass on only that they failed, so
// the cause is lost by the time this is thrown.
ExcelError applicationDefined() {
    return ExcelError(errApplicationDefined,
                      QStringLiteral("Application-defined or object-defined error"));
}
// For calls made while a handler answers the operator: the office's thread is then blocked in
// Session::operatorAsks until the handler returns.
ExcelError answeringOperator() {
    return ExcelError(
        errApplicationDefined,
        QStringLiteral("The spreadsheet office is waiting for the answer to the operator's action; "
                       "it cannot be called until the event handler has returned"));
}
ExcelError notFound(const QString& path) {
    return ExcelError(errApplicationDefined,
                      QStringLiteral("'%1' could not be found. Check the spelling of the file "
                                     "name, and verify that the file location is correct.")
                          .arg(path));
}
// Both values go in with one arg call, so a "%2" inside the path stays as it is. An empty reason
// ends the text after "opened."; otherwise a space and a full stop are put around it.
ExcelError cannotOpen(const QString& path, const QString& why) {
    return ExcelError(errApplicationDefined,
                      QStringLiteral("'%1' could not be opened.%2")
                          .arg(path, why.isEmpty()
                                         ? QString()
                                         : QStringLiteral(" ") + why + QStringLiteral(".")));
}
// A reason to pass to cannotOpen, not an error in itself; it has no full stop because cannotOpen
// adds one.
QString notAWorkbook() {
    return QStringLiteral("It is not a workbook, or it is damaged");
}
// Here the reason goes in brackets: "a.xls" and "disk full" give "Cannot access 'a.xls'. (disk
// full)".
ExcelError cannotSave(const QString& path, const QString& why) {
    return ExcelError(errApplicationDefined,
                      QStringLiteral("Cannot access '%1'.%2")
                          .arg(path, why.isEmpty()
                                         ? QString()
                                         : QStringLiteral(" (") + why + QStringLiteral(")")));
}
ExcelError cannotRunMacro(const QString& macro) {
    return ExcelError(
        errApplicationDefined,
        QStringLiteral("Cannot run the macro '%1'. The macro may not be available in this workbook "
                       "or all macros may be disabled.")
            .arg(macro));
}
ExcelError badAddress(const QString& address) {
    return ExcelError(
        errApplicationDefined,
        QStringLiteral("Method 'Range' of object '_Global' failed: '%1' is not a range")
            .arg(address));
}
// Has the same number as applicationDefined(), so only the added name in the text tells the two
// apart.
ExcelError noSuchName(const QString& name) {
    return ExcelError(
        errApplicationDefined,
        QStringLiteral("Application-defined or object-defined error: no name '%1'").arg(name));
}
// The number comes from the caller rather than from a constant, so a handler can test for the
// macro's own error number.
ExcelError macroFailed(const QString& macro, int number, const QString& text) {
    return ExcelError(number, QStringLiteral("The macro '%1' stopped: %2").arg(macro, text));
}
ExcelError badDefinition(const QString& definition) {
    return ExcelError(
        errApplicationDefined,
        QStringLiteral("The formula you typed contains an error: %1").arg(definition));
}
// The property comes first, then the class: "Value" and "Range" give "Unable to set the Value
// property of the Range class".
ExcelError unableToSet(const QString& property, const QString& object) {
    return ExcelError(
        errApplicationDefined,
        QStringLiteral("Unable to set the %1 property of the %2 class").arg(property, object));
}
ExcelError unableToGet(const QString& property, const QString& object) {
    return ExcelError(
        errApplicationDefined,
        QStringLiteral("Unable to get the %1 property of the %2 class").arg(property, object));
}

} // namespace excel::detail::errors

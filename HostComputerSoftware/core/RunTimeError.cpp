/*
 * Rethrows the exception being handled and sorts it by type into the number and text for an error
 * box; Excel and port errors keep their own number, the others get a fixed one.
 */
#include "core/RunTimeError.h"

#include "core/FloatWord.h"
#include "excel/ExcelError.h"
#include "runtime/Basic.h"
#include "serial/SerialLine.h"

#include <exception>

namespace {

// Basic's numbers for the failures it cannot name otherwise.
constexpr int TypeMismatch = 13;
constexpr int DllLoadError = 48;
constexpr int InternalError = 51;

} // namespace

RunTimeError RunTimeError::Current() {
    try {
        throw;
    } catch (const basic::OverflowError&) {
        return {basic::OverflowError::Number, QStringLiteral("Overflow")};
    } catch (const excel::ExcelError& error) {
        return {static_cast<int>(error.number()), error.description()};
    } catch (const serial::PortError& error) {
        return {static_cast<int>(error.Number()), error.Description()};
    } catch (const FloatWord::FloatWordError& error) {
        return {DllLoadError, QString::fromStdString(error.what())};
    } catch (const std::invalid_argument&) {
        // Must stand before std::exception, its base class, which would otherwise take this error
        // and report 51 instead of 13.
        return {TypeMismatch, QStringLiteral("Type mismatch")};
    } catch (const std::exception& error) {
        return {InternalError, QString::fromStdString(error.what())};
    } catch (...) {
        return {InternalError, QStringLiteral("Internal error")};
    }
}

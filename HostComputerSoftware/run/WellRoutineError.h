#pragma once

// The run-time errors of the well routines (values, well results, kinetic
// series), with the numbers and descriptions their error boxes show.

#include "core/RunTimeError.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <stdexcept>

class WellRoutineError : public std::runtime_error {
public:
    WellRoutineError(int number, const QString& description)
        : std::runtime_error(description.toStdString()), number_(number),
          description_(description) {}
    int number() const { return number_; }
    const QString& description() const { return description_; }

    static WellRoutineError InvalidProcedureCall() {
        return {5, QStringLiteral("Invalid procedure call or argument")};
    }
    static WellRoutineError SubscriptOutOfRange() {
        return {9, QStringLiteral("Subscript out of range")};
    }
    static WellRoutineError DivisionByZero() { return {11, QStringLiteral("Division by zero")}; }
    static WellRoutineError TypeMismatch() { return {13, QStringLiteral("Type mismatch")}; }

    // Basic's Sqr: a negative argument is an invalid procedure call.
    static double Sqr(double value) {
        if (value < 0.0)
            throw InvalidProcedureCall();
        return std::sqrt(value);
    }

    // The error of the exception being handled; call inside a catch block.
    static RunTimeError Current() {
        try {
            throw;
        } catch (const WellRoutineError& error) {
            return {error.number(), error.description()};
        } catch (...) {
            return RunTimeError::Current();
        }
    }

private:
    int number_;
    QString description_;
};

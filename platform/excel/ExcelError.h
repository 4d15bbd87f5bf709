#pragma once

#include <QString>
#include <stdexcept>

namespace excel {

// The one error the layer raises: Excel's run-time error number and its
// description, as a late-bound Excel call reports them ("Err.Number",
// "Err.Description"). Message boxes of the program show description().
class ExcelError : public std::runtime_error {
public:
    ExcelError(long number, const QString& description);

    long number() const { return m_number; }
    QString description() const { return m_description; }

private:
    long m_number;
    QString m_description;
};

// Excel's run-time error numbers the layer uses.
enum ErrorNumber : long {
    errSubscriptOutOfRange = 9,
    errCannotCreateObject = 429,
    errObjectRequired = 424,
    errServerUnavailable = 462,
    errApplicationDefined = 1004,
    errCallFailed = -2147023170, // the remote procedure call failed
};

} // namespace excel

#pragma once

// The translation service without an office, for the test binaries that link
// XlateFromSource: every block's English texts come straight from the source
// the translations workbook is made from (data/workbooks/Translations.workbook).
// Initialize() makes the service count as started.

#include <QString>

namespace xlatesource {

// The key reads as missing from every block until ClearOmissions().
void Omit(const QString& key);
void ClearOmissions();

} // namespace xlatesource

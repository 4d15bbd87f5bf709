#pragma once

// Translation service: every caption, tooltip and message text of the
// translated windows, the workbook-protection class and the link module comes
// from the translations workbook, block by block, key by key. The same
// start-up yields the product and company names that name the registry key
// and the data folders.

#include <QString>

#include <cstdint>

namespace modXlate {

// Line 1 of KeyChain.txt.
inline QString ProductName;
// Line 2 of KeyChain.txt.
inline QString LanguageName;
// The product's company name (sheet "Main", row "Name of company").
inline QString CompanyName;
// "Software\" + company + "\" + product; set by start-up once the log is open.
inline QString RegistryKeyPath;
// The office's name of the open translations workbook.
inline QString TranslationsWorkbookName;
inline std::int16_t ProductIndex = 0;
inline std::int16_t NumberOfProducts = 0;
inline std::int16_t LanguageIndex = 0;
// The sheet of the current text block.
inline QString CurrentBlock;

} // namespace modXlate

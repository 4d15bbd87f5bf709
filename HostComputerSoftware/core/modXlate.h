#pragma once

// Translation service: every caption, tooltip and message text of the
// translated windows, the workbook-protection class and the link module comes
// from the translations workbook, block by block, key by key. The same
// start-up yields the product and company names that name the registry key
// and the data folders.
//
// The translations workbook (Translations.xls in the program folder) holds
// the texts of several products and languages; KeyChain.txt beside it says
// which product this installation is and which language it speaks.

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

// The operations of the translation service. The program's service reads the
// translations workbook in the office; a test that has no office registers
// one of its own at run time (SetService).
class Service {
public:
    virtual ~Service() = default;
    virtual bool Initialize() = 0;
    virtual bool SelectBlock(const QString& block) = 0;
    virtual bool InitializeBlock() = 0;
    virtual bool GetText(const QString& key, QString& text) = 0;
    virtual bool EndBlock() = 0;
    virtual void Close() = 0;
};

// Makes `service` (not owned; it must outlive its use) answer every
// operation below in place of the office's; nullptr returns to the office.
void SetService(Service* service);

// Reads KeyChain.txt, opens the translations workbook (read-only, hidden) and
// finds the product, language and company. False, after one box saying what
// failed, when translation cannot start.
bool Initialize();

// Makes `block` (a window, class or module name) the current block. A block
// without a sheet, or a translations workbook that is gone, ends the program
// after one box: the program cannot run without its texts.
bool SelectBlock(const QString& block);

// Ends the program as a block selection does when the office has gone: one
// box ("Improper action: Excel has been closed."), then the end at once.
void ExcelHasBeenClosed();

// Starts a series of lookups in the current block; False after a box when
// the block cannot be activated.
bool InitializeBlock();

// The text of `key` in the current block, else in the sheet "Main". `text`
// is assigned also when nothing is found (the empty text); true when the
// text is not empty. Consecutive keys are searched from the previous hit on,
// so a block read in the order of its rows is read in one pass.
bool GetText(const QString& key, QString& text);
// The same, for callers that only want the text.
QString Text(const QString& key);

// Ends a series of lookups: the translations workbook is parked and hidden
// again and the workbook active before is reactivated.
bool EndBlock();

// At shutdown, before the office quits: marks the translations workbook
// saved and forgets it (without closing it), and resets the state.
void Close();

} // namespace modXlate

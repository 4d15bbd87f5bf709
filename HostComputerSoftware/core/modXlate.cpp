/*
 * Loads the texts of a language and product from an Excel workbook into memory and answers key
 * lookups from there. Initialize comes first: it settles the three indexes by which a text column
 * is computed. SelectBlock then names a sheet and loads it, InitializeBlock opens a series of
 * lookups, GetText answers them, and EndBlock hands the screen back to the workbook that was
 * active before. The loaded sheets, the last hit and that earlier workbook live in one State
 * shared by these functions. A registered Service takes over the operations that check for it, and
 * the Excel code behind them is then skipped.
 */
#include "core/modXlate.h"

#include "core/modExcel.h"
#include "core/modMain.h"
#include "excel/Application.h"
#include "runtime/ProgramFolder.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTextStream>

#include <optional>
#include <vector>

namespace modXlate {
namespace {

const QString InitializeTitle = QStringLiteral("Unable to begin translating text messages, labels, and captions.");
const QString MustExitTitle = QStringLiteral("This GUI must exit now.");
const QString InitializeBlockTitle = QStringLiteral("Failure in modXlate:InitializeBlock");
const QString KeyChainFile = QStringLiteral("KeyChain.txt");
const QString TranslationsFile = QStringLiteral("Translations.xls");
// Start-up fails without this sheet, because the three indexes come from it.
const QString FormattingSheet = QStringLiteral("Formatting");
// This sheet may be missing: the company name then stays empty, and a key not found in its block
// gets no text.
const QString MainSheet = QStringLiteral("Main");

// One text sheet as read from the workbook: column A and the cells to its
// right, row by row. The translations workbook is opened read-only, so a
// sheet is read once per session (one office call) and searched in memory,
// with the search rules the office's own Find would apply.
struct SheetTexts {
    // The three vectors have equal length and share one index, which is the sheet row minus 1. The
    // rows inside `rows` differ in length, so cellText checks the column before reading.
    std::vector<QString> keys;              // column A as shown, row 1 first
    std::vector<std::vector<QString>> rows; // columns B, C, ... as shown
    // Kept unformatted so that indexOf can tell a number from other content.
    std::vector<QVariant> columnB;          // column B as values (indexes)
};

struct State {
    QHash<QString, SheetTexts> sheets;
    // The row of column A where the last key of the current block was found.
    std::optional<int> lastHit;
    // Set by Initialize and InitializeBlock before the translations come to the front; reactivate
    // empties it again.
    excel::Workbook previousWorkbook;
};

// A null pointer means that the Excel code below does the work. The static inside the function is
// set up on first use, so a caller need not care about the start-up order of other globals.
Service*& registeredService() {
    static Service* service = nullptr;
    return service;
}

State& state() {
    static State s;
    return s;
}

// Doubles are written with up to 15 significant digits and no trailing zeros, so a cell holding
// 3.0 becomes "3" and can match a key typed that way. Empty cells become the empty text.
QString shown(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

// Reads a sheet's used cells into memory.
SheetTexts readSheet(const excel::Worksheet& sheet) {
    // The used range need not begin at A1, so its offset is added back to keep indexes equal to
    // sheet positions. A range starting at B3 with two rows gives 3 - 1 + 2 = 4 entries: the first
    // two stay empty, and all four keys are empty because column A lies outside the range.
    SheetTexts texts;
    const excel::Range used = sheet.UsedRange();
    const long firstRow = used.Row();
    const long firstColumn = used.Column();
    QVariant block = used.Value();
    QVariantList rows;
    // A used range of a single cell yields a plain value instead of a list of rows; it is wrapped
    // as one row with one cell so that the loop below handles both.
    if (block.typeId() == QMetaType::QVariantList)
        rows = block.toList();
    else
        rows = {QVariant(QVariantList{block})};
    const std::size_t rowCount = static_cast<std::size_t>(firstRow - 1 + rows.size());
    texts.keys.assign(rowCount, QString());
    texts.rows.assign(rowCount, {});
    texts.columnB.assign(rowCount, QVariant());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QVariantList cells = rows[r].toList();
        const std::size_t row = static_cast<std::size_t>(firstRow - 1 + r);
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const long column = firstColumn + static_cast<long>(c); // 1 = A
            if (column == 1) {
                texts.keys[row] = shown(cells[c]);
                continue;
            }
            auto& texts_ = texts.rows[row];
            // Column D is 4, so the row grows to 3 entries and the text goes to index 2; index 0
            // is column B.
            if (texts_.size() < static_cast<std::size_t>(column - 1))
                texts_.resize(static_cast<std::size_t>(column - 1));
            texts_[static_cast<std::size_t>(column - 2)] = shown(cells[c]);
            if (column == 2)
                texts.columnB[row] = cells[c];
        }
    }
    return texts;
}

// Reads the sheet on first request and stores it under the exact name given. When reading throws,
// nothing is stored and the next call tries again. The reference points into the hash, where
// inserting another sheet may move it, so do not use it after asking for a different sheet.
const SheetTexts& sheetTexts(const QString& name) {
    State& s = state();
    auto it = s.sheets.find(name);
    if (it == s.sheets.end())
        it = s.sheets.insert(name, readSheet(modExcel::TranslationsWorkbook.Sheets().Item(name)));
    return *it;
}

// The office's Find on column A: starts after the given row (after row 1 when
// none is given), wraps around, compares without regard to case; `whole`
// matches the whole cell, otherwise a part of it.
std::optional<int> findKey(const SheetTexts& sheet, const QString& what, bool whole,
                           std::optional<int> after = std::nullopt) {
    // An empty `what` is refused here because a partial search would find it in the first cell it
    // looked at.
    const int count = static_cast<int>(sheet.keys.size());
    if (count == 0 || what.isEmpty())
        return std::nullopt;
    const int start = after.value_or(0);
    // The starting row itself is examined last. With 5 rows and a previous hit at index 3 the
    // order is 4, 0, 1, 2, 3, so a key that occurs once is found again even directly after its own
    // hit. Without a previous hit the order is 1, 2, 3, 4, 0.
    for (int step = 1; step <= count; ++step) {
        const int row = (start + step) % count;
        const QString& cell = sheet.keys[static_cast<std::size_t>(row)];
        const bool hit = whole ? cell.compare(what, Qt::CaseInsensitive) == 0 : cell.contains(what, Qt::CaseInsensitive);
        if (hit)
            return row;
    }
    return std::nullopt;
}

// A column beyond the stored cells gives the empty text, which lets textOfRow move on to its next
// choice. The row is not checked: it must come from findKey on the same sheet.
QString cellText(const SheetTexts& sheet, int row, int columnsRightOfA) {
    const auto& texts = sheet.rows[static_cast<std::size_t>(row)];
    const std::size_t index = static_cast<std::size_t>(columnsRightOfA - 1);
    return columnsRightOfA >= 1 && index < texts.size() ? texts[index] : QString();
}

// The column rule: the language and product asked for, then product 0 of the
// language, then language 0 of the product, then column B.
QString textOfRow(const SheetTexts& sheet, int row) {
    // Columns are grouped by language, with one column per product in each group. With 3 products,
    // language 1 and product 2, the first choice is 1 + 3 + 2 = 6 columns right of A (G), then 4
    // (E), then 3 (D), then 1 (B).
    const int n = NumberOfProducts;
    QString text = cellText(sheet, row, 1 + n * LanguageIndex + ProductIndex);
    // When either index is 0, the two middle choices are merely the cell already tried and column
    // B, so they are skipped.
    if (text.isEmpty() && LanguageIndex != 0 && ProductIndex != 0) {
        text = cellText(sheet, row, 1 + n * LanguageIndex);
        if (text.isEmpty())
            text = cellText(sheet, row, 1 + ProductIndex);
    }
    if (text.isEmpty() && (LanguageIndex != 0 || ProductIndex != 0))
        text = cellText(sheet, row, 1);
    return text;
}

// An index from sheet "Formatting": the number right of the found label;
// -1 when the label is missing or its number is not a number.
std::int16_t indexOf(const SheetTexts& formatting, const QString& label) {
    // The label may be just a part of the cell, and the first match from row 2 on wins. A product
    // or language name must therefore not occur inside an earlier label of the sheet.
    const auto row = findKey(formatting, label, false);
    if (!row)
        return -1;
    const QVariant value = formatting.columnB[static_cast<std::size_t>(*row)];
    bool ok = false;
    const double number = value.toDouble(&ok);
    // The upper bound keeps the conversion to 16 bits in range; a fraction is cut off. Zero is a
    // valid index, which is why failure is reported as -1.
    if (!ok || number < 0 || number > 32767)
        return -1;
    return static_cast<std::int16_t>(number);
}

// Empties the caller's handle, so a remembered workbook is brought back only once. If Activate
// throws, the handle is still set, and a caller that must not keep it has to clear it in its own
// handler.
void reactivate(excel::Workbook& workbook) {
    if (!workbook.IsNothing() && workbook.IsOpen())
        workbook.Activate();
    workbook = excel::Workbook();
}

// Returns false in every case, so that a failing step of Initialize can show its box and leave in
// one statement.
bool failInitialize(const QString& prompt) {
    ui::MsgBox(prompt, ui::vbOKOnly, InitializeTitle);
    return false;
}

// Closes the translations workbook again after a failed start.
void closeTranslations() {
    try {
        modExcel::CloseSavePermission = 1;
        if (modExcel::ExcelApp) {
            const excel::Workbook active = modExcel::ExcelApp->ActiveWorkbook();
            if (!active.IsNothing())
                active.Close(false);
        }
    } catch (const excel::ExcelError&) {
    }
    modExcel::TranslationsWorkbook = excel::Workbook();
    state().sheets.clear();
    // A separate try block, so that an error while closing does not keep the earlier workbook from
    // coming back.
    try {
        reactivate(state().previousWorkbook);
    } catch (const excel::ExcelError&) {
        state().previousWorkbook = excel::Workbook();
    }
}

// Callers still return false behind this call and do not continue with the block.
void mustExit(const QString& prompt) {
    ui::MsgBox(prompt, ui::vbOKOnly, MustExitTitle);
    modMain::EndAtOnce();
}

// Errors pass through to the caller, since SelectBlock ends the program on them while
// InitializeBlock merely reports failure.
void showTranslations() {
    const excel::Workbook& translations = modExcel::TranslationsWorkbook;
    translations.Windows(1).SetVisible(true);
    translations.Activate();
}

} // namespace

void SetService(Service* service) {
    registeredService() = service;
}

// The steps depend on each other: the names from the key chain find the indexes, and the product
// index finds the company. Failures in steps 1 to 3 end in false; those in steps 4 and 5 are
// tolerated and the result is still true.
bool Initialize() {
    if (Service* service = registeredService())
        return service->Initialize();
    State& s = state();
    // A repeated start must not answer from sheets read out of an earlier workbook.
    s.sheets.clear();
    s.lastHit.reset();

    // 1. Product and language from the key chain.
    const QString keyChainPath = QDir(basic::AppPath()).filePath(KeyChainFile);
    QFile keyChain(keyChainPath);
    if (!keyChain.open(QIODevice::ReadOnly | QIODevice::Text))
        return failInitialize(QStringLiteral("Cannot open the file: ") + QDir::toNativeSeparators(keyChainPath));
    QTextStream lines(&keyChain);
    ProductName = lines.readLine().trimmed();
    LanguageName = lines.readLine().trimmed();
    // Reading past the end of the file gives an empty line, so a file with only one line fails
    // here too.
    if (ProductName.isEmpty() || LanguageName.isEmpty())
        return failInitialize(QStringLiteral("KeyChain.txt has no product name data."));

    // 2. The translations workbook, read-only and hidden.
    const QString translationsPath = QDir(basic::AppPath()).filePath(TranslationsFile);
    try {
        if (!QFile::exists(translationsPath))
            throw excel::ExcelError(1004, QStringLiteral("'%1' could not be found.").arg(translationsPath));
        // Must come before the opening, because Excel makes a newly opened workbook the active
        // one.
        s.previousWorkbook = modExcel::ExcelApp ? modExcel::ExcelApp->ActiveWorkbook() : excel::Workbook();
        modExcel::TranslationsWorkbook = modExcel::OpenWorkbook(translationsPath, 3, QString(), false);
        TranslationsWorkbookName = modExcel::TranslationsWorkbook.Name();
    } catch (const excel::ExcelError& error) {
        return failInitialize(QStringLiteral("Cannot open the workbook of translations: Translations.xls.\r\n") +
                              error.description());
    }

    // 3. The three indexes.
    try {
        modExcel::TranslationsWorkbook.Sheets().Item(FormattingSheet).Activate();
    } catch (const excel::ExcelError&) {
        closeTranslations();
        return failInitialize(QStringLiteral("Translations.xls has no worksheet describing its formatting."));
    }
    try {
        const SheetTexts& formatting = sheetTexts(FormattingSheet);
        ProductIndex = indexOf(formatting, ProductName);
        NumberOfProducts = indexOf(formatting, QStringLiteral("Number of products"));
        LanguageIndex = indexOf(formatting, LanguageName);
    } catch (const excel::ExcelError&) {
        // If reading the sheet fails midway, indexes from an earlier run could still look valid;
        // setting all three to -1 sends this case through the check below.
        ProductIndex = NumberOfProducts = LanguageIndex = -1;
    }
    if (ProductIndex < 0 || NumberOfProducts < 0 || LanguageIndex < 0) {
        closeTranslations();
        return failInitialize(QStringLiteral("Translations.xls is missing information about product and language."));
    }

    // 4. The company of the product; a missing row leaves it empty.
    CompanyName.clear();
    try {
        modExcel::TranslationsWorkbook.Sheets().Item(MainSheet).Activate();
        // The company row has one column per product and no language groups: product 2 reads 3
        // columns right of A, which is D. The fallbacks of textOfRow do not apply here.
        const SheetTexts& main = sheetTexts(MainSheet);
        if (const auto row = findKey(main, QStringLiteral("Name of company"), false))
            CompanyName = cellText(main, *row, ProductIndex + 1);
    } catch (const excel::ExcelError&) {
    }

    // 5. Back to where the operator was; the translations stay out of sight.
    try {
        reactivate(s.previousWorkbook);
        modExcel::TranslationsWorkbook.Windows(1).SetVisible(false);
    } catch (const excel::ExcelError&) {
    }
    return true;
}

bool SelectBlock(const QString& block) {
    if (Service* service = registeredService())
        return service->SelectBlock(block);
    if (!modExcel::ExcelApp || !modExcel::ExcelApp->IsRunning()) {
        ExcelHasBeenClosed();
        return false;
    }
    // Held locally and not in the shared state, so that selecting a block does not overwrite the
    // workbook EndBlock is to bring back.
    excel::Workbook remembered;
    try {
        remembered = modExcel::ExcelApp->ActiveWorkbook();
        if (modExcel::TranslationsWorkbook.IsNothing() || !modExcel::TranslationsWorkbook.IsOpen())
            throw excel::ExcelError(9, QStringLiteral("Subscript out of range"));
        showTranslations();
    } catch (const excel::ExcelError&) {
        mustExit(QStringLiteral("Cannot activate the workbook of translations: ") + TranslationsWorkbookName);
        return false;
    }
    try {
        modExcel::TranslationsWorkbook.Sheets().Item(block).Activate();
        // The result is dropped on purpose: the call loads the sheet now, so that an unreadable
        // block shows up here and later lookups run from memory.
        sheetTexts(block);
    } catch (const excel::ExcelError&) {
        mustExit(QStringLiteral("Within the workbook of translations, cannot activate worksheet: ") + block);
        return false;
    }
    // Set only after the sheet has been activated and read; on failure the former block stays
    // current. The last hit is not reset here but in InitializeBlock, which should follow before
    // keys are looked up in the new block.
    CurrentBlock = block;
    try {
        reactivate(remembered);
        modExcel::TranslationsWorkbook.Windows(1).SetVisible(false);
    } catch (const excel::ExcelError&) {
    }
    return true;
}

// Does not ask for a registered service: the box and the exit happen with one as well.
void ExcelHasBeenClosed() {
    mustExit(QStringLiteral("Improper action: Excel has been closed."));
}

bool InitializeBlock() {
    if (Service* service = registeredService())
        return service->InitializeBlock();
    State& s = state();
    try {
        // Calls do not nest: a second one before EndBlock replaces the workbook remembered here.
        s.previousWorkbook = modExcel::ExcelApp ? modExcel::ExcelApp->ActiveWorkbook() : excel::Workbook();
        if (modExcel::TranslationsWorkbook.IsNothing() || !modExcel::TranslationsWorkbook.IsOpen())
            throw excel::ExcelError(9, QStringLiteral("Subscript out of range"));
        showTranslations();
    } catch (const excel::ExcelError&) {
        ui::MsgBox(QStringLiteral("Cannot activate the workbook of translations."), ui::vbOKOnly, InitializeBlockTitle);
        return false;
    }
    try {
        modExcel::TranslationsWorkbook.Sheets().Item(CurrentBlock).Activate();
        sheetTexts(CurrentBlock);
    } catch (const excel::ExcelError&) {
        ui::MsgBox(QStringLiteral("Cannot re-activate the worksheet: ") + CurrentBlock, ui::vbOKOnly,
                   InitializeBlockTitle);
        return false;
    }
    // The last hit is a row of whichever sheet was searched before; without this reset the new
    // series would start in the middle of the sheet.
    s.lastHit.reset();
    return true;
}

// Works on the sheets in memory and turns an Excel error into an empty text and false, without a
// box. An empty key finds nothing.
bool GetText(const QString& key, QString& text) {
    if (Service* service = registeredService())
        return service->GetText(key, text);
    State& s = state();
    text.clear();
    try {
        const SheetTexts& block = sheetTexts(CurrentBlock);
        // Searching on from the last hit also decides between duplicates: if a key stands at
        // indexes 2 and 5, the first lookup gives 2, the next gives 5, and a third wraps round to
        // 2. The order of the calls therefore matters.
        if (const auto row = findKey(block, key, true, s.lastHit)) {
            s.lastHit = *row;
            text = textOfRow(block, *row);
        }
        // Also reached when the key was found but its row has no usable text. This search starts
        // from the top and leaves the last hit alone, so the position in the block is kept.
        if (text.isEmpty()) {
            const SheetTexts& main = sheetTexts(MainSheet);
            if (const auto row = findKey(main, key, true))
                text = textOfRow(main, *row);
        }
    } catch (const excel::ExcelError&) {
    }
    return !text.isEmpty();
}

// A missing key and a key with an empty text look the same to the caller.
QString Text(const QString& key) {
    QString text;
    GetText(key, text);
    return text;
}

bool EndBlock() {
    if (Service* service = registeredService())
        return service->EndBlock();
    // Errors while parking or hiding the window are ignored; only a failed return to the earlier
    // workbook makes the result false. Having no earlier workbook, or one closed in the meantime,
    // counts as success.
    try {
        if (!modExcel::TranslationsWorkbook.IsNothing() && modExcel::TranslationsWorkbook.IsOpen()) {
            modExcel::ParkWorkbookWindow(modExcel::TranslationsWorkbook);
            modExcel::TranslationsWorkbook.Windows(1).SetVisible(false);
        }
    } catch (const excel::ExcelError&) {
    }
    try {
        reactivate(state().previousWorkbook);
    } catch (const excel::ExcelError&) {
        state().previousWorkbook = excel::Workbook();
        return false;
    }
    return true;
}

// The product, language and company names and the registry path keep their values, and a
// registered service stays registered.
void Close() {
    if (Service* service = registeredService()) {
        service->Close();
        return;
    }
    State& s = state();
    try {
        // Excel asks about unsaved changes when it quits unless the workbook is marked as saved.
        if (!modExcel::TranslationsWorkbook.IsNothing() && modExcel::TranslationsWorkbook.IsOpen())
            modExcel::TranslationsWorkbook.SetSaved(true);
    } catch (const excel::ExcelError&) {
    }
    modExcel::TranslationsWorkbook = excel::Workbook();
    TranslationsWorkbookName.clear();
    CurrentBlock.clear();
    ProductIndex = NumberOfProducts = LanguageIndex = 0;
    s.lastHit.reset();
    s.previousWorkbook = excel::Workbook();
    s.sheets.clear();
}

} // namespace modXlate

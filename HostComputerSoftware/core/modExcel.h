#pragma once

// The program's one gateway to the spreadsheet office for everything that is
// not plain range arithmetic: the office and the workbooks the program
// shares, the named variables of workbooks, workbook macros named by a
// workbook name, opening workbooks, the busy status bar, where the well data
// of the current protocol begin and in which order the 96 wells lie on the
// sheet, and the placement of the office's windows beside the measurement
// window.
//
// Every named-variable operation acts on the office's active workbook: a
// caller that works on another workbook activates it first. Such a workbook
// holds a cell named "Temp", in which a name's definition is evaluated.
//
// The named-variable operations and RunNamedHook report their failures
// themselves (a box titled "Excel error: " + the office's description) and
// never raise. The other operations report nothing: an office failure reaches
// the caller as excel::ExcelError, and a call while ExcelApp is nothing
// raises error 91.

#include "excel/Application.h"
#include "excel/Workbook.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>

namespace modExcel {

// ---------------------------------------------------------------- state

// The one office of the session; nothing (null) before start-up has started
// it and after shutdown. The main window owns it.
inline excel::Application* ExcelApp = nullptr;

// The protocol workbook or template opened next, and its file-name part.
inline QString WorkbookPath;
inline QString WorkbookName;
// True after a complete load of the protocol workbook by the options editor.
inline bool WorkbookFormatOK = false;

// The well layout on the sheet: sheet rows and columns from one well to the
// next of the same plate row, and from the first well of a plate row to the
// first well of the next. Set by SetTraversalOrder.
inline std::int16_t WellRowStepRow = 0;
inline std::int16_t WellRowStepColumn = 0;
inline std::int16_t WellColumnStepRow = 0;
inline std::int16_t WellColumnStepColumn = 0;

// The workbooks the program shares; IsNothing() when not open.
inline excel::Workbook UtilitiesWorkbook;
inline excel::Workbook TranslationsWorkbook;
inline excel::Workbook ProtocolWorkbook;
inline excel::Workbook SubProtocolWorkbook;

// One-shot permission for workbook protection: 0 nothing, 1 the next close
// of a guarded workbook may pass, 2 the next Save As of the protocol workbook
// may pass. Workbook protection sets it back to 0 when it is used.
inline std::int16_t CloseSavePermission = 0;
inline constexpr std::int16_t PermitNothing = 0;
inline constexpr std::int16_t PermitNextClose = 1;
inline constexpr std::int16_t PermitNextSaveAs = 2;

// The office's DisplayStatusBar as BeginBusy found it.
inline bool SavedDisplayStatusBar = false;

// --------------------------------------------------- named variables and more

// The text without its first part in square brackets: an external address
// ("[Book.xls]Sheet1!$B$3") becomes the plain sheet-and-cell address. A "["
// without a later "]" drops everything from the "[" on.
QString StripBracketedPart(const QString& text);

// Marks the office busy while the program writes into it: the status bar
// shows "BUSY serving the luminometer" and the operator cannot work in the
// office. EndBusy gives both back. The pair is not counted: each BeginBusy
// remembers the status-bar display setting anew.
void BeginBusy();
void EndBusy();

// Runs the workbook macro whose name the active workbook's name `name`
// holds, in a cell or as a quoted constant. A missing name and a failing
// macro do nothing. The macro works on the active workbook: Application.Run
// makes it the macro's ThisComponent, for a macro of the program's library
// as for one of the workbook's own.
void RunNamedHook(const QString& name);

// (Re)defines the active workbook's name as "=" + expression. A text
// constant comes with its own double quotes. When the office refuses the new
// definition, the name keeps its old one and a box says so.
void DefineNamedExpression(const QString& name, const QString& expression);

// Writes into the cell that the name refers to (the name keeps its
// definition), or, when the name refers to no cell or does not exist,
// defines it as the expression "=" + the value's text. A value keeps its
// type either way: in the cell as written, and in the expression a Boolean
// as TRUE or FALSE, a date as DATE(...)+TIME(...), an error value as its
// text ("#N/A"). A text that is no expression ("Plate 4" without quotes) is
// refused as the office refuses it, with DefineNamedExpression's box.
void WriteNamedVariable(const QString& name, const QString& value);
void WriteNamedValue(const QString& name, const QVariant& value);

// The value of the name, evaluated in the cell "Temp": a referenced cell's
// value (0 for an empty cell) or the expression's value (a text without its
// quotes). A missing name shows a box and gives the 16-bit integer 0.
QVariant ReadNamedVariable(const QString& name);

// The same reader and writer on a given workbook, whichever is active: a
// tool that keeps its own workbook open beside the operator's reads and
// writes it by its handle. The workbook needs its own "Temp" cell; the
// failure boxes are those above.
QVariant ReadNamedVariable(const excel::Workbook& workbook, const QString& name);
void WriteNamedValue(const excel::Workbook& workbook, const QString& name, const QVariant& value);

// A value's text as Basic's Format without a pattern gives it ("True",
// "2.5", "Error 2042"; empty for an empty value).
QString DefaultText(const QVariant& value);

// Whether a value read from a name counts as 0 where a protocol's shape is
// decided: empty, a number 0, or a text reading as 0. Any other text and an
// error value are no 0.
bool ReadsAsZero(const QVariant& value);

// True when the active workbook has the name; shows nothing.
bool NamedVariableExists(const QString& name);

// The measurement groups of FirstDataAddress.
enum MeasurementGroup : std::int16_t {
    ChooseFromProtocol = 0,
    PreInjectionGroup = 1,
    PostInjection1Group = 2,
    PostInjection2Group = 3,
};
// The address where the next data of the group begin, from the options
// editor's pointer labels; group 0 chooses the protocol's first measurement
// by the workbook's protocol shape. Any other group gives an empty text.
// Lets the GUI process its pending events once before it returns.
QString FirstDataAddress(std::int16_t group);

// Sets the four well steps from the options editor's data-storage
// orientation: "D" an 8 x 12 block, "H" one sheet row of 96 cells; any other
// text leaves them as they are.
void SetTraversalOrder();

// What FirstDataAddress and SetTraversalOrder read of the options editor
// (created hidden when it is not loaded): the caption of a group's next-data
// pointer label (groups 1-3) and the data-storage orientation. The options
// editor's floor fills these in at start-up; an empty call point reads as an
// empty text.
struct OptionsEditorTexts {
    std::function<QString(std::int16_t group)> NextDataPointer;
    std::function<QString()> DataStorageOrientation;
};
inline OptionsEditorTexts OptionsEditor;

// Opens a workbook: mode 1 plainly, mode 2 with the password, mode 3
// read-only (the translations workbook). Its window is set to normal and,
// with `place`, laid out below the measurement window. The workbook becomes
// the active one. Another mode opens nothing and raises error 91. The path
// may use "\" as well as "/".
enum OpenMode : std::int16_t { OpenPlain = 1, OpenWithPassword = 2, OpenReadOnly = 3 };
excel::Workbook OpenWorkbook(const QString& path, std::int16_t mode, const QString& password,
                             bool place);

// ----------------------------------------------------------- window placement
//
// The office from version 15 on gives every workbook a window of its own;
// earlier versions have one application window holding the workbooks. The
// operations act on the application window before 15 and on workbook windows
// from 15 on. Workbook geometry is worked out in screen pixels and handed to
// the office in points. A hidden or minimized workbook window is left where
// it is.

// Sets the office's window state (excel::xlNormal, excel::xlMinimized, or a
// state read earlier). From version 15 on, with no active workbook, nothing
// happens.
void SetExcelWindowState(std::int16_t state);
// The application window's size and position, in points. From version 15 on
// SetExcelPosition ignores its arguments and lays every open workbook out
// below the measurement window, then parks the utilities workbook.
void SetExcelWindowSize(double width, double height);
void SetExcelPosition(double left, double top);

// The workbook's first window: its state (any version), and from version 15
// on its position and size in pixels, only while it is visible and normal.
void SetWorkbookWindowState(const excel::Workbook& workbook, std::int16_t state);
void SetWorkbookWindowPosition(const excel::Workbook& workbook, double left, double top);
void SetWorkbookWindowSize(const excel::Workbook& workbook, double width, double height);

// Lays the workbook's window out below the measurement window (before
// version 15: restores the application window, nothing else).
void PlaceBesideMeasurementWindow(const excel::Workbook& workbook);
// Shrinks the workbook's window and moves it to the screen's bottom-right
// corner, out of sight (version 15 on only).
void ParkWorkbookWindow(const excel::Workbook& workbook);
// Parks the translations workbook's hidden window, showing it for the moment
// of parking; the active workbook stays the active one.
void ParkTranslationsWindow();

// What placement needs to know of the measurement window: the bottom edge of
// its screen rectangle and the size of the screen it is on, in pixels.
struct MeasurementWindowPlace {
    double bottom = 0;
    double screenWidth = 0;
    double screenHeight = 0;
};
// The measurement window's place as it is now (creating the window, hidden,
// when it is not loaded).
MeasurementWindowPlace CurrentMeasurementWindowPlace();
using MeasurementWindowPlaceSource = std::function<MeasurementWindowPlace()>;
// The measurement window's own place, filled in at start-up; empty, the
// place is all zeros.
inline MeasurementWindowPlaceSource MeasurementWindowOwnPlace;
// Where placement learns the place from; an empty source restores the
// measurement window itself. For tests, which choose screen and window.
void SetMeasurementWindowPlaceSource(MeasurementWindowPlaceSource source);

// A workbook window's geometry in screen pixels.
struct PixelRectangle {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};
// The layout below the measurement window: the screen's width from 5 pixels
// from the left, 5 pixels below the measurement window, 20 pixels left free
// at the bottom; never under half the screen tall nor under 200 pixels wide,
// and at the top of the screen when the measurement window reaches below the
// screen's middle.
PixelRectangle BesideMeasurementWindow(const MeasurementWindowPlace& place);

// The office's version text ("16.0"), and whether it gives every workbook a
// window of its own: the text compared as text with "15", so "14.0" is
// before 15 and "9.0" is not.
QString ExcelVersion();
bool OneWindowPerWorkbook(const QString& versionText);
// Makes ExcelVersion report the given text instead of the office's (empty:
// the office's again). The office on this platform always reports "16.0";
// this lets the earlier versions' branch be exercised.
void SetExcelVersionOverride(const QString& versionText);

} // namespace modExcel

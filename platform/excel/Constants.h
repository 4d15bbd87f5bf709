#pragma once

// Excel's numbers, under Excel's names, for the members that take them.
namespace excel {

// Fills and colour indexes.
constexpr int xlNone = -4142;
constexpr int xlColorIndexNone = -4142;
constexpr int xlAutomatic = -4105;
constexpr int xlSolid = 1;
constexpr int xlGray75 = -4126;
constexpr int xlGray50 = -4125;
constexpr int xlGray25 = -4124;
constexpr int xlGray16 = 17;
constexpr int xlGray8 = 18;
constexpr int xlChecker = 9;

// Window states.
constexpr int xlNormal = -4143;
constexpr int xlMinimized = -4140;
constexpr int xlMaximized = -4137;

// Paste types.
constexpr int xlPasteAll = -4104;
constexpr int xlPasteFormats = -4122;
constexpr int xlPasteValues = -4163;

// Find.
constexpr int xlWhole = 1;
constexpr int xlPart = 2;

// End directions, Insert shifts.
constexpr int xlDown = -4121;
constexpr int xlUp = -4162;
constexpr int xlToLeft = -4159;
constexpr int xlToRight = -4161;
constexpr int xlShiftDown = -4121;
constexpr int xlShiftToRight = -4161;

// File formats of SaveAs.
constexpr int xlWorkbookNormal = -4143;
constexpr int xlExcel8 = 56;
constexpr int xlTemplate = 17;
constexpr int xlOpenXMLWorkbook = 51;
constexpr int xlOpenDocumentSpreadsheet = 60;

// Worksheet visibility.
constexpr int xlSheetVisible = -1;
constexpr int xlSheetHidden = 0;
constexpr int xlSheetVeryHidden = 2;

// Chart axes.
constexpr int xlCategory = 1;
constexpr int xlValue = 2;

// Application.International items.
constexpr int xlDecimalSeparator = 3;
constexpr int xlThousandsSeparator = 4;
constexpr int xlListSeparator = 5;

// Error values held by cells (CVErr).
constexpr int xlErrDiv0 = 2007;
constexpr int xlErrNA = 2042;
constexpr int xlErrName = 2029;
constexpr int xlErrNull = 2000;
constexpr int xlErrNum = 2036;
constexpr int xlErrRef = 2023;
constexpr int xlErrValue = 2015;

} // namespace excel

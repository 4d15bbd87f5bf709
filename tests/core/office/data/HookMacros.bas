' Macros that the hooks of the core's tests name. They live in the program's
' own library of the tests' office, where the program's hooks find the
' macros that .xls workbooks cannot keep.
Global EndOfRunCount As Integer
Global EndOfMicroplateCount As Integer

Sub MarkEndOfRun()
    EndOfRunCount = EndOfRunCount + 1
End Sub

Sub MarkEndOfMicroplate()
    EndOfMicroplateCount = EndOfMicroplateCount + 1
End Sub

Function HookCounts()
    HookCounts = EndOfRunCount * 100 + EndOfMicroplateCount
End Function

Sub ResetHookCounts()
    EndOfRunCount = 0
    EndOfMicroplateCount = 0
End Sub

Sub Failing()
    Dim a(1) As Integer
    a(5) = 1
End Sub

' A hook that works on the workbook of the plate, as workbooks' own hooks
' do: the count of wells in B1 of the first sheet, into B2 plus one.
Sub NoteNextPlate()
    Dim sheet As Object
    sheet = ThisComponent.Sheets.getByIndex(0)
    sheet.getCellRangeByName("B2").Value = sheet.getCellRangeByName("B1").Value + 1
End Sub

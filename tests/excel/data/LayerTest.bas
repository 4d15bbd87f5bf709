' Macros of the program's own library, for the layer's tests.
Function Twice(x)
    Twice = x * 2
End Function

Function Source()
    Source = "program library"
End Function

' Works on the workbook it is run for, as a hook at the end of a plate does:
' reads A1 of the first sheet, writes twice that into B1 and gives back what
' it read.
Function DoubleIntoB1()
    Dim sheet As Object
    sheet = ThisComponent.Sheets.getByIndex(0)
    DoubleIntoB1 = sheet.getCellRangeByName("A1").Value
    sheet.getCellRangeByName("B1").Value = DoubleIntoB1 * 2
End Function

' Stops with a run-time error (subscript out of range).
Sub FailsInside()
    Dim a(1) As Integer
    a(5) = 1
End Sub

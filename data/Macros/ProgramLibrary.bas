' The program's own Basic library: macros that workbooks saved as .xls or
' .xlt cannot keep themselves. Application.Run finds them after the active
' workbook's and the other open workbooks' macros.

' The folder-independent version of this library, for a quick check that the
' office loaded it.
Function ProgramLibraryVersion()
    ProgramLibraryVersion = 1
End Function

' The read-head test workbook's macro (ReadHeadTests/ReadHeadTest.xlt): the
' test runs it by name after the high-voltage scan, with the test workbook
' active.

' Assigns the final high voltage: the lowest sampled voltage whose count rate
' reaches PlateauFraction of the largest rate of the scan, and that rate.
' Without a sample nothing is set.
Sub AssignDesiredFinalHighVoltage()
    Dim names As Object, samples As Variant, fraction As Double
    Dim i As Long, largest As Double, chosen As Long
    names = ThisComponent.NamedRanges
    samples = names.getByName("ScanOfHighVoltageRange").getReferredCells().getDataArray()
    fraction = names.getByName("PlateauFraction").getReferredCells().getCellByPosition(0, 0).getValue()
    largest = -1
    For i = LBound(samples) To UBound(samples)
        If IsSample(samples(i)) Then
            If samples(i)(1) > largest Then largest = samples(i)(1)
        End If
    Next i
    If largest < 0 Then Exit Sub
    chosen = -1
    For i = LBound(samples) To UBound(samples)
        If IsSample(samples(i)) Then
            If samples(i)(1) >= fraction * largest Then
                If chosen < 0 Then
                    chosen = i
                ElseIf samples(i)(0) < samples(chosen)(0) Then
                    chosen = i
                End If
            End If
        End If
    Next i
    If chosen < 0 Then Exit Sub
    names.getByName("DesiredFinalHighVoltage").getReferredCells().getCellByPosition(0, 0).setValue(samples(chosen)(0))
    names.getByName("CountsAtDesiredFinalHighVoltage").getReferredCells().getCellByPosition(0, 0).setValue(samples(chosen)(1))
End Sub

' A row of the scan with a voltage and a rate (an empty cell reads as "").
Function IsSample(row As Variant) As Boolean
    IsSample = False
    If VarType(row(0)) = 5 And VarType(row(1)) = 5 Then IsSample = True
End Function

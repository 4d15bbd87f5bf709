' The read-head test workbook's macro (ReadHeadTests/ReadHeadTest.xlt): the
' test runs it by name after the high-voltage scan, with the test workbook
' active.

' A sample whose rate lies more than this factor above both its neighbours in
' the scan (above its one neighbour at either end) is taken for a spike.
Const SpikeFactor = 1.1

' Assigns the final high voltage: the lowest sampled voltage whose count rate
' reaches PlateauFraction of the largest rate of the scan, and that rate.
' A spiked sample counts for neither: a single 100 ms reading that a spike
' raised can lift one sample's rate far above the curve, and that sample
' would otherwise be both the plateau's largest rate and the only one to
' reach its fraction. Such a sample (SpikeFactor above) is neither chosen nor
' taken as the largest rate. Without a sample nothing is set.
Sub AssignDesiredFinalHighVoltage()
    Dim names As Object, samples As Variant, fraction As Double
    Dim i As Long, k As Long, n As Long, largest As Double, chosen As Long
    Dim rows() As Long, kept() As Boolean
    names = ThisComponent.NamedRanges
    samples = names.getByName("ScanOfHighVoltageRange").getReferredCells().getDataArray()
    fraction = names.getByName("PlateauFraction").getReferredCells().getCellByPosition(0, 0).getValue()
    ' The scan's samples in their order.
    ReDim rows(UBound(samples) - LBound(samples))
    n = 0
    For i = LBound(samples) To UBound(samples)
        If IsSample(samples(i)) Then
            rows(n) = i
            n = n + 1
        End If
    Next i
    If n = 0 Then Exit Sub
    ReDim kept(n - 1)
    For k = 0 To n - 1
        kept(k) = Not IsSpike(samples, rows, n, k)
    Next k
    largest = -1
    For k = 0 To n - 1
        If kept(k) Then
            If samples(rows(k))(1) > largest Then largest = samples(rows(k))(1)
        End If
    Next k
    If largest < 0 Then Exit Sub
    chosen = -1
    For k = 0 To n - 1
        If kept(k) Then
            i = rows(k)
            If samples(i)(1) >= fraction * largest Then
                If chosen < 0 Then
                    chosen = i
                ElseIf samples(i)(0) < samples(chosen)(0) Then
                    chosen = i
                End If
            End If
        End If
    Next k
    If chosen < 0 Then Exit Sub
    names.getByName("DesiredFinalHighVoltage").getReferredCells().getCellByPosition(0, 0).setValue(samples(chosen)(0))
    names.getByName("CountsAtDesiredFinalHighVoltage").getReferredCells().getCellByPosition(0, 0).setValue(samples(chosen)(1))
End Sub

' Whether the k-th of the n samples (rows gives each one's row) lies more than
' SpikeFactor above each neighbour it has; a scan of one sample has none.
Function IsSpike(samples As Variant, rows As Variant, n As Long, k As Long) As Boolean
    Dim rate As Double, hasNeighbour As Boolean
    IsSpike = False
    rate = samples(rows(k))(1)
    If k > 0 Then
        If rate <= SpikeFactor * samples(rows(k - 1))(1) Then Exit Function
        hasNeighbour = True
    End If
    If k < n - 1 Then
        If rate <= SpikeFactor * samples(rows(k + 1))(1) Then Exit Function
        hasNeighbour = True
    End If
    IsSpike = hasNeighbour
End Function

' A row of the scan with a voltage and a rate (an empty cell reads as "").
Function IsSample(row As Variant) As Boolean
    IsSample = False
    If VarType(row(0)) = 5 And VarType(row(1)) = 5 Then IsSample = True
End Function

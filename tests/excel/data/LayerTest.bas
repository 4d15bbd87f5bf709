' Macros of the program's own library, for the layer's tests.
Function Twice(x)
    Twice = x * 2
End Function

Function Source()
    Source = "program library"
End Function

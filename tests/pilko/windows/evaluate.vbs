' clsTov as a script creates it: late-bound by ProgID, errors through Err.
Option Explicit
Dim tov, failures
failures = 0

Sub Check(ok, what)
  If Not ok Then
    WScript.Echo "evaluate.vbs: " & what
    failures = failures + 1
  End If
End Sub

Set tov = CreateObject("LTov.clsTov")
Check tov.EvaluateExpr("1+2*3") = 7, "1+2*3 gave " & tov.EvaluateExpr("1+2*3")
Check TypeName(tov.EvaluateExpr("2^3^2")) = "Double", "EvaluateExpr does not return a Double"
Check tov.EvaluateExpr("2^3^2") = 64, "2^3^2 gave " & tov.EvaluateExpr("2^3^2")

' The descriptions of a missing and of an extra ")" (evaluate.txt, handed
' over by cscript.sh as a UTF-16 file).
Dim fso, file, missing_paren, extra_paren
Set fso = CreateObject("Scripting.FileSystemObject")
Set file = fso.OpenTextFile(WScript.Arguments(0), 1, False, -1)
missing_paren = file.ReadLine
extra_paren = file.ReadLine
file.Close
On Error Resume Next
tov.EvaluateExpr "(1+2"
Check Err.Number = &H800403EA, "(1+2 raised number " & Err.Number
Check Err.Source = "Pilko", "(1+2 raised source " & Err.Source
Check Err.Description = missing_paren, "(1+2 raised description " & Err.Description
Err.Clear
tov.EvaluateExpr "1+2)"
Check Err.Number = &H800403E9, "1+2) raised number " & Err.Number
Check Err.Source = "Pilko", "1+2) raised source " & Err.Source
Check Err.Description = extra_paren, "1+2) raised description " & Err.Description
Err.Clear
On Error GoTo 0

' Drawing operations without a drawing return the empty text.
Check tov.GetCADText() = "", "GetCADText without a drawing"
Check tov.FunAdd() = "", "FunAdd without a drawing"
Dim text
text = "5"
tov.ModifyCADText text
Check text = "5", "ModifyCADText changed its argument"

' The last line tells cscript.sh the outcome.
If failures > 0 Then
  WScript.Echo "evaluate.vbs: " & failures & " failed"
  WScript.Quit 1
End If
WScript.Echo "evaluate.vbs: ok"

; An installer that verifies the data file shipped beside it with Tamvorn.dll,
; showing the check on its progress bar, and moves an update into place.
;
;   makensis -DTAMVORN_DLL=/absolute/path/to/Tamvorn.dll -DDATA_CRC=0xE3069283 tamvorn.nsi
;
; makensis takes a relative TAMVORN_DLL from this script's folder, and writes
; the installer here too, unless -DOUTFILE= names another path. Beside itself
; the installer reads data.bin and update.bin, and writes what it did to
; install.log, one line per step, for whoever ran it silently (TamvornExample.exe /S).
; -DLIBRARY= names where it loads the DLL from, $PLUGINSDIR\Tamvorn.dll, where
; it unpacks it, unless told otherwise.

Unicode true
Name "Tamvorn example"
!ifndef OUTFILE
  !define OUTFILE "TamvornExample.exe"
!endif
OutFile "${OUTFILE}"
!ifndef LIBRARY
  !define LIBRARY "$PLUGINSDIR\Tamvorn.dll"
!endif
RequestExecutionLevel user
ShowInstDetails show
Page instfiles

!include LogicLib.nsh
!include WinMessages.nsh
; tamvorn.nsh sits beside an installer's script; here it is the tree's own.
; makensis works in this script's folder, while ${__FILEDIR__} is spelled
; from the folder it was started in, so the path is taken from here.
!addincludedir "../../bindings/nsis"
!include tamvorn.nsh

Var Log
Var Percents
Var Cancelled

; The check's progress: takes the permille from the stack, shows it on the
; progress bar, which NSIS runs from 0 to 30000, and in the status line, and
; stops the check once it reaches $R3 permille, as it would when the user
; cancels (1001 never stops).
Function ShowProgress
  Pop $5
  IntOp $6 $5 / 10 ; permille to percent
  StrCpy $Percents "$Percents $6"
  IfSilent shown
  FindWindow $7 "#32770" "" $HWNDPARENT
  GetDlgItem $7 $7 1004
  IntOp $8 $5 * 30
  SendMessage $7 ${PBM_SETPOS} $8 0
  SetDetailsPrint textonly
  DetailPrint "Verifying $R1: $6%"
  SetDetailsPrint both
  shown:
  ${If} $5 >= $R3
    StrCpy $Cancelled 1
    Push 0 ; stop the check
  ${Else}
    Push 1 ; go on
  ${EndIf}
FunctionEnd

; Verifies file $R1 against CRC $R2, with progress. Sets $R4 to OK, FAILED,
; cancelled or "not loaded", $R5 to the library's reason, and $Percents to
; the percents reported.
Function VerifyFile
  StrCpy $Percents ""
  StrCpy $Cancelled 0
  !insertmacro TamvornCheckCRC "${LIBRARY}" $R1 $R2 ShowProgress
  StrCpy $R5 $1
  ; A stopped check returns 1: only the flag tells a cancel from a match.
  ${If} $0 == "error"
    StrCpy $R4 "not loaded"
  ${ElseIf} $Cancelled = 1
    StrCpy $R4 "cancelled"
  ${ElseIf} $0 = 1
    StrCpy $R4 "OK"
  ${Else}
    StrCpy $R4 "FAILED"
  ${EndIf}
FunctionEnd

; Verifies file $R1 against CRC $R2 with no progress; sets $R4 to OK, FAILED
; or "not loaded", and $R5 to the library's reason.
Function VerifyQuietly
  !insertmacro TamvornCheckCRCQuietly "${LIBRARY}" $R1 $R2
  StrCpy $R5 $1
  ${If} $0 == "error"
    StrCpy $R4 "not loaded"
  ${ElseIf} $0 = 1
    StrCpy $R4 "OK"
  ${Else}
    StrCpy $R4 "FAILED"
  ${EndIf}
FunctionEnd

; Moves $R1 to $R2, replacing a file there when $R3 is 1; $0 is 1 exactly
; when the move succeeded, 0 when it did not (the reason in $R5), and "error"
; when the DLL could not be loaded.
Function MoveFile
  !insertmacro TamvornRenameFile "${LIBRARY}" $R1 $R2 $R3
  StrCpy $R5 $1
FunctionEnd

Section "Verify and update"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\Tamvorn.dll" "${TAMVORN_DLL}"
  FileOpen $Log "$EXEDIR\install.log" w

  StrCpy $R1 "$EXEDIR\data.bin"
  StrCpy $R2 ${DATA_CRC}
  StrCpy $R3 1001
  Call VerifyFile
  FileWrite $Log "verify data.bin: $R4, reason $R5, progress$Percents$\r$\n"

  StrCpy $R3 400
  Call VerifyFile
  FileWrite $Log "verify data.bin, cancel at 40%: $R4, reason $R5, progress$Percents$\r$\n"

  Call VerifyQuietly
  FileWrite $Log "verify data.bin without progress: $R4, reason $R5$\r$\n"

  StrCpy $R1 "$EXEDIR\update.bin"
  StrCpy $R2 "$EXEDIR\data.bin"
  StrCpy $R3 0
  Call MoveFile
  FileWrite $Log "move update.bin to data.bin: $0, reason $R5$\r$\n"
  StrCpy $R3 1
  Call MoveFile
  FileWrite $Log "move update.bin to data.bin, overwrite: $0, reason $R5$\r$\n"

  FileClose $Log
SectionEnd

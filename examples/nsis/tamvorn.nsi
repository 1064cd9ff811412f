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

Var Log
Var Percents
Var Cancelled

; Shows percent $4 of the check of $R1 on the progress bar, which NSIS runs
; from 0 to 30000, and in the status line.
Function ShowPercent
  IfSilent done
  FindWindow $5 "#32770" "" $HWNDPARENT
  GetDlgItem $5 $5 1004
  IntOp $6 $4 * 300
  SendMessage $5 ${PBM_SETPOS} $6 0
  SetDetailsPrint textonly
  DetailPrint "Verifying $R1: $4%"
  SetDetailsPrint both
  done:
FunctionEnd

; Each call into the DLL ends with ?e, which pushes the reason the library
; left in the thread's error: 0 after a match or a finished move, 23
; (ERROR_CRC) for a CRC that differs, 1223 (ERROR_CANCELLED) after a stopped
; check, otherwise the Windows error that made the call fail. This takes it
; into $R5, and masks the result in $0 to its one defined byte, unless the
; call never reached the DLL: System::Call leaves "error" in $0 when the DLL
; cannot be loaded (missing, or built for the other bitness), and masking
; would turn that into a 0, a "no" that the library never said.
!macro TamvornResult
  Pop $R5
  ${If} $0 != "error"
    IntOp $0 $0 & 0xFF
  ${EndIf}
!macroend

; Verifies file $R1 against CRC $R2, with progress. The callback stops the
; check once it reaches $R3 permille, as it would when the user cancels (1001
; never stops). Sets $R4 to OK, FAILED, cancelled or "not loaded", $R5 to the
; library's reason, and $Percents to the percents reported.
Function VerifyFile
  StrCpy $Percents ""
  StrCpy $Cancelled 0
  ; The callback: its permille goes to $3, its result comes from the stack,
  ; and $R0 says "callback1" each time it fires.
  System::Get "(i .r3) isR0"
  Pop $9
  StrCpy $R0 ""
  ; No ?c on this call: the callback can fire, and NSIS 3.08's System plug-in
  ; crashes on return from a ?c call that took one. While a callback exists,
  ; the plug-in calls on a stack of its own, which drops the cdecl arguments.
  System::Call "${LIBRARY}::CheckCRC(m R1, i R2, k r9) i.r0 ?e"
  ${DoWhile} $R0 == "callback1"
    StrCpy $R0 ""
    IntOp $4 $3 / 10 ; permille to percent
    StrCpy $Percents "$Percents $4"
    Call ShowPercent
    ${If} $3 >= $R3
      StrCpy $Cancelled 1
      Push 0 ; stop the check
    ${Else}
      Push 1 ; go on
    ${EndIf}
    System::Call $9 ; back into CheckCRC, which reports again or returns
  ${Loop}
  System::Free $9
  !insertmacro TamvornResult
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
  ; A null callback cannot fire, so this cdecl call carries ?c.
  System::Call "${LIBRARY}::CheckCRC(m R1, i R2, i 0) i.r0 ?ce"
  !insertmacro TamvornResult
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
  ; No callback here, so the cdecl call carries ?c.
  System::Call "${LIBRARY}::RenameFile(m R1, m R2, i R3) i.r0 ?ce"
  !insertmacro TamvornResult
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

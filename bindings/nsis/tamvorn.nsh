; Tamvorn.dll from an NSIS script, through the System plug-in.
;
;   !include tamvorn.nsh
;   !insertmacro TamvornCheckCRC LIBRARY PATH CRC PROGRESS_FUNCTION
;   !insertmacro TamvornCheckCRCQuietly LIBRARY PATH CRC
;   !insertmacro TamvornRenameFile LIBRARY SOURCE DESTINATION OVERWRITE
;
; LIBRARY is the DLL's path, such as $PLUGINSDIR\Tamvorn.dll after
; File "/oname=$PLUGINSDIR\Tamvorn.dll" x86\Tamvorn.dll (an installer is a
; 32-bit program: it loads the x86 DLL). CRC is a number, 0xE3069283 or a
; variable holding one; OVERWRITE is 1 or 0.
;
; Each macro leaves in $0 the call's result: 1 (a match, a finished move), 0
; (no match, no move), or "error" when the DLL could not be loaded (missing,
; or built for the other bitness), which is no answer of the library's and
; must not be read as a 0. It leaves in $1 the reason the library gave in
; the thread's error: 0 after a match or a move, 23 (ERROR_CRC) for a CRC
; that differs, 1223 (ERROR_CANCELLED) after a stopped check, otherwise the
; Windows error that made the call fail. The macros use $0 to $4 and $9.
;
; PROGRESS_FUNCTION is the name of a function that the check calls after
; each chunk, with the permille done (0 to 1000) on the stack: it pops it,
; and pushes 1 to go on or 0 to stop. It may use any register but $4 and $9.
; A stopped check returns 1, so a caller that lets the user stop keeps its
; own flag to tell a cancel from a match.
;
; The exports are cdecl, which the plug-in calls with ?c. The check with
; progress has no ?c: NSIS 3.08's System plug-in crashes on return from a
; ?c call during which a callback fired. While a callback exists, the
; plug-in calls on a stack of its own, which drops the cdecl arguments.
; Every call ends with ?e, which pushes the thread's error for $1.

!ifndef TAMVORN_NSH
!define TAMVORN_NSH

!include LogicLib.nsh

; Takes the reason into $1, and masks the result in $0 to its one defined
; byte, unless the call never reached the DLL.
!macro _TamvornResult
  Pop $1
  ${If} $0 != "error"
    IntOp $0 $0 & 0xFF
  ${EndIf}
!macroend

; The arguments go through the stack, so that any of them may name a
; register that the macro uses.
!macro TamvornCheckCRC _LIB _PATH _CRC _PROGRESS
  Push "${_CRC}"
  Push "${_PATH}"
  Pop $1
  Pop $2
  ; The callback: its permille goes to $3, its result comes from the stack,
  ; and $4 says "callback1" each time it fires.
  System::Get "(i .r3) isr4"
  Pop $9
  StrCpy $4 ""
  System::Call "${_LIB}::CheckCRC(m r1, i r2, k r9) i.r0 ?e"
  ${DoWhile} $4 == "callback1"
    StrCpy $4 ""
    Push $3
    Call ${_PROGRESS}
    System::Call $9 ; back into CheckCRC, which reports again or returns
  ${Loop}
  System::Free $9
  !insertmacro _TamvornResult
!macroend

; A null callback cannot fire, so this call carries ?c.
!macro TamvornCheckCRCQuietly _LIB _PATH _CRC
  Push "${_CRC}"
  Push "${_PATH}"
  Pop $1
  Pop $2
  System::Call "${_LIB}::CheckCRC(m r1, i r2, i 0) i.r0 ?ce"
  !insertmacro _TamvornResult
!macroend

!macro TamvornRenameFile _LIB _SOURCE _DESTINATION _OVERWRITE
  Push "${_OVERWRITE}"
  Push "${_DESTINATION}"
  Push "${_SOURCE}"
  Pop $1
  Pop $2
  Pop $3
  System::Call "${_LIB}::RenameFile(m r1, m r2, i r3) i.r0 ?ce"
  !insertmacro _TamvornResult
!macroend

!endif

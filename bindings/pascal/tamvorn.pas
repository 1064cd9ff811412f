{ The Tamvorn exports for Free Pascal and Delphi. }
unit Tamvorn;

{$ifdef FPC}{$mode delphi}{$endif}

interface

const
{$ifdef MSWINDOWS}
  TamvornLibrary = 'Tamvorn.dll';
{$else}
  TamvornLibrary = 'tamvorn'; { libtamvorn.so.1 at run time }
{$endif}

type
  { Returns True to go on, False to stop the check. stdcall on 32-bit
    Windows; elsewhere the one C convention, which cdecl names. }
  TProgressCallback = function(Permille: Integer): Boolean;
    {$ifdef WIN32}stdcall{$else}cdecl{$endif};

{ Both exports are cdecl. Boolean is one byte, as the library's booleans are.
  SysUtils has a RenameFile too: call this one Tamvorn.RenameFile. }
function CheckCRC(Path: PAnsiChar; ExpectedCRC: Cardinal;
  Progress: TProgressCallback): Boolean; cdecl; external TamvornLibrary name 'CheckCRC';
function RenameFile(SourcePath, DestinationPath: PAnsiChar;
  Overwrite: Boolean): Boolean; cdecl; external TamvornLibrary name 'RenameFile';

const
  { The reason for a CRC that differs: ERROR_CRC, or EBADMSG on Linux. }
{$ifdef MSWINDOWS}
  TamvornMismatch = 23;
{$else}
  TamvornMismatch = 74;
{$endif}

{ The reason that the last call on this thread left in the thread's error
  (GetLastError on Windows, the C library's errno elsewhere). Read it
  straight after the call: 0 after a match or a finished move,
  TamvornMismatch for a CRC that differs, the system's code otherwise. }
function TamvornReason: Integer;

implementation

uses
{$ifdef MSWINDOWS}
  Windows;
{$else}
  InitC; { the C library's errno, which is not the RTL's own }
{$endif}

function TamvornReason: Integer;
begin
{$ifdef MSWINDOWS}
  Result := Integer(GetLastError);
{$else}
  Result := fpgetCerrno;
{$endif}
end;

end.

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

implementation

end.

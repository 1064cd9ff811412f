{ Checks a file against its CRC-32C with progress, and renames files, through
  the Tamvorn library.

    tamvorn_example check FILE CRC                       (CRC in hexadecimal)
    tamvorn_example rename [--overwrite] SOURCE DESTINATION

  Exit status: 0 when the file matches or was moved; 1 when it differs, cannot
  be read or was not moved, or the progress display failed; 2 on a usage
  error; 130 when Ctrl-C stopped the check. }
program tamvorn_example;

{$mode objfpc}{$H+}

uses
{$ifdef UNIX}
  BaseUnix,
{$endif}
{$ifdef MSWINDOWS}
  Windows,
{$endif}
  SysUtils, Tamvorn;

var
  CancelRequested: Boolean = False;
  Cancelled: Boolean = False;
  Failure: string = '';

{$ifdef UNIX}
procedure OnInterrupt(Signal: cint); cdecl;
begin
  CancelRequested := True; { the next progress report stops the check }
end;

procedure CatchCtrlC;
begin
  fpSignal(SIGINT, @OnInterrupt);
end;
{$endif}
{$ifdef MSWINDOWS}
function OnConsoleControl(ControlType: DWORD): BOOL; stdcall;
begin
  Result := ControlType = CTRL_C_EVENT;
  if Result then
    CancelRequested := True; { the next progress report stops the check }
end;

procedure CatchCtrlC;
begin
  SetConsoleCtrlHandler(@OnConsoleControl, True);
end;
{$endif}

function ShowProgress(Permille: Integer): Boolean;
  {$ifdef WIN32}stdcall{$else}cdecl{$endif};
begin
  { No exception may leave the callback: it would unwind through the
    library, past the code that closes the file. Keep it and stop. }
  try
    Write(StdErr, #13, Permille / 10:5:1, '%');
    Flush(StdErr);
    Cancelled := CancelRequested;
    Result := not Cancelled;
  except
    on E: Exception do
    begin
      Failure := E.Message;
      Result := False;
    end;
  end;
end;

{ What the library's reason for a no means. }
function Explain(Reason: Integer): string;
begin
  if Reason = TamvornMismatch then
    Result := 'the CRC-32C differs'
  else
    Result := SysErrorMessage(Reason);
end;

function Check(const Path: AnsiString; ExpectedCRC: Cardinal): Integer;
var
  Matched: Boolean;
  Reason: Integer;
begin
  Matched := CheckCRC(PAnsiChar(Path), ExpectedCRC, @ShowProgress);
  Reason := TamvornReason; { before anything else can change it }
  if Failure <> '' then
  begin
    WriteLn(Path, ': stopped: ', Failure);
    Exit(1);
  end;
  WriteLn(StdErr);
  { A stopped check returns True: only the flag tells a cancel from a match. }
  if Cancelled then
  begin
    WriteLn(StdErr, Path, ': interrupted');
    Exit(130);
  end;
  if Matched then
  begin
    WriteLn(Path, ': OK');
    Exit(0);
  end;
  WriteLn(Path, ': FAILED');
  WriteLn(StdErr, Path, ': ', Explain(Reason));
  Result := 1;
end;

function Rename(const SourcePath, DestinationPath: AnsiString; Overwrite: Boolean): Integer;
var
  Reason: Integer;
begin
  if Tamvorn.RenameFile(PAnsiChar(SourcePath), PAnsiChar(DestinationPath), Overwrite) then
    Exit(0);
  Reason := TamvornReason;
  WriteLn(StdErr, SourcePath, ': not moved to ', DestinationPath, ': ', Explain(Reason));
  Result := 1;
end;

function Usage: Integer;
begin
  WriteLn(StdErr, 'usage: tamvorn_example check FILE CRC');
  WriteLn(StdErr, '       tamvorn_example rename [--overwrite] SOURCE DESTINATION');
  Result := 2;
end;

function Run: Integer;
var
  ExpectedCRC: Cardinal;
  Code: Integer;
begin
  if (ParamCount = 3) and (ParamStr(1) = 'check') then
  begin
    { Val would wrap a ninth digit around rather than refuse it. }
    Val('$' + ParamStr(3), ExpectedCRC, Code);
    if (Code <> 0) or (Length(ParamStr(3)) > 8) then
      Exit(Usage);
    Exit(Check(ParamStr(2), ExpectedCRC));
  end;
  if (ParamCount = 3) and (ParamStr(1) = 'rename') then
    Exit(Rename(ParamStr(2), ParamStr(3), False));
  if (ParamCount = 4) and (ParamStr(1) = 'rename') and (ParamStr(2) = '--overwrite') then
    Exit(Rename(ParamStr(3), ParamStr(4), True));
  Result := Usage;
end;

begin
  CatchCtrlC;
  ExitCode := Run;
end.

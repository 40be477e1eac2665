{ A console host in Pascal: opens a port checking the instrument's name,
  queries, drops held output with an abort, reads a binary block, closes.

    TavrelExample PORT NAME          e.g.  TavrelExample 5 SIM

  Built natively: fpc -Fu<this folder> -Fl<folder of libTavrelCOM.so> TavrelExample.pas }
program TavrelExample;

{$IFDEF FPC}
{$MODE DELPHI}
{$ENDIF}

uses
{$IFDEF MSWINDOWS}
  Windows,
{$ENDIF}
  SysUtils, TavrelCOM;

const
  WAIT_MS = 2000;
  BLOCK_SIZE = 300;

var
  Com, Received, Emptied: Pointer;

{ The one platform difference: how a host makes the events it attaches. }
{$IFDEF MSWINDOWS}
function EventCreate: Pointer;
begin
  Result := Pointer(CreateEvent(nil, False, False, nil));
end;

function EventWait(Event: Pointer; Ms: Cardinal): Boolean;
begin
  Result := WaitForSingleObject(THandle(Event), Ms) = WAIT_OBJECT_0;
end;

procedure EventClose(Event: Pointer);
begin
  CloseHandle(THandle(Event));
end;
{$ELSE}
function EventCreate: Pointer;
begin
  Result := TavrelCOMEventCreate(0);
end;

function EventWait(Event: Pointer; Ms: Cardinal): Boolean;
begin
  Result := TavrelCOMEventWait(Event, Ms) = 1;
end;

procedure EventClose(Event: Pointer);
begin
  TavrelCOMEventClose(Event);
end;
{$ENDIF}

{ One reply line: read until the library has none, then wait for the next
  arrival. Empty when nothing came within WAIT_MS. }
function ReadLine: AnsiString;
var
  Line: array[0..TAVRELCOM_QUEUE_CAPACITY] of AnsiChar;
begin
  Result := '';
  repeat
    if TavrelCOMRead(Com, Line, SizeOf(Line)) = 1 then
    begin
      Result := AnsiString(PAnsiChar(@Line[0]));
      Exit;
    end;
  until not EventWait(Received, WAIT_MS);
end;

function Query(const Command: AnsiString): AnsiString;
begin
  if TavrelCOMWrite(Com, PAnsiChar(Command + #10)) <> 1 then
    Result := ''
  else
    Result := ReadLine;
  WriteLn(Command, ' -> ', Result);
end;

{ Count bytes of a block into Block, waiting on each arrival. }
function ReadBlock(var Block: array of Byte): Cardinal;
var
  Got: Cardinal;
begin
  Result := 0;
  while Result < Cardinal(Length(Block)) do
  begin
    Got := TavrelCOMReadBinary(Com, @Block[Result], Cardinal(Length(Block)) - Result);
    Inc(Result, Got);
    if (Got = 0) and not EventWait(Received, WAIT_MS) then
      Exit;
  end;
end;

procedure DropHeldOutput;
begin
  { The instrument stops us with XOFF; its PONG comes after the XOFF, so
    once PONG is read our output is held. }
  TavrelCOMWrite(Com, 'HOLD 10000' + #10 + 'PING' + #10);
  WriteLn('HOLD 10000, PING -> ', ReadLine);
  TavrelCOMWrite(Com, 'ECHO held' + #10);
  WriteLn('held: ', TavrelCOMGetInfo(Com, INFO_TRANSMIT_QUEUED), ' bytes queued');
  { Attached now, while the queue holds bytes, it hears only the abort's emptying. }
  TavrelCOMAttachEvent(Com, NOTIFY_TX_EMPTY, Emptied);
  TavrelCOMAbort(Com);
  { The ESC the abort queued has gone once the transmit queue runs empty. }
  if EventWait(Emptied, WAIT_MS) then
    WriteLn('abort: ', TavrelCOMGetInfo(Com, INFO_TRANSMIT_QUEUED), ' bytes queued');
end;

procedure ReadBinaryBlock;
var
  Block: array[0..BLOCK_SIZE - 1] of Byte;
  Got, Sum, I: Cardinal;
begin
  { XON/XOFF would take bytes 0x11 and 0x13 out of binary data. }
  if TavrelCOMSetParam(Com, 9600, FLOW_NONE) <> 1 then
    WriteLn('settings refused');
  TavrelCOMWrite(Com, PAnsiChar('BLOCK ' + IntToStr(BLOCK_SIZE) + #10));
  Got := ReadBlock(Block);
  Sum := 0;
  for I := 1 to Got do
    Inc(Sum, Block[I - 1]);
  WriteLn('BLOCK ', BLOCK_SIZE, ' -> ', Got, ' bytes, sum ', Sum);
end;

begin
  if ParamCount < 2 then
  begin
    WriteLn(ErrOutput, 'usage: TavrelExample PORT NAME');
    Halt(2);
  end;
  Com := TavrelCOMOpen(StrToInt(ParamStr(1)), PAnsiChar(AnsiString(ParamStr(2))), nil);
  if Com = nil then
  begin
    WriteLn(ErrOutput, 'COM', ParamStr(1), ' did not open: error ', TavrelCOMOpenError);
    Halt(1);
  end;
  WriteLn('COM', ParamStr(1), ': ', ParamStr(2), ' identified at ', TavrelCOMGetInfo(Com, INFO_BAUD), ' baud');
  Received := EventCreate;
  Emptied := EventCreate;
  TavrelCOMAttachEvent(Com, NOTIFY_RECEIVED, Received);

  Query('PING');
  DropHeldOutput;
  Query('PING');
  ReadBinaryBlock;

  TavrelCOMClose(Com); { before the events it signals go away }
  EventClose(Received);
  EventClose(Emptied);
  WriteLn('closed: the handle is dead, error ', TavrelCOMGetError(Com));
end.

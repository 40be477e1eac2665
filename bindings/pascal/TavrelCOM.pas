{ TavrelCOM for Delphi and Free Pascal: the library's calls, as the C header
  declares them.

  Windows: TavrelCOM.dll of the program's bitness (a 32-bit program loads
  x86\TavrelCOM.dll, a 64-bit one x64\TavrelCOM.dll), stdcall. Linux (Free
  Pascal): libTavrelCOM.so, cdecl, linked with -Fl<folder of the library>;
  the notification targets below stand in for Win32 events and windows.
  Only the Linux branch has been compiled and run; the Windows branch is
  untested.

  Texts are PAnsiChar: 8-bit, NUL-terminated, no line end added. Handles,
  windows and events are Pointer, so they stay pointer-sized in a 64-bit
  program. Results follow the header: 1/0 as LongInt, counts and codes as
  Cardinal, a failed open nil. }
unit TavrelCOM;

{$IFDEF FPC}
{$MODE DELPHI}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  TavrelCOMLibrary = 'TavrelCOM.dll';
{$ELSE}
  TavrelCOMLibrary = 'TavrelCOM';
{$ENDIF}

  NOTIFY_RECEIVED = 1;
  NOTIFY_TX_EMPTY = 2;
  NOTIFY_ERROR = 4;
  FLOW_NONE = 0;
  FLOW_XONXOFF = 1;
  FLOW_RTSCTS = 2;
  TAVRELCOM_QUEUE_CAPACITY = 4096;
  OPEN_ERROR_NONE = 0;
  OPEN_ERROR_NO_DEVICE = 2;
  OPEN_ERROR_NO_PATH = 3;
  OPEN_ERROR_BUSY = 5;
  OPEN_ERROR_BAD_PORT = 87;
  OPEN_ERROR_BAD_NAME = 123;
  OPEN_ERROR_NOT_ACCEPTED = 1168;
  OPEN_ERROR_NO_ANSWER = 1460;
  { network ports (rfc2217:// and tcp://), opened by the library on Linux only }
  OPEN_ERROR_NO_HOST = 11001;
  OPEN_ERROR_LOOKUP_TIMEOUT = 11002;
  OPEN_ERROR_REFUSED = 1225;
  OPEN_ERROR_NET_UNREACHABLE = 1231;
  OPEN_ERROR_UNREACHABLE = 1232;
  OPEN_ERROR_CONNECT_TIMEOUT = 10060;
  OPEN_ERROR_NOT_RFC2217 = 50;
  OPEN_ERROR_CLOSED = 1236;
  INFO_RECEIVE_QUEUED = 0;
  INFO_TRANSMIT_QUEUED = 1;
  INFO_BAUD = 2;
  INFO_FLOW = 3;

function TavrelCOMOpen(Port: Cardinal; InstrumentName: PAnsiChar; Trailer: PAnsiChar): Pointer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMOpen';
function TavrelCOMOpenDevice(Device: PAnsiChar; InstrumentName: PAnsiChar; Trailer: PAnsiChar): Pointer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMOpenDevice';
function TavrelCOMOpenError: Cardinal;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMOpenError';
procedure TavrelCOMClose(Handle: Pointer);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMClose';
function TavrelCOMRead(Handle: Pointer; Buffer: PAnsiChar; Capacity: Cardinal): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMRead';
function TavrelCOMReadBinary(Handle: Pointer; Buffer: Pointer; Capacity: Cardinal): Cardinal;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMReadBinary';
function TavrelCOMWrite(Handle: Pointer; Text: PAnsiChar): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMWrite';
function TavrelCOMWriteBinary(Handle: Pointer; Bytes: Pointer; Length: Cardinal): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMWriteBinary';
procedure TavrelCOMAbort(Handle: Pointer);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMAbort';
function TavrelCOMSetParam(Handle: Pointer; Baud: Cardinal; Flow: Cardinal): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMSetParam';
function TavrelCOMAttachEvent(Handle: Pointer; Selector: Cardinal; Event: Pointer): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMAttachEvent';
function TavrelCOMAttachMsg(Handle: Pointer; Window: Pointer; Message: Cardinal; Flags: Cardinal): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMAttachMsg';
function TavrelCOMGetError(Handle: Pointer): Cardinal;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMGetError';
function TavrelCOMGetInfo(Handle: Pointer; Selector: Cardinal): Cardinal;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMGetInfo';
function TavrelCOMDiscardInput(Handle: Pointer): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMDiscardInput';

{$IFNDEF MSWINDOWS}
{ Linux only: pollable events and message targets, in place of Win32 events
  and windows. }
type
  TTavrelCOMMessage = record
    Message: Cardinal; { the message number given to TavrelCOMAttachMsg }
    WParam: NativeUInt; { the notification code; C's unsigned long }
    LParam: NativeInt; { always 0 }
  end;
  PTavrelCOMMessage = ^TTavrelCOMMessage;

function TavrelCOMEventCreate(ManualReset: LongInt): Pointer;
  cdecl; external TavrelCOMLibrary name 'TavrelCOMEventCreate';
function TavrelCOMEventWait(Event: Pointer; TimeoutMs: Cardinal): LongInt;
  cdecl; external TavrelCOMLibrary name 'TavrelCOMEventWait';
procedure TavrelCOMEventReset(Event: Pointer);
  cdecl; external TavrelCOMLibrary name 'TavrelCOMEventReset';
function TavrelCOMEventFd(Event: Pointer): LongInt;
  cdecl; external TavrelCOMLibrary name 'TavrelCOMEventFd';
procedure TavrelCOMEventClose(Event: Pointer);
  cdecl; external TavrelCOMLibrary name 'TavrelCOMEventClose';
function TavrelCOMTargetCreate: Pointer;
  cdecl; external TavrelCOMLibrary name 'TavrelCOMTargetCreate';
function TavrelCOMTargetGet(Target: Pointer; TimeoutMs: Cardinal; Message: PTavrelCOMMessage): LongInt;
  cdecl; external TavrelCOMLibrary name 'TavrelCOMTargetGet';
function TavrelCOMTargetFd(Target: Pointer): LongInt;
  cdecl; external TavrelCOMLibrary name 'TavrelCOMTargetFd';
procedure TavrelCOMTargetClose(Target: Pointer);
  cdecl; external TavrelCOMLibrary name 'TavrelCOMTargetClose';
{$ENDIF}

implementation

end.

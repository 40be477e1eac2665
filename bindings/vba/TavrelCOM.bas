Attribute VB_Name = "TavrelCOM"
' TavrelCOM for VBA (Excel, Word, Access): the library's calls for 32- and
' 64-bit Office in one module. Import it with File > Import File.
'
' Office 2010 and later (VBA7) use the PtrSafe declarations with LongPtr for
' handles, windows and events, which is 32 bits in 32-bit Office and 64 bits
' in 64-bit Office; the #Else branch is for 32-bit Office 2007 and older. The
' DLL must match Office, not Windows: TavrelCOMLoad picks x86\ or x64\.
'
' Texts go as ByVal String: VBA hands the DLL an ANSI copy (the system code
' page) and copies a filled buffer back. Binary calls take the first element
' of a Byte array, passed ByRef.
'
' What a host must not do:
' - pass a VBA procedure as a callback: the library calls nothing back. Wait
'   on an attached event with a short time-out and DoEvents between waits
'   (TavrelCOMReadLine below), or attach a window message (TavrelCOMAttachMsg)
'   to a window that VBA code already pumps;
' - forget TavrelCOMClose: a port left open stays busy for every other
'   program until Office exits (a reset of the VBA project does not close it);
' - close an event attached to a port that is still open.
Option Explicit

Public Const NOTIFY_RECEIVED As Long = 1
Public Const NOTIFY_TX_EMPTY As Long = 2
Public Const NOTIFY_ERROR As Long = 4
Public Const FLOW_NONE As Long = 0
Public Const FLOW_XONXOFF As Long = 1
Public Const FLOW_RTSCTS As Long = 2
Public Const TAVRELCOM_QUEUE_CAPACITY As Long = 4096
Public Const OPEN_ERROR_NONE As Long = 0
Public Const OPEN_ERROR_NO_DEVICE As Long = 2
Public Const OPEN_ERROR_NO_PATH As Long = 3
Public Const OPEN_ERROR_BUSY As Long = 5
Public Const OPEN_ERROR_BAD_PORT As Long = 87
Public Const OPEN_ERROR_BAD_NAME As Long = 123
Public Const OPEN_ERROR_NOT_ACCEPTED As Long = 1168
Public Const OPEN_ERROR_NO_ANSWER As Long = 1460
' Network ports (rfc2217:// and tcp://), which only the Linux library opens
Public Const OPEN_ERROR_NO_HOST As Long = 11001
Public Const OPEN_ERROR_LOOKUP_TIMEOUT As Long = 11002
Public Const OPEN_ERROR_REFUSED As Long = 1225
Public Const OPEN_ERROR_NET_UNREACHABLE As Long = 1231
Public Const OPEN_ERROR_UNREACHABLE As Long = 1232
Public Const OPEN_ERROR_CONNECT_TIMEOUT As Long = 10060
Public Const OPEN_ERROR_NOT_RFC2217 As Long = 50
Public Const OPEN_ERROR_CLOSED As Long = 1236
Public Const INFO_RECEIVE_QUEUED As Long = 0
Public Const INFO_TRANSMIT_QUEUED As Long = 1
Public Const INFO_BAUD As Long = 2
Public Const INFO_FLOW As Long = 3

Private Const WAIT_OBJECT_0 As Long = 0
' The folder with x86\ and x64\ for the example; in Excel ThisWorkbook.Path
' serves, in Access CurrentProject.Path.
Private Const EXAMPLE_FOLDER As String = "C:\TavrelCOM"

#If VBA7 Then
Public Declare PtrSafe Function TavrelCOMOpen Lib "TavrelCOM.dll" Alias "TavrelCOMOpen" _
    (ByVal port As Long, ByVal instrumentName As String, ByVal trailer As String) As LongPtr
Public Declare PtrSafe Function TavrelCOMOpenDevice Lib "TavrelCOM.dll" Alias "TavrelCOMOpenDevice" _
    (ByVal device As String, ByVal instrumentName As String, ByVal trailer As String) As LongPtr
Public Declare PtrSafe Function TavrelCOMOpenError Lib "TavrelCOM.dll" Alias "TavrelCOMOpenError" () As Long
Public Declare PtrSafe Sub TavrelCOMClose Lib "TavrelCOM.dll" Alias "TavrelCOMClose" (ByVal hCom As LongPtr)
Public Declare PtrSafe Function TavrelCOMRead Lib "TavrelCOM.dll" Alias "TavrelCOMRead" _
    (ByVal hCom As LongPtr, ByVal buffer As String, ByVal capacity As Long) As Long
Public Declare PtrSafe Function TavrelCOMReadBinary Lib "TavrelCOM.dll" Alias "TavrelCOMReadBinary" _
    (ByVal hCom As LongPtr, ByRef firstByte As Byte, ByVal capacity As Long) As Long
Public Declare PtrSafe Function TavrelCOMWrite Lib "TavrelCOM.dll" Alias "TavrelCOMWrite" _
    (ByVal hCom As LongPtr, ByVal text As String) As Long
Public Declare PtrSafe Function TavrelCOMWriteBinary Lib "TavrelCOM.dll" Alias "TavrelCOMWriteBinary" _
    (ByVal hCom As LongPtr, ByRef firstByte As Byte, ByVal length As Long) As Long
Public Declare PtrSafe Sub TavrelCOMAbort Lib "TavrelCOM.dll" Alias "TavrelCOMAbort" (ByVal hCom As LongPtr)
Public Declare PtrSafe Function TavrelCOMSetParam Lib "TavrelCOM.dll" Alias "TavrelCOMSetParam" _
    (ByVal hCom As LongPtr, ByVal baud As Long, ByVal flow As Long) As Long
Public Declare PtrSafe Function TavrelCOMAttachEvent Lib "TavrelCOM.dll" Alias "TavrelCOMAttachEvent" _
    (ByVal hCom As LongPtr, ByVal selector As Long, ByVal hEvent As LongPtr) As Long
Public Declare PtrSafe Function TavrelCOMAttachMsg Lib "TavrelCOM.dll" Alias "TavrelCOMAttachMsg" _
    (ByVal hCom As LongPtr, ByVal hWnd As LongPtr, ByVal message As Long, ByVal flags As Long) As Long
Public Declare PtrSafe Function TavrelCOMGetError Lib "TavrelCOM.dll" Alias "TavrelCOMGetError" _
    (ByVal hCom As LongPtr) As Long
Public Declare PtrSafe Function TavrelCOMGetInfo Lib "TavrelCOM.dll" Alias "TavrelCOMGetInfo" _
    (ByVal hCom As LongPtr, ByVal selector As Long) As Long
Public Declare PtrSafe Function TavrelCOMDiscardInput Lib "TavrelCOM.dll" Alias "TavrelCOMDiscardInput" _
    (ByVal hCom As LongPtr) As Long

Private Declare PtrSafe Function LoadLibraryA Lib "kernel32" Alias "LoadLibraryA" _
    (ByVal path As String) As LongPtr
Private Declare PtrSafe Function CreateEventA Lib "kernel32" Alias "CreateEventA" _
    (ByVal attributes As LongPtr, ByVal manualReset As Long, ByVal initialState As Long, _
     ByVal eventName As String) As LongPtr
Private Declare PtrSafe Function WaitForSingleObject Lib "kernel32" Alias "WaitForSingleObject" _
    (ByVal hObject As LongPtr, ByVal milliseconds As Long) As Long
Private Declare PtrSafe Function CloseHandle Lib "kernel32" Alias "CloseHandle" _
    (ByVal hObject As LongPtr) As Long
#Else
Public Declare Function TavrelCOMOpen Lib "TavrelCOM.dll" Alias "TavrelCOMOpen" _
    (ByVal port As Long, ByVal instrumentName As String, ByVal trailer As String) As Long
Public Declare Function TavrelCOMOpenDevice Lib "TavrelCOM.dll" Alias "TavrelCOMOpenDevice" _
    (ByVal device As String, ByVal instrumentName As String, ByVal trailer As String) As Long
Public Declare Function TavrelCOMOpenError Lib "TavrelCOM.dll" Alias "TavrelCOMOpenError" () As Long
Public Declare Sub TavrelCOMClose Lib "TavrelCOM.dll" Alias "TavrelCOMClose" (ByVal hCom As Long)
Public Declare Function TavrelCOMRead Lib "TavrelCOM.dll" Alias "TavrelCOMRead" _
    (ByVal hCom As Long, ByVal buffer As String, ByVal capacity As Long) As Long
Public Declare Function TavrelCOMReadBinary Lib "TavrelCOM.dll" Alias "TavrelCOMReadBinary" _
    (ByVal hCom As Long, ByRef firstByte As Byte, ByVal capacity As Long) As Long
Public Declare Function TavrelCOMWrite Lib "TavrelCOM.dll" Alias "TavrelCOMWrite" _
    (ByVal hCom As Long, ByVal text As String) As Long
Public Declare Function TavrelCOMWriteBinary Lib "TavrelCOM.dll" Alias "TavrelCOMWriteBinary" _
    (ByVal hCom As Long, ByRef firstByte As Byte, ByVal length As Long) As Long
Public Declare Sub TavrelCOMAbort Lib "TavrelCOM.dll" Alias "TavrelCOMAbort" (ByVal hCom As Long)
Public Declare Function TavrelCOMSetParam Lib "TavrelCOM.dll" Alias "TavrelCOMSetParam" _
    (ByVal hCom As Long, ByVal baud As Long, ByVal flow As Long) As Long
Public Declare Function TavrelCOMAttachEvent Lib "TavrelCOM.dll" Alias "TavrelCOMAttachEvent" _
    (ByVal hCom As Long, ByVal selector As Long, ByVal hEvent As Long) As Long
Public Declare Function TavrelCOMAttachMsg Lib "TavrelCOM.dll" Alias "TavrelCOMAttachMsg" _
    (ByVal hCom As Long, ByVal hWnd As Long, ByVal message As Long, ByVal flags As Long) As Long
Public Declare Function TavrelCOMGetError Lib "TavrelCOM.dll" Alias "TavrelCOMGetError" _
    (ByVal hCom As Long) As Long
Public Declare Function TavrelCOMGetInfo Lib "TavrelCOM.dll" Alias "TavrelCOMGetInfo" _
    (ByVal hCom As Long, ByVal selector As Long) As Long
Public Declare Function TavrelCOMDiscardInput Lib "TavrelCOM.dll" Alias "TavrelCOMDiscardInput" _
    (ByVal hCom As Long) As Long

Private Declare Function LoadLibraryA Lib "kernel32" Alias "LoadLibraryA" _
    (ByVal path As String) As Long
Private Declare Function CreateEventA Lib "kernel32" Alias "CreateEventA" _
    (ByVal attributes As Long, ByVal manualReset As Long, ByVal initialState As Long, _
     ByVal eventName As String) As Long
Private Declare Function WaitForSingleObject Lib "kernel32" Alias "WaitForSingleObject" _
    (ByVal hObject As Long, ByVal milliseconds As Long) As Long
Private Declare Function CloseHandle Lib "kernel32" Alias "CloseHandle" _
    (ByVal hObject As Long) As Long
#End If

' Loads the DLL of Office's bitness from folder\x86 or folder\x64 (the
' release zip's layout), so the declarations above find it whatever the
' current folder is. Call it once before the first TavrelCOM call.
Public Function TavrelCOMLoad(ByVal folder As String) As Boolean
#If Win64 Then
    TavrelCOMLoad = LoadLibraryA(folder & "\x64\TavrelCOM.dll") <> 0
#Else
    TavrelCOMLoad = LoadLibraryA(folder & "\x86\TavrelCOM.dll") <> 0
#End If
End Function

' Waits up to timeoutMs for one line, without spinning: the received event
' wakes the wait, and DoEvents between short waits keeps Office responsive.
' Returns True with the line in lineText, False when none came in time. For
' the time of the call it holds the port's NOTIFY_RECEIVED event slot.
#If VBA7 Then
Public Function TavrelCOMReadLine(ByVal hCom As LongPtr, ByRef lineText As String, _
                                  ByVal timeoutMs As Long) As Boolean
    Dim hEvent As LongPtr
#Else
Public Function TavrelCOMReadLine(ByVal hCom As Long, ByRef lineText As String, _
                                  ByVal timeoutMs As Long) As Boolean
    Dim hEvent As Long
#End If
    Dim buffer As String
    Dim started As Single
    hEvent = CreateEventA(0, 0, 0, vbNullString)
    TavrelCOMAttachEvent hCom, NOTIFY_RECEIVED, hEvent
    started = Timer
    Do
        buffer = String$(TAVRELCOM_QUEUE_CAPACITY + 1, vbNullChar)
        If TavrelCOMRead(hCom, buffer, Len(buffer)) = 1 Then
            lineText = Left$(buffer, InStr(buffer, vbNullChar) - 1)
            TavrelCOMReadLine = True
            Exit Do
        End If
        If (Timer - started) * 1000 > timeoutMs Then Exit Do
        If WaitForSingleObject(hEvent, 50) <> WAIT_OBJECT_0 Then DoEvents
    Loop
    TavrelCOMAttachEvent hCom, NOTIFY_RECEIVED, 0   ' detach before closing the event
    CloseHandle hEvent
End Function

' Open COM5 checking that "SIM" answers, ask PING, show the reply, close.
Public Sub TavrelCOMExample()
#If VBA7 Then
    Dim hCom As LongPtr
#Else
    Dim hCom As Long
#End If
    Dim reply As String
    If Not TavrelCOMLoad(EXAMPLE_FOLDER) Then
        MsgBox "TavrelCOM.dll not found in " & EXAMPLE_FOLDER & "\x86 or \x64"
        Exit Sub
    End If
    hCom = TavrelCOMOpen(5, "SIM", vbNullString)
    If hCom = 0 Then
        MsgBox "COM5 did not open: error " & TavrelCOMOpenError()
        Exit Sub
    End If
    If TavrelCOMWrite(hCom, "PING" & vbLf) = 1 Then
        If TavrelCOMReadLine(hCom, reply, 2000) Then
            MsgBox "PING -> " & reply
        Else
            MsgBox "no reply; latched error " & TavrelCOMGetError(hCom)
        End If
    End If
    TavrelCOMClose hCom
End Sub

// TavrelCOM for .NET: the library's calls as P/Invoke declarations, and
// SerialInstrument, a small wrapper with line reads that wait and errors as
// Win32Exception.
//
// One source for both platforms: on Windows DllImport("TavrelCOM") loads
// TavrelCOM.dll (a 32-bit process for the 32-bit DLL; __stdcall), on Linux
// mono loads libTavrelCOM.so from the library path (where there is only one
// calling convention). Handles, windows and events are IntPtr, so they stay
// pointer-sized in a 64-bit process; text goes as bytes the wrapper encoded.
using System;
using System.ComponentModel;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;

namespace TavrelCOM
{
    /// <summary>The library's calls, as include/TavrelCOM.h declares them.</summary>
    public static class NativeMethods
    {
        const string Library = "TavrelCOM";

        public const uint NOTIFY_RECEIVED = 1, NOTIFY_TX_EMPTY = 2, NOTIFY_ERROR = 4;
        public const uint FLOW_NONE = 0, FLOW_XONXOFF = 1, FLOW_RTSCTS = 2;
        public const uint INFO_RECEIVE_QUEUED = 0, INFO_TRANSMIT_QUEUED = 1, INFO_BAUD = 2, INFO_FLOW = 3;
        public const int QueueCapacity = 4096;

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern void TavrelCOMAbort(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int TavrelCOMAttachEvent(IntPtr handle, uint selector, IntPtr eventHandle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int TavrelCOMAttachMsg(IntPtr handle, IntPtr window, uint message, uint flags);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern void TavrelCOMClose(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern uint TavrelCOMGetError(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true, SetLastError = true)]
        public static extern IntPtr TavrelCOMOpen(uint port, string name, string trailer);

        /// <summary>The same call with NUL-terminated byte strings (null: no check).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, EntryPoint = "TavrelCOMOpen",
                   SetLastError = true)]
        public static extern IntPtr TavrelCOMOpenBytes(uint port, byte[] name, byte[] trailer);

        /// <summary>Opens a port by name: COM0 to COM255, on Windows also \\.\COMn, natively a
        /// device path. NULL when it did not open; TavrelCOMOpenError says why.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern IntPtr TavrelCOMOpenDevice(string device, string name, string trailer);

        /// <summary>The same call with NUL-terminated byte strings (null name, trailer: no check).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, EntryPoint = "TavrelCOMOpenDevice")]
        public static extern IntPtr TavrelCOMOpenDeviceBytes(byte[] device, byte[] name, byte[] trailer);

        /// <summary>Why this thread's last open failed, as a Win32 code; 0 after one that succeeded.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern uint TavrelCOMOpenError();

        /// <summary>An INFO_ value of the port; 0 for a bad handle or selector.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern uint TavrelCOMGetInfo(IntPtr handle, uint selector);

        /// <summary>Throws away what has been received and not read; 1, or 0 for a bad handle.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int TavrelCOMDiscardInput(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int TavrelCOMRead(IntPtr handle, [Out] byte[] output, uint capacity);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern uint TavrelCOMReadBinary(IntPtr handle, [Out] byte[] output, uint capacity);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int TavrelCOMSetParam(IntPtr handle, uint baud, uint flow);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int TavrelCOMWrite(IntPtr handle, string text);

        /// <summary>The same call with a NUL-terminated byte string.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, EntryPoint = "TavrelCOMWrite")]
        public static extern int TavrelCOMWriteBytes(IntPtr handle, byte[] text);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int TavrelCOMWriteBinary(IntPtr handle, byte[] bytes, uint length);
    }

    /// <summary>Natively only: the library's pollable events, in place of Win32 events.</summary>
    public static class PosixEvents
    {
        const string Library = "TavrelCOM";
        public const uint Infinite = 0xFFFFFFFF;

        [DllImport(Library)] public static extern IntPtr TavrelCOMEventCreate(int manualReset);
        [DllImport(Library)] public static extern int TavrelCOMEventWait(IntPtr eventHandle, uint timeoutMs);
        [DllImport(Library)] public static extern void TavrelCOMEventReset(IntPtr eventHandle);
        [DllImport(Library)] public static extern int TavrelCOMEventFd(IntPtr eventHandle);
        [DllImport(Library)] public static extern void TavrelCOMEventClose(IntPtr eventHandle);
    }

    public enum Flow : uint { None = 0, XonXoff = 1, RtsCts = 2 }

    /// <summary>An automatic-reset event the library can signal: a Win32 event on
    /// Windows, the library's own event elsewhere.</summary>
    sealed class NotifyEvent : IDisposable
    {
        static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        readonly AutoResetEvent win;
        IntPtr posix;

        public NotifyEvent()
        {
            if (Windows) {
                win = new AutoResetEvent(false);
            } else {
                posix = PosixEvents.TavrelCOMEventCreate(0);
                if (posix == IntPtr.Zero)
                    throw new Win32Exception(8, "cannot create an event");
            }
        }

        public IntPtr Handle {
            get { return Windows ? win.SafeWaitHandle.DangerousGetHandle() : posix; }
        }

        public void Reset()
        {
            if (Windows)
                win.Reset();
            else
                PosixEvents.TavrelCOMEventReset(posix);
        }

        public bool Wait(TimeSpan timeout)
        {
            long ms = Math.Max(0, Math.Min((long)Math.Ceiling(timeout.TotalMilliseconds), 0x7FFFFFFE));
            return Windows ? win.WaitOne((int)ms) : PosixEvents.TavrelCOMEventWait(posix, (uint)ms) == 1;
        }

        public void Dispose()
        {
            if (Windows) {
                win.Dispose();
            } else if (posix != IntPtr.Zero) {
                PosixEvents.TavrelCOMEventClose(posix);
                posix = IntPtr.Zero;
            }
        }
    }

    /// <summary>
    /// An instrument on a serial port: writes lines, reads lines with a time-out,
    /// queries. Text is Latin-1 unless Encoding says otherwise; a character the
    /// encoding lacks, or a NUL, is refused. A line longer than the 4096-byte
    /// receive queue comes in 4096-byte pieces. Library failures are
    /// Win32Exception (NativeErrorCode: the Win32 code); a read that gets no
    /// line in time is TimeoutException. Reads belong to one thread at a time.
    /// </summary>
    public sealed class SerialInstrument : IDisposable
    {
        public const int ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3, ERROR_ACCESS_DENIED = 5,
                         ERROR_INVALID_PARAMETER = 87, ERROR_BROKEN_PIPE = 109, ERROR_OPEN_FAILED = 110,
                         ERROR_INVALID_NAME = 123, ERROR_OPERATION_ABORTED = 995, ERROR_NOT_FOUND = 1168,
                         ERROR_TIMEOUT = 1460;
        const int LineCapacity = NativeMethods.QueueCapacity + 1;

        IntPtr handle;
        readonly NotifyEvent traffic = new NotifyEvent(); // arrivals and failures
        readonly NotifyEvent emptied = new NotifyEvent(); // the transmit queue ran empty
        readonly byte[] lineBuffer = new byte[LineCapacity];
        uint latched;   // a code fetched while waiting that the caller has not taken
        bool broken;    // 109: the far end has gone for good
        Encoding encoding;

        /// <summary>The device as Open was given it: "COM5", "/dev/ttyUSB0".</summary>
        public string Device { get; private set; }
        /// <summary>The COM number, -1 for a device opened by path.</summary>
        public int Port { get; private set; }
        public string NewLine { get; set; }
        /// <summary>How long a write waits for room in the transmit queue.</summary>
        public TimeSpan WriteTimeout { get; set; }

        /// <summary>Text encoding (default Latin-1); unmappable characters throw.</summary>
        public Encoding Encoding {
            get { return encoding; }
            set {
                encoding = Encoding.GetEncoding(value.CodePage, EncoderFallback.ExceptionFallback,
                                                DecoderFallback.ExceptionFallback);
            }
        }

        SerialInstrument(IntPtr handle, string device)
        {
            this.handle = handle;
            Device = device;
            Match com = ComName.Match(device);
            Port = com.Success ? int.Parse(com.Groups[1].Value) : -1;
            NewLine = "\n";
            WriteTimeout = TimeSpan.FromSeconds(2);
            Encoding = Encoding.GetEncoding(28591);
            NativeMethods.TavrelCOMAttachEvent(handle, NativeMethods.NOTIFY_RECEIVED | NativeMethods.NOTIFY_ERROR,
                                               traffic.Handle);
            NativeMethods.TavrelCOMAttachEvent(handle, NativeMethods.NOTIFY_TX_EMPTY, emptied.Handle);
        }

        static readonly Regex ComName = new Regex(@"^(?:\\\\\.\\)?com([0-9]+)$", RegexOptions.IgnoreCase);

        /// <summary>Opens COM<paramref name="port"/> (0 to 255); see Open(string, ...).</summary>
        public static SerialInstrument Open(int port, string name = null, string trailer = null)
        {
            if (port < 0 || port > 255)
                throw new ArgumentOutOfRangeException("port", "COM0 to COM255");
            return Open("COM" + port, name, trailer);
        }

        /// <summary>Opens a port by name at 9600 baud, 8-N-1, XON/XOFF: "COM23" (any letter case;
        /// on Windows also \\.\COM23) or, natively, a device path such as /dev/ttyUSB0 or a
        /// /dev/serial/by-id link. With a name or trailer the instrument must identify itself
        /// with them. A failure is a Win32Exception whose NativeErrorCode is the library's
        /// reason: 2 no such port, 5 busy (or, natively, not permitted), 123 no valid name,
        /// 1460 nothing answered the identification, 1168 an instrument answered but not as
        /// asked, else the code of the failing system call.</summary>
        public static SerialInstrument Open(string device, string name = null, string trailer = null)
        {
            if (device == null)
                throw new ArgumentNullException("device");
            if (device.IndexOf('\0') >= 0) // the library would see only the part before it
                throw new Win32Exception(ERROR_INVALID_NAME, device.Replace("\0", "\\0") +
                                         ": a device name cannot hold a NUL character");
            Encoding latin1 = Encoding.GetEncoding(28591, EncoderFallback.ExceptionFallback,
                                                   DecoderFallback.ExceptionFallback);
            // The system's encoding of names: the ANSI code page on Windows, UTF-8 natively.
            Encoding system = Encoding.GetEncoding(Encoding.Default.CodePage, EncoderFallback.ExceptionFallback,
                                                   DecoderFallback.ExceptionFallback);
            byte[] deviceBytes = Terminated(system, device, "device");
            byte[] nameBytes = name == null ? null : Terminated(latin1, name, "name");
            byte[] trailerBytes = trailer == null ? null : Terminated(latin1, trailer, "trailer");
            IntPtr opened = NativeMethods.TavrelCOMOpenDeviceBytes(deviceBytes, nameBytes, trailerBytes);
            if (opened != IntPtr.Zero)
                return new SerialInstrument(opened, device);
            int code = (int)NativeMethods.TavrelCOMOpenError();
            throw new Win32Exception(code, device + ": " + OpenFailure(code, name, trailer));
        }

        static string OpenFailure(int code, string name, string trailer)
        {
            switch (code) {
            case ERROR_FILE_NOT_FOUND:
                return "no such port, or no serial device there";
            case ERROR_PATH_NOT_FOUND:
                return "no such port: a folder on its path is missing";
            case ERROR_ACCESS_DENIED:
                return "access denied: another program has it open, or this user may not use it";
            case ERROR_INVALID_NAME:
                return "not a name a port can have";
            case ERROR_TIMEOUT:
                return "nothing answered the identification" + Asked(name, trailer);
            case ERROR_NOT_FOUND:
                return "an instrument answered, but not as asked" + Asked(name, trailer);
            default:
                return "cannot open: " + ErrorText((uint)code);
            }
        }

        static string Asked(string name, string trailer)
        {
            var parts = new System.Collections.Generic.List<string>();
            if (name != null)
                parts.Add("name \"" + name + "\"");
            if (trailer != null)
                parts.Add("trailer \"" + trailer + "\"");
            return " (" + string.Join(", ", parts) + ")";
        }

        static byte[] Terminated(Encoding encoding, string text, string what)
        {
            if (text.IndexOf('\0') >= 0)
                throw new ArgumentException(what + " contains a NUL character, which would end it there");
            byte[] bytes = encoding.GetBytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        IntPtr Live()
        {
            if (handle == IntPtr.Zero)
                throw new ObjectDisposedException("SerialInstrument");
            return handle;
        }

        /// <summary>Queues text as it is (no line end added), waiting up to WriteTimeout for room.</summary>
        public void Write(string text)
        {
            Live();
            byte[] bytes = Encoding.GetBytes(text);
            if (Array.IndexOf(bytes, (byte)0) >= 0)
                throw new ArgumentException("text contains a NUL character, which would end it there; use WriteBinary");
            Queue(bytes);
        }

        public void WriteLine(string text)
        {
            Write(text + NewLine);
        }

        /// <summary>Queues raw bytes, any values, waiting up to WriteTimeout for room.</summary>
        public void WriteBinary(byte[] bytes)
        {
            Live();
            Queue(bytes);
        }

        void Queue(byte[] bytes)
        {
            // Up to a queue's worth goes all or nothing; more goes in pieces, in order.
            DateTime deadline = DateTime.UtcNow + WriteTimeout;
            int queued = 0;
            do {
                int length = Math.Min(NativeMethods.QueueCapacity, bytes.Length - queued);
                byte[] piece = new byte[length];
                Array.Copy(bytes, queued, piece, 0, length);
                emptied.Reset(); // before the attempt, so a drain after it is seen
                if (NativeMethods.TavrelCOMWriteBinary(handle, piece, (uint)length) == 1) {
                    queued += length;
                    continue;
                }
                TimeSpan left = deadline - DateTime.UtcNow;
                if (left <= TimeSpan.Zero || !emptied.Wait(left))
                    throw new Win32Exception(ERROR_TIMEOUT, string.Format(
                        "{0}: transmit queue full; {1} of {2} bytes queued", Device, queued, bytes.Length));
            } while (queued < bytes.Length);
        }

        /// <summary>The next line without its line end; TimeoutException when none came in time,
        /// Win32Exception when the far end has gone.</summary>
        public string ReadLine(TimeSpan timeout)
        {
            Live();
            DateTime deadline = DateTime.UtcNow + timeout;
            for (;;) {
                traffic.Reset(); // before the attempt, so an arrival after it ends the wait
                // Filled with non-zero bytes: the terminator is then the last NUL,
                // and a NUL received inside the line survives.
                for (int i = 0; i < lineBuffer.Length; ++i)
                    lineBuffer[i] = 0xFF;
                if (NativeMethods.TavrelCOMRead(handle, lineBuffer, LineCapacity) == 1) {
                    int end = Array.LastIndexOf(lineBuffer, (byte)0);
                    return Encoding.GetString(lineBuffer, 0, end);
                }
                NoteError();
                if (broken)
                    throw new Win32Exception(ERROR_BROKEN_PIPE, string.Format("{0}: the far end has gone", Device));
                TimeSpan left = deadline - DateTime.UtcNow;
                if (left <= TimeSpan.Zero || !traffic.Wait(left)) {
                    if (DateTime.UtcNow >= deadline)
                        throw new TimeoutException(string.Format("{0}: no line within {1}", Device, timeout));
                }
            }
        }

        /// <summary>Up to max raw bytes, waiting up to timeout for all of them; fewer when time ran out.</summary>
        public byte[] ReadBinary(int max, TimeSpan timeout)
        {
            Live();
            byte[] output = new byte[max];
            byte[] block = new byte[NativeMethods.QueueCapacity];
            int got = 0;
            DateTime deadline = DateTime.UtcNow + timeout;
            while (got < max) {
                traffic.Reset();
                uint n = NativeMethods.TavrelCOMReadBinary(handle, block, (uint)Math.Min(block.Length, max - got));
                if (n > 0) {
                    Array.Copy(block, 0, output, got, (int)n);
                    got += (int)n;
                    continue;
                }
                NoteError();
                TimeSpan left = deadline - DateTime.UtcNow;
                if (broken || left <= TimeSpan.Zero)
                    break;
                traffic.Wait(left);
            }
            if (got == 0 && broken)
                throw new Win32Exception(ERROR_BROKEN_PIPE, string.Format("{0}: the far end has gone", Device));
            Array.Resize(ref output, got);
            return output;
        }

        /// <summary>WriteLine(text), then the reply line.</summary>
        public string Query(string text, TimeSpan timeout)
        {
            WriteLine(text);
            return ReadLine(timeout);
        }

        /// <summary>Drops all output not yet sent and sends one ESC.</summary>
        public void Abort()
        {
            NativeMethods.TavrelCOMAbort(Live());
        }

        public void SetParams(uint baud, Flow flow)
        {
            if (NativeMethods.TavrelCOMSetParam(Live(), baud, (uint)flow) != 1)
                throw new Win32Exception(ERROR_INVALID_PARAMETER, string.Format(
                    "{0}: settings refused: {1} baud, flow {2}", Device, baud, flow));
        }

        /// <summary>Bytes received and not yet read.</summary>
        public int BytesToRead {
            get { return (int)NativeMethods.TavrelCOMGetInfo(Live(), NativeMethods.INFO_RECEIVE_QUEUED); }
        }

        /// <summary>Bytes written and not yet sent, a write the device has not finished included.</summary>
        public int BytesToWrite {
            get { return (int)NativeMethods.TavrelCOMGetInfo(Live(), NativeMethods.INFO_TRANSMIT_QUEUED); }
        }

        /// <summary>The rate in force: 9600 after the open, 19200 when the identification fell
        /// back to it, else what SetParams last set.</summary>
        public int BaudRate {
            get { return (int)NativeMethods.TavrelCOMGetInfo(Live(), NativeMethods.INFO_BAUD); }
        }

        /// <summary>The flow control in force.</summary>
        public Flow Flow {
            get { return (Flow)NativeMethods.TavrelCOMGetInfo(Live(), NativeMethods.INFO_FLOW); }
        }

        /// <summary>Throws away every byte received and not yet read, in the driver too; sends nothing.</summary>
        public void DiscardInBuffer()
        {
            NativeMethods.TavrelCOMDiscardInput(Live());
        }

        /// <summary>True when the transmit queue ran empty within timeout.</summary>
        public bool WaitTransmitEmpty(TimeSpan timeout)
        {
            Live();
            return emptied.Wait(timeout);
        }

        /// <summary>The next transfer failure (as TakeError gives it) within timeout, or null.</summary>
        public Win32Exception WaitError(TimeSpan timeout)
        {
            Live();
            DateTime deadline = DateTime.UtcNow + timeout;
            for (;;) {
                traffic.Reset(); // reads reset it before each attempt too, so no arrival is missed
                Win32Exception error = TakeError();
                TimeSpan left = deadline - DateTime.UtcNow;
                if (error != null || left <= TimeSpan.Zero || !traffic.Wait(left) && DateTime.UtcNow >= deadline)
                    return error ?? TakeError();
            }
        }

        /// <summary>The first transfer failure since the last look (cleared by looking), or null.</summary>
        public Win32Exception TakeError()
        {
            Live();
            NoteError();
            uint code = latched;
            latched = 0;
            return code == 0 ? null : new Win32Exception((int)code, ErrorText(code));
        }

        void NoteError()
        {
            // The library fires the error slot once and then empties it.
            NativeMethods.TavrelCOMAttachEvent(handle, NativeMethods.NOTIFY_ERROR, traffic.Handle);
            uint code = NativeMethods.TavrelCOMGetError(handle);
            if (code != 0 && latched == 0)
                latched = code;
            if (code == ERROR_BROKEN_PIPE)
                broken = true;
        }

        public static string ErrorText(uint code)
        {
            switch (code) {
            case 6: return "The handle is invalid.";
            case 109: return "The pipe has been ended.";
            case 995: return "The I/O operation has been aborted because of either a thread exit or an application request.";
            case 1460: return "This operation returned because the timeout period expired.";
            default: return new Win32Exception((int)code).Message;
            }
        }

        public void Dispose()
        {
            if (handle == IntPtr.Zero)
                return;
            NativeMethods.TavrelCOMClose(handle); // before the events it signals go away
            handle = IntPtr.Zero;
            traffic.Dispose();
            emptied.Dispose();
        }
    }
}

// TavrelCOM for .NET: the library's calls as P/Invoke declarations, and
// SerialInstrument, a small wrapper with line reads that wait and errors as
// Win32Exception.
//
// One source for both platforms: on Windows DllImport("TavrelCOM") loads
// TavrelCOM.dll (a 32-bit process for the 32-bit DLL; __stdcall), on Linux
// mono loads libTavrelCOM.so from the library path (where there is only one
// calling convention). Handles, windows and events are IntPtr, so they stay
// pointer-sized in a 64-bit process; text goes as bytes the wrapper encoded.
//
// Each port has one thread of the binding's that waits on the library's events
// and counts them for the waits under one monitor, so that a close or a cancel
// from another thread ends any wait at once; DataReceived has a second.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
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

    /// <summary>The libc calls a native wait needs: poll over the library's event
    /// descriptors and an eventfd of the binding's own that stops it.</summary>
    static class Libc
    {
        [StructLayout(LayoutKind.Sequential)]
        public struct PollFd { public int Fd; public short Events; public short Revents; }

        public const short POLLIN = 1;
        public const int EINTR = 4, EFD_NONBLOCK = 0x800, EFD_CLOEXEC = 0x80000;

        [DllImport("libc", SetLastError = true)]
        public static extern int poll([In, Out] PollFd[] fds, UIntPtr count, int timeoutMs);

        [DllImport("libc", SetLastError = true)]
        public static extern int eventfd(uint initial, int flags);

        [DllImport("libc", SetLastError = true)]
        public static extern IntPtr write(int fd, ref ulong value, UIntPtr count);

        [DllImport("libc")]
        public static extern int close(int fd);
    }

    /// <summary>An automatic-reset event the library can signal: a Win32 event on
    /// Windows, the library's own (pollable) event elsewhere.</summary>
    sealed class NotifyEvent : IDisposable
    {
        public static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        public readonly AutoResetEvent Win;
        IntPtr posix;

        public NotifyEvent()
        {
            if (Windows) {
                Win = new AutoResetEvent(false);
            } else {
                posix = PosixEvents.TavrelCOMEventCreate(0);
                if (posix == IntPtr.Zero)
                    throw new Win32Exception(8, "cannot create an event");
            }
        }

        public IntPtr Handle {
            get { return Windows ? Win.SafeWaitHandle.DangerousGetHandle() : posix; }
        }

        /// <summary>Natively: readable while the event is signalled.</summary>
        public int Fd {
            get { return PosixEvents.TavrelCOMEventFd(posix); }
        }

        /// <summary>Natively: resets a signalled event, as the wait it released would.</summary>
        public void Consume()
        {
            PosixEvents.TavrelCOMEventWait(posix, 0);
        }

        public void Dispose()
        {
            if (Windows) {
                Win.Dispose();
            } else if (posix != IntPtr.Zero) {
                PosixEvents.TavrelCOMEventClose(posix);
                posix = IntPtr.Zero;
            }
        }
    }

    /// <summary>A time-out as a point on a monotonic clock; Timeout.InfiniteTimeSpan never passes.</summary>
    struct Deadline
    {
        readonly Stopwatch clock;
        readonly TimeSpan timeout;

        public Deadline(TimeSpan timeout, string parameter)
        {
            Check(timeout, parameter);
            this.timeout = timeout;
            clock = Stopwatch.StartNew();
        }

        public static void Check(TimeSpan timeout, string parameter)
        {
            if (timeout < TimeSpan.Zero && timeout != Timeout.InfiniteTimeSpan)
                throw new ArgumentOutOfRangeException(parameter, timeout,
                                                      "a time-out is zero or more, or Timeout.InfiniteTimeSpan");
        }

        /// <summary>What is left, for Monitor.Wait: Timeout.Infinite, else 0 to int.MaxValue
        /// milliseconds (a longer wait comes back and waits again).</summary>
        public int LeftMs()
        {
            if (timeout == Timeout.InfiniteTimeSpan)
                return Timeout.Infinite;
            TimeSpan left = timeout - clock.Elapsed;
            if (left <= TimeSpan.Zero)
                return 0;
            return (int)Math.Min(Math.Ceiling(left.TotalMilliseconds), int.MaxValue);
        }
    }

    /// <summary>
    /// What a port's waits wait on: counts of the library's signals, kept by one pump
    /// thread of the binding's own, and the flags that end waits early. It holds
    /// nothing of the port, so a port nobody holds can be collected while the pump runs.
    /// </summary>
    sealed class Signals
    {
        public readonly object Lock = new object();
        public long Arrivals;  // traffic signals: bytes arrived or a transfer failed
        public long Emptyings; // times the transmit queue ran empty
        public long Cancels;   // CancelRead calls
        public volatile bool Closed;
        public readonly NotifyEvent Traffic = new NotifyEvent(), Emptied = new NotifyEvent();
        readonly ManualResetEvent stopWin;
        readonly int stopFd = -1;

        public Signals()
        {
            if (NotifyEvent.Windows) {
                stopWin = new ManualResetEvent(false);
                return;
            }
            stopFd = Libc.eventfd(0, Libc.EFD_NONBLOCK | Libc.EFD_CLOEXEC);
            if (stopFd < 0) {
                int error = Marshal.GetLastWin32Error();
                Traffic.Dispose();
                Emptied.Dispose();
                throw new Win32Exception(8, "cannot create an event: errno " + error);
            }
        }

        public void Start(string device)
        {
            var pump = new Thread(Run) { IsBackground = true, Name = "TavrelCOM signals " + device };
            pump.Start();
        }

        /// <summary>After the port's close: ends every wait and the pump, which closes the events.</summary>
        public void Stop()
        {
            lock (Lock) {
                Closed = true;
                Monitor.PulseAll(Lock);
            }
            if (NotifyEvent.Windows) {
                stopWin.Set();
            } else {
                ulong one = 1;
                Libc.write(stopFd, ref one, (UIntPtr)8);
            }
        }

        void Run()
        {
            if (NotifyEvent.Windows) {
                var handles = new WaitHandle[] { Traffic.Win, Emptied.Win, stopWin };
                for (int which; (which = WaitHandle.WaitAny(handles)) != 2;)
                    Count(which == 0);
                stopWin.Dispose();
            } else {
                var fds = new[] {
                    new Libc.PollFd { Fd = Traffic.Fd, Events = Libc.POLLIN },
                    new Libc.PollFd { Fd = Emptied.Fd, Events = Libc.POLLIN },
                    new Libc.PollFd { Fd = stopFd, Events = Libc.POLLIN },
                };
                for (;;) {
                    if (Libc.poll(fds, (UIntPtr)fds.Length, -1) < 0) {
                        if (Marshal.GetLastWin32Error() == Libc.EINTR)
                            continue;
                        break;
                    }
                    if (fds[2].Revents != 0)
                        break;
                    if (fds[0].Revents != 0) {
                        Traffic.Consume();
                        Count(true);
                    }
                    if (fds[1].Revents != 0) {
                        Emptied.Consume();
                        Count(false);
                    }
                }
                Libc.close(stopFd);
            }
            Traffic.Dispose();
            Emptied.Dispose();
        }

        void Count(bool traffic)
        {
            lock (Lock) {
                if (traffic)
                    ++Arrivals;
                else
                    ++Emptyings;
                Monitor.PulseAll(Lock);
            }
        }

        public long ArrivalsNow()
        {
            lock (Lock)
                return Arrivals;
        }

        public long EmptyingsNow()
        {
            lock (Lock)
                return Emptyings;
        }

        public const long NotCancellable = -1;

        /// <summary>Waits until ready (looked at under the lock) holds: false when the deadline
        /// passed first. ObjectDisposedException once the port is closed; OperationCanceledException
        /// when CancelRead was called since the count cancels was taken.</summary>
        public bool WaitUntil(Func<bool> ready, Deadline deadline, long cancels, string device)
        {
            lock (Lock) {
                for (;;) {
                    if (Closed)
                        throw new ObjectDisposedException("SerialInstrument", device + ": the port was closed");
                    if (cancels != NotCancellable && Cancels != cancels)
                        throw new OperationCanceledException(device + ": the read was cancelled");
                    if (ready())
                        return true;
                    int left = deadline.LeftMs();
                    if (left == 0)
                        return false;
                    Monitor.Wait(Lock, left);
                }
            }
        }
    }

    /// <summary>The port's handle: closed by Dispose, or by the collector when nobody disposed it.</summary>
    sealed class PortHandle : SafeHandle
    {
        readonly Signals signals;

        public PortHandle(IntPtr opened, Signals signals) : base(IntPtr.Zero, true)
        {
            SetHandle(opened);
            this.signals = signals;
        }

        public override bool IsInvalid {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.TavrelCOMClose(handle); // before the events it signals go away
            signals.Stop();
            return true;
        }
    }

    /// <summary>An open refused because the instrument did not identify itself as asked:
    /// nothing answered (NativeErrorCode 1460) or an instrument answered otherwise (1168).</summary>
    public sealed class IdentificationException : Win32Exception
    {
        /// <summary>The name and trailer the open asked for (null: not checked).</summary>
        public string ExpectedName { get; private set; }
        public string ExpectedTrailer { get; private set; }

        public IdentificationException(int code, string message, string name, string trailer)
            : base(code, message)
        {
            ExpectedName = name;
            ExpectedTrailer = trailer;
        }
    }

    /// <summary>Where the library was looked for, for the error when it is not there.</summary>
    static class LibrarySearch
    {
        public static Exception Missing(Exception error)
        {
            bool windows = NotifyEvent.Windows;
            string file = windows ? "TavrelCOM.dll" : "libTavrelCOM.so";
            var places = new List<string>();
            string assembly = typeof(NativeMethods).Assembly.Location; // empty when loaded from bytes
            places.Add(assembly.Length > 0 ? Path.GetDirectoryName(assembly) : AppDomain.CurrentDomain.BaseDirectory);
            if (windows) {
                places.Add(Environment.SystemDirectory);
                places.Add(Environment.CurrentDirectory);
                places.AddRange(Entries("PATH", ';'));
            } else {
                places.AddRange(Entries("LD_LIBRARY_PATH", ':'));
                places.AddRange(new[] { "/lib", "/usr/lib", "/usr/local/lib" });
            }
            var named = places.Distinct().Select(place => File.Exists(Path.Combine(place, file))
                                                           ? place + " (there, but it did not load)" : place);
            string bits = (IntPtr.Size * 8) + "-bit";
            string message = string.Format(
                "the TavrelCOM library did not load: {0} was not found in: {1}{2}. {3}", file,
                string.Join(", ", named), windows ? "" : ", nor in the system's library cache (ldconfig)",
                windows ? "This " + bits + " process needs the " + (IntPtr.Size == 8 ? "x64" : "x86") +
                          " TavrelCOM.dll beside the program."
                        : "Put it beside the program or name its folder in LD_LIBRARY_PATH (" + bits + " process).");
            if (error is BadImageFormatException)
                return new BadImageFormatException(message, error);
            return new DllNotFoundException(message, error);
        }

        static IEnumerable<string> Entries(string variable, char separator)
        {
            string value = Environment.GetEnvironmentVariable(variable) ?? "";
            return value.Split(separator).Where(entry => entry.Length > 0);
        }
    }

    /// <summary>
    /// An instrument on a serial port: writes lines, reads lines with a time-out,
    /// queries. Text is Latin-1 unless Encoding says otherwise; a character the
    /// encoding lacks, or a NUL, is refused. A line longer than the 4096-byte
    /// receive queue comes in 4096-byte pieces. Library failures are
    /// Win32Exception (NativeErrorCode: the Win32 code); a read that gets no
    /// line in time is TimeoutException. Any call may come from any thread:
    /// each received byte goes to one reader, and Dispose or CancelRead from
    /// another thread ends the waits in progress at once. A port nobody disposed
    /// is closed when the collector takes it.
    /// </summary>
    public sealed class SerialInstrument : IDisposable
    {
        public const int ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3, ERROR_ACCESS_DENIED = 5,
                         ERROR_INVALID_PARAMETER = 87, ERROR_BROKEN_PIPE = 109, ERROR_OPEN_FAILED = 110,
                         ERROR_INVALID_NAME = 123, ERROR_OPERATION_ABORTED = 995, ERROR_NOT_FOUND = 1168,
                         ERROR_TIMEOUT = 1460;
        const int LineCapacity = NativeMethods.QueueCapacity + 1;
        const int Capacity = (int)NativeMethods.QueueCapacity;

        readonly IntPtr raw;      // the library's number for the port; stale after the close, never reused
        readonly PortHandle port; // closes it
        readonly Signals signals;
        // Reads: the buffers and the bytes taken from the library that no line has used yet.
        readonly object readLock = new object();
        readonly byte[] lineBuffer = new byte[LineCapacity];
        readonly byte[] block = new byte[Capacity];
        readonly List<byte> pending = new List<byte>();
        readonly object writeLock = new object(); // a write's pieces go out together
        readonly object queryLock = new object(); // each reply to its own question
        readonly object errorLock = new object();
        uint latched; // a code fetched while waiting that the caller has not taken
        bool broken;  // 109: the far end has gone for good
        Encoding encoding;
        string newLine;
        TimeSpan readTimeout, writeTimeout;
        readonly object handlersLock = new object();
        EventHandler dataReceived;
        bool raising; // the thread that raises DataReceived runs

        /// <summary>The device as Open was given it: "COM5", "/dev/ttyUSB0".</summary>
        public string Device { get; private set; }
        /// <summary>The COM number, -1 for a device opened by path.</summary>
        public int Port { get; private set; }

        /// <summary>What WriteLine adds and ReadLine splits at (default "\n"). "\n", "\r" and
        /// "\r\n" read the library's lines: a CR, an LF or a run of them ends a line, and no
        /// line is empty. Any other text ends a line exactly where it occurs, empty lines included.</summary>
        public string NewLine {
            get { return newLine; }
            set {
                if (string.IsNullOrEmpty(value))
                    throw new ArgumentException("NewLine cannot be empty", "value");
                newLine = value;
            }
        }

        /// <summary>How long ReadLine() and Query(text) wait; Timeout.InfiniteTimeSpan (the default): no limit.</summary>
        public TimeSpan ReadTimeout {
            get { return readTimeout; }
            set {
                Deadline.Check(value, "value");
                readTimeout = value;
            }
        }

        /// <summary>How long a write waits for room in the transmit queue (default 2 s);
        /// Timeout.InfiniteTimeSpan: no limit.</summary>
        public TimeSpan WriteTimeout {
            get { return writeTimeout; }
            set {
                Deadline.Check(value, "value");
                writeTimeout = value;
            }
        }

        /// <summary>Text encoding (default Latin-1); unmappable characters throw.</summary>
        public Encoding Encoding {
            get { return encoding; }
            set {
                encoding = Encoding.GetEncoding(value.CodePage, EncoderFallback.ExceptionFallback,
                                                DecoderFallback.ExceptionFallback);
            }
        }

        /// <summary>Raised after bytes arrived, while some wait to be read, from one thread of
        /// the binding's own (never the library's, never the caller's): arrivals during a
        /// handler give one more raise after it. A handler may read; the port's other
        /// waits go on while it runs. An exception a handler lets out ends that thread, and
        /// with it the process, as on any thread of the program's.</summary>
        public event EventHandler DataReceived {
            add {
                lock (handlersLock) {
                    dataReceived += value;
                    if (raising || signals.Closed)
                        return;
                    raising = true;
                    var owner = new WeakReference<SerialInstrument>(this);
                    Signals watched = signals;
                    new Thread(() => RaiseLoop(watched, owner)) {
                        IsBackground = true, Name = "TavrelCOM events " + Device,
                    }.Start();
                }
            }
            remove {
                lock (handlersLock)
                    dataReceived -= value;
            }
        }

        SerialInstrument(IntPtr opened, string device)
        {
            try {
                signals = new Signals();
            } catch {
                NativeMethods.TavrelCOMClose(opened);
                throw;
            }
            port = new PortHandle(opened, signals);
            raw = opened;
            Device = device;
            Match com = ComName.Match(device);
            Port = com.Success ? int.Parse(com.Groups[1].Value) : -1;
            NewLine = "\n";
            ReadTimeout = Timeout.InfiniteTimeSpan;
            WriteTimeout = TimeSpan.FromSeconds(2);
            Encoding = Encoding.GetEncoding(28591);
            NativeMethods.TavrelCOMAttachEvent(raw, NativeMethods.NOTIFY_RECEIVED | NativeMethods.NOTIFY_ERROR,
                                               signals.Traffic.Handle);
            NativeMethods.TavrelCOMAttachEvent(raw, NativeMethods.NOTIFY_TX_EMPTY, signals.Emptied.Handle);
            signals.Start(device);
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
        /// else the code of the failing system call; a refused identification is an
        /// IdentificationException: 1460 nothing answered, 1168 an instrument answered but
        /// not as asked. DllNotFoundException when the library is not found names the places
        /// looked in.</summary>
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
            IntPtr opened;
            int code;
            try {
                opened = NativeMethods.TavrelCOMOpenDeviceBytes(deviceBytes, nameBytes, trailerBytes);
                code = (int)NativeMethods.TavrelCOMOpenError();
            } catch (DllNotFoundException missing) {
                throw LibrarySearch.Missing(missing);
            } catch (BadImageFormatException foreign) {
                throw LibrarySearch.Missing(foreign);
            }
            if (opened != IntPtr.Zero)
                return new SerialInstrument(opened, device);
            string message = device + ": " + OpenFailure(code, name, trailer);
            if (code == ERROR_TIMEOUT || code == ERROR_NOT_FOUND)
                throw new IdentificationException(code, message, name, trailer);
            throw new Win32Exception(code, message);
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
            var parts = new List<string>();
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
            if (signals.Closed)
                throw new ObjectDisposedException("SerialInstrument", Device + ": the port was closed");
            return raw;
        }

        Win32Exception Gone()
        {
            return new Win32Exception(ERROR_BROKEN_PIPE, string.Format("{0}: the far end has gone", Device));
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
            var deadline = new Deadline(WriteTimeout, "WriteTimeout");
            int left = deadline.LeftMs();
            if (!Monitor.TryEnter(writeLock, left))
                throw new Win32Exception(ERROR_TIMEOUT, Device + ": another write held the transmit queue");
            try {
                QueueHeld(bytes, deadline);
            } finally {
                Monitor.Exit(writeLock);
            }
        }

        void QueueHeld(byte[] bytes, Deadline deadline)
        {
            // Up to a queue's worth goes all or nothing; more goes in pieces, in order.
            int queued = 0;
            do {
                NoteError();
                if (broken)
                    throw Gone();
                int length = Math.Min(Capacity, bytes.Length - queued);
                byte[] piece = bytes;
                if (length != bytes.Length) {
                    piece = new byte[length];
                    Array.Copy(bytes, queued, piece, 0, length);
                }
                long emptied, arrived;
                lock (signals.Lock) { // before the attempt, so a drain after it is seen
                    emptied = signals.Emptyings;
                    arrived = signals.Arrivals;
                }
                if (NativeMethods.TavrelCOMWriteBinary(raw, piece, (uint)length) == 1) {
                    queued += length;
                    continue;
                }
                // Room comes with an emptying; a failure comes as traffic.
                if (!signals.WaitUntil(() => signals.Emptyings != emptied || signals.Arrivals != arrived, deadline,
                                       Signals.NotCancellable, Device))
                    throw new Win32Exception(ERROR_TIMEOUT, string.Format(
                        "{0}: transmit queue full; {1} of {2} bytes queued", Device, queued, bytes.Length));
            } while (queued < bytes.Length);
        }

        /// <summary>ReadLine(ReadTimeout).</summary>
        public string ReadLine()
        {
            return ReadLine(ReadTimeout);
        }

        /// <summary>The next line without its line end (see NewLine), waiting up to timeout
        /// (Timeout.InfiniteTimeSpan: no limit). TimeoutException when none came in time,
        /// Win32Exception when the far end has gone, OperationCanceledException after
        /// CancelRead, ObjectDisposedException when the port was closed meanwhile.</summary>
        public string ReadLine(TimeSpan timeout)
        {
            var deadline = new Deadline(timeout, "timeout");
            long cancels = CancelsNow();
            for (;;) {
                long seen = signals.ArrivalsNow(); // before the attempt, so an arrival after it ends the wait
                string line;
                if (TakeLine(out line))
                    return line;
                NoteError();
                if (broken)
                    throw Gone();
                if (!signals.WaitUntil(() => signals.Arrivals != seen, deadline, cancels, Device))
                    throw new TimeoutException(string.Format("{0}: no line within {1}", Device, timeout));
            }
        }

        long CancelsNow()
        {
            Live();
            lock (signals.Lock)
                return signals.Cancels;
        }

        bool TakeLine(out string line)
        {
            lock (readLock) {
                Live();
                byte[] separator = newLine == "\n" || newLine == "\r" || newLine == "\r\n"
                                       ? null : Encoding.GetBytes(newLine);
                if (separator == null && pending.Count == 0)
                    return TakeLibraryLine(out line);
                while (!TakePendingLine(separator, out line)) {
                    if (!Refill())
                        return false;
                }
                return true;
            }
        }

        bool TakeLibraryLine(out string line)
        {
            // Filled with non-zero bytes: the terminator is then the last NUL,
            // and a NUL received inside the line survives.
            for (int i = 0; i < lineBuffer.Length; ++i)
                lineBuffer[i] = 0xFF;
            line = null;
            if (NativeMethods.TavrelCOMRead(raw, lineBuffer, LineCapacity) != 1)
                return false;
            line = Encoding.GetString(lineBuffer, 0, Array.LastIndexOf(lineBuffer, (byte)0));
            return true;
        }

        static bool IsLineEnd(byte b)
        {
            return b == (byte)'\r' || b == (byte)'\n';
        }

        // A line out of the bytes already taken: at separator, or (null) as the library
        // splits them; a queue's worth without a line end is a piece.
        bool TakePendingLine(byte[] separator, out string line)
        {
            line = null;
            int end, endLength;
            if (separator == null) {
                int start = 0;
                while (start < pending.Count && IsLineEnd(pending[start]))
                    ++start;
                pending.RemoveRange(0, start);
                end = pending.FindIndex(IsLineEnd);
                endLength = 1;
            } else {
                end = IndexOf(pending, separator);
                endLength = separator.Length;
            }
            if (end < 0) {
                if (pending.Count < Capacity)
                    return false;
                end = Capacity;
                endLength = 0;
            }
            byte[] bytes = pending.GetRange(0, end).ToArray();
            pending.RemoveRange(0, end + endLength);
            line = Encoding.GetString(bytes);
            return true;
        }

        static int IndexOf(List<byte> bytes, byte[] wanted)
        {
            for (int i = 0; i + wanted.Length <= bytes.Count; ++i) {
                int matched = 0;
                while (matched < wanted.Length && bytes[i + matched] == wanted[matched])
                    ++matched;
                if (matched == wanted.Length)
                    return i;
            }
            return -1;
        }

        bool Refill()
        {
            uint n = NativeMethods.TavrelCOMReadBinary(raw, block, (uint)block.Length);
            for (int i = 0; i < n; ++i)
                pending.Add(block[i]);
            return n > 0;
        }

        // Up to count bytes into output at offset: the ones taken for lines first.
        int TakeBytes(byte[] output, int offset, int count)
        {
            lock (readLock) {
                Live();
                int got = Math.Min(count, pending.Count);
                pending.CopyTo(0, output, offset, got);
                pending.RemoveRange(0, got);
                while (got < count) {
                    uint n = NativeMethods.TavrelCOMReadBinary(raw, block, (uint)Math.Min(block.Length, count - got));
                    if (n == 0)
                        break;
                    Array.Copy(block, 0, output, offset + got, (int)n);
                    got += (int)n;
                }
                return got;
            }
        }

        /// <summary>Up to max raw bytes, waiting up to timeout for all of them; fewer when time ran
        /// out or CancelRead ended the wait after some came (none: OperationCanceledException).</summary>
        public byte[] ReadBinary(int max, TimeSpan timeout)
        {
            if (max < 0)
                throw new ArgumentOutOfRangeException("max", "zero or more bytes");
            var deadline = new Deadline(timeout, "timeout");
            long cancels = CancelsNow();
            byte[] output = new byte[max];
            int got = 0;
            while (got < max) {
                long seen = signals.ArrivalsNow();
                got += TakeBytes(output, got, max - got);
                if (got == max)
                    break;
                NoteError();
                if (broken)
                    break;
                try {
                    if (!signals.WaitUntil(() => signals.Arrivals != seen, deadline, cancels, Device))
                        break;
                } catch (OperationCanceledException) {
                    if (got == 0)
                        throw;
                    break;
                }
            }
            if (got == 0 && broken)
                throw Gone();
            Array.Resize(ref output, got);
            return output;
        }

        /// <summary>Ends the reads waiting at this moment (ReadLine, ReadBinary, Query) with
        /// OperationCanceledException; bytes they had taken stay for the next read.</summary>
        public void CancelRead()
        {
            Live();
            lock (signals.Lock) {
                ++signals.Cancels;
                Monitor.PulseAll(signals.Lock);
            }
        }

        /// <summary>WriteLine(text), then the reply line; from several threads each gets its own reply.</summary>
        public string Query(string text, TimeSpan timeout)
        {
            lock (queryLock) {
                WriteLine(text);
                return ReadLine(timeout);
            }
        }

        /// <summary>Query(text, ReadTimeout).</summary>
        public string Query(string text)
        {
            return Query(text, ReadTimeout);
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
            get {
                lock (readLock)
                    return pending.Count + (int)NativeMethods.TavrelCOMGetInfo(Live(), NativeMethods.INFO_RECEIVE_QUEUED);
            }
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
            lock (readLock) {
                NativeMethods.TavrelCOMDiscardInput(Live());
                pending.Clear();
            }
        }

        /// <summary>True once nothing is left to send (at once when nothing is), false when
        /// output was still left after timeout.</summary>
        public bool WaitTransmitEmpty(TimeSpan timeout)
        {
            var deadline = new Deadline(timeout, "timeout");
            for (;;) {
                long seen = signals.EmptyingsNow();
                if (BytesToWrite == 0)
                    return true;
                if (!signals.WaitUntil(() => signals.Emptyings != seen, deadline, Signals.NotCancellable, Device))
                    return false;
            }
        }

        /// <summary>The next transfer failure (as TakeError gives it) within timeout, or null.</summary>
        public Win32Exception WaitError(TimeSpan timeout)
        {
            var deadline = new Deadline(timeout, "timeout");
            for (;;) {
                long seen = signals.ArrivalsNow();
                Win32Exception error = TakeError();
                if (error != null)
                    return error;
                if (!signals.WaitUntil(() => signals.Arrivals != seen, deadline, Signals.NotCancellable, Device))
                    return TakeError();
            }
        }

        /// <summary>The first transfer failure since the last look (cleared by looking), or null.</summary>
        public Win32Exception TakeError()
        {
            Live();
            NoteError();
            uint code;
            lock (errorLock) {
                code = latched;
                latched = 0;
            }
            return code == 0 ? null : new Win32Exception((int)code, ErrorText(code));
        }

        void NoteError()
        {
            uint code = NativeMethods.TavrelCOMGetError(raw);
            if (code == 0)
                return;
            // The library fires the error slot once and then empties it; a failure
            // before it is filled again is fetched here.
            NativeMethods.TavrelCOMAttachEvent(raw, NativeMethods.NOTIFY_ERROR, signals.Traffic.Handle);
            uint later = NativeMethods.TavrelCOMGetError(raw);
            lock (errorLock) {
                if (latched == 0)
                    latched = code;
                if (code == ERROR_BROKEN_PIPE || later == ERROR_BROKEN_PIPE)
                    broken = true;
            }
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

        // The DataReceived thread: holds the port only while it raises, so that a port
        // nobody holds is still collected.
        static void RaiseLoop(Signals signals, WeakReference<SerialInstrument> owner)
        {
            long seen = -1; // bytes that came before the first handler are announced too
            for (;;) {
                lock (signals.Lock) {
                    while (signals.Arrivals == seen && !signals.Closed)
                        Monitor.Wait(signals.Lock);
                    if (signals.Closed)
                        return;
                    seen = signals.Arrivals;
                }
                if (!RaiseOnce(owner))
                    return;
                ScrubStack(8);
            }
        }

        struct StackWords
        {
            public IntPtr A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P;
            public IntPtr Q, R, S, T, U, V, W, X, Y, Z, A2, B2, C2, D2, E2, F2;
        }

        /// <summary>Overwrites the stack below the loop with zeros (locals start zeroed), so
        /// that no word left by the raise still points at the port while the thread waits:
        /// a collector that scans stacks conservatively would otherwise keep a forgotten
        /// port alive.</summary>
        [MethodImpl(MethodImplOptions.NoInlining)]
        static IntPtr ScrubStack(int depth)
        {
            var words = new StackWords();
            return depth > 0 ? ScrubStack(depth - 1) : words.A;
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static bool RaiseOnce(WeakReference<SerialInstrument> owner)
        {
            SerialInstrument instrument;
            if (!owner.TryGetTarget(out instrument))
                return false;
            if (instrument.signals.Closed || !instrument.Waiting())
                return true;
            EventHandler handler; // after the look, so a handler removed before bytes came is not called
            lock (instrument.handlersLock)
                handler = instrument.dataReceived;
            if (handler != null)
                handler(instrument, EventArgs.Empty);
            return true;
        }

        bool Waiting()
        {
            lock (readLock)
                return pending.Count > 0 || NativeMethods.TavrelCOMGetInfo(raw, NativeMethods.INFO_RECEIVE_QUEUED) > 0;
        }

        /// <summary>Closes the port; reads, writes and waits in progress on other threads end at
        /// once with ObjectDisposedException. A second Dispose does nothing.</summary>
        public void Dispose()
        {
            lock (signals.Lock) {
                if (signals.Closed)
                    return;
                signals.Closed = true;
                Monitor.PulseAll(signals.Lock);
            }
            port.Dispose(); // closes the port, then stops the pump
        }
    }
}

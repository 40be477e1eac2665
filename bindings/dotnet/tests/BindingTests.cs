// The C# binding against the library and the simulated instrument on a pty.
// TAVRELCOM_SIM names tavrel-sim. The C# examples of docs/hosts/csharp.md are
// compiled and run by tests/hosts/test_guides.py.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using TavrelCOM;

static partial class BindingTests
{
    const int Port = 5;
    static readonly TimeSpan Bound = TimeSpan.FromSeconds(10);

    // The instrument as a child process: its pty, its reports, its stdin.
    sealed class Sim : IDisposable
    {
        readonly Process process;
        readonly List<string> reports = new List<string>();
        public readonly string Path;

        public Sim(string arguments)
        {
            var start = new ProcessStartInfo(Environment.GetEnvironmentVariable("TAVRELCOM_SIM"), arguments) {
                UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true,
            };
            process = Process.Start(start);
            process.OutputDataReceived += (sender, line) => {
                if (line.Data == null)
                    return;
                lock (reports) {
                    reports.Add(line.Data);
                    Monitor.PulseAll(reports);
                }
            };
            process.BeginOutputReadLine();
            Path = WaitReport(line => line.StartsWith("READY ")).Substring(6);
            Environment.SetEnvironmentVariable("TAVRELCOM_COM" + Port, Path);
        }

        // Waits until the reports so far satisfy done; fails after the bound.
        void WaitReports(Func<List<string>, bool> done)
        {
            DateTime deadline = DateTime.UtcNow + Bound;
            lock (reports) {
                while (!done(reports)) {
                    TimeSpan left = deadline - DateTime.UtcNow;
                    if (left <= TimeSpan.Zero)
                        throw new Exception("the instrument never reported it; it said:\n" + string.Join("\n", reports));
                    Monitor.Wait(reports, left);
                }
            }
        }

        public string WaitReport(Func<string, bool> wanted)
        {
            string found = null;
            WaitReports(all => (found = all.FirstOrDefault(wanted)) != null);
            return found;
        }

        public string WaitReport(string line) { return WaitReport(seen => seen == line); }

        static bool IsStats(string line) { return line.StartsWith("STATS "); }

        // Reports come through a pipe and answers through the pty, so a reply
        // can arrive before the report that preceded it; a stats round trip
        // through the control input lets every earlier report in first.
        public bool Reported(Func<string, bool> wanted)
        {
            int before;
            lock (reports)
                before = reports.Count(IsStats);
            Command("stats");
            WaitReports(all => all.Count(IsStats) > before);
            lock (reports)
                return reports.Any(wanted);
        }

        public void Command(string text)
        {
            process.StandardInput.Write(text + "\n");
            process.StandardInput.Flush();
        }

        public void Dispose()
        {
            try {
                Command("quit");
                process.StandardInput.Close();
            } catch (IOException) {
            }
            if (!process.WaitForExit(10000))
                process.Kill();
            process.WaitForExit();
        }
    }

    static void Expect(bool condition, string what)
    {
        if (!condition)
            throw new Exception("expected: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected <{1}>, got <{2}>", what, expected, actual));
    }

    static T Throws<T>(Action action, string what) where T : Exception
    {
        try {
            action();
        } catch (T caught) {
            return caught;
        }
        throw new Exception("expected " + typeof(T).Name + ": " + what);
    }

    static byte[] BlockPattern(int size)
    {
        var bytes = new byte[size];
        for (int i = 0; i < size; ++i)
            bytes[i] = (byte)((i * 7 + 3) & 0xFF);
        return bytes;
    }

    const string Identified = "--name SIM --trailer \"REV B\"";
    // Where the cases make files and links; made before the first, removed after the last.
    static readonly string Scratch = System.IO.Path.Combine(System.IO.Path.GetTempPath(),
                                                            "tavrelcom-cs-" + Process.GetCurrentProcess().Id);
    static readonly string ByIdLink = System.IO.Path.Combine(Scratch, "serial", "by-id",
                                                             "usb-Tavrel_SIM_A1B2C3-if00-port0");

    // Polls a condition that no event of the wrapper announces; fails after the bound.
    static void WaitUntil(Func<bool> condition, string what)
    {
        DateTime deadline = DateTime.UtcNow + Bound;
        while (!condition()) {
            if (DateTime.UtcNow > deadline)
                throw new Exception("never came: " + what);
            Thread.Sleep(2);
        }
    }

    // Another process holding a port open: this program run with --hold DEVICE.
    sealed class Holder : IDisposable
    {
        readonly Process process;

        public Holder(string device)
        {
            var start = new ProcessStartInfo("mono", string.Format("\"{0}\" --hold \"{1}\"",
                System.Reflection.Assembly.GetExecutingAssembly().Location, device)) {
                UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true,
            };
            process = Process.Start(start);
            Equal("open", process.StandardOutput.ReadLine(), "the holder's report");
        }

        public void Dispose()
        {
            process.StandardInput.Close();
            if (!process.WaitForExit(30000))
                process.Kill();
            process.WaitForExit();
        }
    }

    static int Hold(string device)
    {
        using (SerialInstrument.Open(device)) {
            Console.WriteLine("open");
            Console.In.ReadToEnd();
        }
        return 0;
    }

    // One reason an open fails: what it opens (starting what it needs into the list),
    // the name asked for, the library's code, and the message.
    sealed class OpenFailure
    {
        public string What;
        public Func<List<IDisposable>, string> Device;
        public string Name;
        public int Code;
        public string Message;
        public bool Identification; // refused by the identification: an IdentificationException
    }

    // An instrument of its own for one failure; its pty's path.
    static string Started(List<IDisposable> parts, string options)
    {
        var sim = new Sim(options);
        parts.Add(sim);
        return sim.Path;
    }

    static readonly OpenFailure[] OpenFailures = {
        new OpenFailure { What = "missing path", Device = parts => System.IO.Path.Combine(Scratch, "ttyUSB9"),
                          Code = SerialInstrument.ERROR_FILE_NOT_FOUND, Message = "no such port, or no serial device there" },
        new OpenFailure { What = "unmapped COM0", Device = parts => "COM0",
                          Code = SerialInstrument.ERROR_FILE_NOT_FOUND, Message = "no such port, or no serial device there" },
        new OpenFailure { What = "busy in another process", Name = "SIM", Device = parts => {
                              string path = Started(parts, "--name SIM");
                              parts.Add(new Holder(path));
                              return path;
                          }, Code = SerialInstrument.ERROR_ACCESS_DENIED,
                          Message = "access denied: another program has it open, or this user may not use it" },
        new OpenFailure { What = "silent instrument", Name = "SIM", Device = parts => Started(parts, "--hear never"),
                          Code = SerialInstrument.ERROR_TIMEOUT, Identification = true,
                          Message = "nothing answered the identification (name \"SIM\")" },
        new OpenFailure { What = "wrong instrument", Name = "SIM", Device = parts => Started(parts, "--name OTHER"),
                          Code = SerialInstrument.ERROR_NOT_FOUND, Identification = true,
                          Message = "an instrument answered, but not as asked (name \"SIM\")" },
        new OpenFailure { What = "bad name", Device = parts => "COM256",
                          Code = SerialInstrument.ERROR_INVALID_NAME, Message = "not a name a port can have" },
    };

    // Names no port can have; COM5 is the instrument, which a name cut short would reach.
    static readonly string[] BadNames = {
        "COM256", "COM-1", "COM1x", "NUL", "", "COM5\x01", "COM5\n", "dev/ttyUSB0", "/dev/" + new string('x', 5000),
        "COM5\0", "COM5\0trailing",
    };

    // name, instrument options, the case
    static readonly List<Tuple<string, string, Action<Sim>>> Cases = new List<Tuple<string, string, Action<Sim>>> {
        Case("open with and without identification", Identified, sim => {
            var asks = new[] { new string[] { null, null }, new[] { "SIM", null }, new[] { null, "REV B" },
                               new[] { "SIM", "REV B" } };
            foreach (var ask in asks)
                using (var instrument = SerialInstrument.Open(Port, ask[0], ask[1]))
                    Equal("PONG", instrument.Query("PING", Bound), "reply with " + ask[0] + "/" + ask[1]);
        }),
        Case("an instrument that does not identify as expected is refused", Identified, sim => {
            foreach (var ask in new[] { new[] { "OTHER", null }, new[] { "SIM", "REV C" } }) {
                var refused = Throws<Win32Exception>(() => SerialInstrument.Open(Port, ask[0], ask[1]), ask[0]);
                Equal(SerialInstrument.ERROR_NOT_FOUND, refused.NativeErrorCode, "code");
                Expect(refused.Message.StartsWith("COM5: an instrument answered, but not as asked"), refused.Message);
            }
            using (var instrument = SerialInstrument.Open(Port))
                Equal("PONG", instrument.Query("PING", Bound), "the refusals left the port free");
        }),
        Case("ports that cannot open", Identified, sim => {
            Environment.SetEnvironmentVariable("TAVRELCOM_COM7", "/nonexistent/tty");
            var missing = Throws<Win32Exception>(() => SerialInstrument.Open(7), "unmapped port");
            Expect(missing.Message.Contains("COM7"), missing.Message);
            Equal(SerialInstrument.ERROR_FILE_NOT_FOUND, missing.NativeErrorCode, "code of a missing port");
            using (SerialInstrument.Open(Port)) {
                var busy = Throws<Win32Exception>(() => SerialInstrument.Open(Port), "a busy port");
                Equal(SerialInstrument.ERROR_ACCESS_DENIED, busy.NativeErrorCode, "code of a busy port");
                Throws<Win32Exception>(() => SerialInstrument.Open(sim.Path), "a busy port by its path");
            }
            string plainFile = System.IO.Path.Combine(Scratch, "plain");
            File.WriteAllText(plainFile, "");
            foreach (string device in new[] { plainFile, Scratch, "/dev/null" }) {
                var refused = Throws<Win32Exception>(() => SerialInstrument.Open(device), device);
                Equal(SerialInstrument.ERROR_FILE_NOT_FOUND, refused.NativeErrorCode, "the code of " + device);
            }
            Equal(0L, new FileInfo(plainFile).Length, "the plain file untouched");
            Throws<ArgumentOutOfRangeException>(() => SerialInstrument.Open(256), "COM256");
            Throws<ArgumentOutOfRangeException>(() => SerialInstrument.Open(-1), "COM-1");
            Throws<ArgumentNullException>(() => SerialInstrument.Open(null), "no device");
            Throws<ArgumentException>(() => SerialInstrument.Open(Port, "S\0M"), "a NUL in the name");
        }),
        Case("open by path and by COM name", Identified + " --link " + ByIdLink, sim => {
            Environment.SetEnvironmentVariable("TAVRELCOM_COM23", sim.Path);
            var ways = new List<Tuple<Func<SerialInstrument>, string, int>> {
                Tuple.Create((Func<SerialInstrument>)(() => SerialInstrument.Open(sim.Path, "SIM")), sim.Path, -1),
                Tuple.Create((Func<SerialInstrument>)(() => SerialInstrument.Open(ByIdLink, "SIM")), ByIdLink, -1),
                Tuple.Create((Func<SerialInstrument>)(() => SerialInstrument.Open("COM23", "SIM")), "COM23", 23),
                Tuple.Create((Func<SerialInstrument>)(() => SerialInstrument.Open("com23", "SIM")), "com23", 23),
                Tuple.Create((Func<SerialInstrument>)(() => SerialInstrument.Open(23, "SIM")), "COM23", 23),
            };
            foreach (var way in ways) {
                using (var instrument = way.Item1()) {
                    Equal(way.Item2, instrument.Device, "the device");
                    Equal(way.Item3, instrument.Port, "the COM number of " + way.Item2);
                    Equal("PONG", instrument.Query("PING", Bound), "a reply through " + way.Item2);
                }
            }
            Expect(sim.Reported(line => line == "RX VER"), "identified");
        }),
        Case("each open failure has its own code", Identified, sim => {
            Environment.SetEnvironmentVariable("TAVRELCOM_COM0", null);
            foreach (var failure in OpenFailures) {
                var parts = new List<IDisposable>();
                try {
                    string device = failure.Device(parts);
                    var error = Throws<Win32Exception>(() => SerialInstrument.Open(device, failure.Name), failure.What);
                    Equal(failure.Code, error.NativeErrorCode, "the code of " + failure.What);
                    Equal(device + ": " + failure.Message, error.Message, "the message of " + failure.What);
                    Equal(failure.Identification, error is IdentificationException, "an identification refusal: " +
                          failure.What);
                } finally {
                    parts.Reverse();
                    foreach (var part in parts)
                        part.Dispose();
                }
            }
        }),
        Case("bad names are refused without touching a device", Identified, sim => {
            foreach (string device in BadNames) {
                var error = Throws<Win32Exception>(() => SerialInstrument.Open(device, "SIM"), device);
                Equal(SerialInstrument.ERROR_INVALID_NAME, error.NativeErrorCode, "the code of " + device);
            }
            Expect(!sim.Reported(line => line == "RX VER"), "no identification reached the instrument");
        }),
        Case("the port's counts and settings", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                Equal(9600, instrument.BaudRate, "the rate of the open");
                Equal(Flow.XonXoff, instrument.Flow, "the flow control of the open");
                Equal(0, instrument.BytesToRead, "nothing received");
                Equal(0, instrument.BytesToWrite, "nothing to send");
                instrument.SetParams(9600, Flow.None); // the pattern holds XON and XOFF bytes
                Equal(Flow.None, instrument.Flow, "flow control set");
                instrument.WriteLine("BLOCK 3000");
                WaitUntil(() => instrument.BytesToRead == 3000, "3000 bytes received");
                Equal(1000, instrument.ReadBinary(1000, TimeSpan.Zero).Length, "a block read");
                Equal(2000, instrument.BytesToRead, "what the block read left");
                Equal(2000, instrument.ReadBinary(2000, TimeSpan.Zero).Length, "the rest");
                Equal(0, instrument.BytesToRead, "all read");
                instrument.SetParams(9600, Flow.XonXoff); // so that the instrument's XOFF holds the output
                sim.Command("xoff");
                sim.WaitReport("STOPPED"); // the host's output is held from here on
                instrument.WriteBinary(Enumerable.Repeat((byte)'A', 1000).ToArray());
                instrument.WriteBinary(Enumerable.Repeat((byte)'B', 500).ToArray());
                Equal(1500, instrument.BytesToWrite, "held output, the write under way included");
                sim.Command("xon");
                WaitUntil(() => instrument.BytesToWrite == 0, "the output gone");
                instrument.WriteLine("\r\nCOUNT");
                Equal("?", instrument.ReadLine(Bound), "the reply to the held line");
                Equal("COUNT " + ("BLOCK 3000\n".Length + 1500 + "\r\nCOUNT\n".Length), instrument.ReadLine(Bound),
                      "bytes heard");
                instrument.SetParams(19200, Flow.RtsCts);
                Equal(19200, instrument.BaudRate, "the rate set");
                Equal(Flow.RtsCts, instrument.Flow, "the flow control set");
                Throws<Win32Exception>(() => instrument.SetParams(0, Flow.None), "0 baud");
                Equal(19200, instrument.BaudRate, "the rate after a refusal");
                Equal(Flow.RtsCts, instrument.Flow, "the flow control after a refusal");
            }
        }),
        Case("an open that fell back reports 19200 baud", "--name SIM --hear 19200", sim => {
            using (var instrument = SerialInstrument.Open(Port, "SIM")) {
                Equal(19200, instrument.BaudRate, "the rate the open fell back to");
                Equal(Flow.XonXoff, instrument.Flow, "the flow control of the open");
                Equal("PONG", instrument.Query("PING", Bound), "at that rate");
            }
        }),
        Case("DiscardInBuffer throws away what came and sends nothing", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                sim.Command("sendhex 4f 4c 44 0d 0a 48 41 4c 46"); // OLD, a line end, HALF
                WaitUntil(() => instrument.BytesToRead == 9, "9 bytes received");
                instrument.DiscardInBuffer();
                Equal(0, instrument.BytesToRead, "after the discard");
                Throws<TimeoutException>(() => instrument.ReadLine(TimeSpan.Zero), "the discarded line");
                Equal(0, instrument.ReadBinary(10, TimeSpan.Zero).Length, "the discarded bytes");
                Expect(!sim.Reported(line => line.StartsWith("RX ") || line == "ESC"), "the discard sent something");
                Equal("PONG", instrument.Query("PING", Bound), "the port goes on");
            }
        }),
        Case("lines both ways, Latin-1 by default, settable", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                instrument.Write("PI");
                instrument.Write("NG\r");
                Equal("PONG", instrument.ReadLine(Bound), "split write");
                instrument.WriteLine("ECHO caf\u00e9");
                Equal("caf\u00e9", instrument.ReadLine(Bound), "Latin-1 echo");
                sim.WaitReport("RX ECHO caf\\xE9");
                instrument.Encoding = Encoding.UTF8;
                Equal("\u20ac", instrument.Query("ECHO \u20ac", Bound), "UTF-8 echo");
                sim.WaitReport("RX ECHO \\xE2\\x82\\xAC");
                instrument.Encoding = Encoding.GetEncoding(28591);
                Throws<EncoderFallbackException>(() => instrument.WriteLine("\u20ac"), "no euro in Latin-1");
                Throws<ArgumentException>(() => instrument.WriteLine("A\0B"), "a NUL in text");
                sim.Command("sendhex 41 00 42 0d");
                Equal("A\0B", instrument.ReadLine(Bound), "a received NUL survives");
                instrument.NewLine = "\r\n";
                Equal("PONG", instrument.Query("PING", Bound), "CRLF line end");
                Expect(!sim.Reported(line => line.StartsWith("RX A") || line == "RX ?"), "refused text was sent");
            }
        }),
        Case("ReadLine times out", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                Throws<TimeoutException>(() => instrument.ReadLine(TimeSpan.Zero), "nothing queued");
                Throws<TimeoutException>(() => instrument.ReadLine(TimeSpan.FromMilliseconds(300)), "nothing came");
                sim.Command("sendhex 48 41");
                Throws<TimeoutException>(() => instrument.ReadLine(TimeSpan.FromMilliseconds(300)), "half a line");
                sim.Command("sendhex 4c 46 0a");
                Equal("HALF", instrument.ReadLine(Bound), "the line once whole");
                Equal(null, instrument.TakeError(), "no error");
            }
        }),
        Case("blocks both ways, every byte checked", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                instrument.SetParams(9600, Flow.None); // pattern bytes equal to XON/XOFF are data
                const int size = 256 * 1024;
                instrument.WriteLine("BLOCK " + size);
                byte[] block = instrument.ReadBinary(size, TimeSpan.FromSeconds(60));
                Expect(block.SequenceEqual(BlockPattern(size)), "the block intact");
                Equal(0, instrument.ReadBinary(10, TimeSpan.Zero).Length, "nothing more");
                instrument.WriteTimeout = Bound;
                instrument.WriteBinary(Enumerable.Repeat((byte)'A', 10000).ToArray());
                instrument.WriteLine("\r\nCOUNT");
                var replies = new List<string>();
                while (replies.Count == 0 || !replies.Last().StartsWith("COUNT"))
                    replies.Add(instrument.ReadLine(Bound));
                int heard = ("BLOCK " + size + "\n").Length + 10000 + "\r\nCOUNT\n".Length;
                Equal("COUNT " + heard, replies.Last(), "bytes heard");
            }
        }),
        Case("a write that does not fit is a Win32Exception", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                sim.Command("xoff");
                sim.WaitReport("STOPPED"); // the host's output is held from here on
                instrument.WriteTimeout = TimeSpan.Zero;
                var full = Throws<Win32Exception>(() => {
                    for (int i = 0; i < 10000; ++i)
                        instrument.WriteBinary(new byte[1000]);
                }, "writes refused while output is held");
                Equal(SerialInstrument.ERROR_TIMEOUT, full.NativeErrorCode, "code");
                Expect(full.Message.Contains("transmit queue full"), full.Message);
                instrument.WriteTimeout = Bound;
                var writer = new Thread(() => instrument.WriteBinary(new byte[3000]));
                writer.Start();
                sim.Command("xon");
                Expect(writer.Join(Bound), "the waiting write finished after XON");
            }
        }),
        Case("abort drops held output and reports the cancelled write", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                sim.Command("xoff");
                sim.WaitReport("STOPPED"); // the host's output is held from here on
                instrument.Write("HELD OUTPUT\r");
                // Held output never drains; meanwhile the transmit worker's write is under way.
                Expect(!instrument.WaitTransmitEmpty(TimeSpan.FromMilliseconds(300)), "held output drained");
                instrument.Abort();
                sim.WaitReport("ESC");
                Win32Exception error = instrument.WaitError(Bound);
                Expect(error != null, "a latched error");
                Equal(SerialInstrument.ERROR_OPERATION_ABORTED, error.NativeErrorCode, "code");
                Expect(error.Message.Contains("aborted"), error.Message);
                Equal(null, instrument.TakeError(), "cleared by looking");
                sim.Command("xon");
                Equal("PONG", instrument.Query("PING", Bound), "the port goes on");
                Expect(!sim.Reported(line => line.Contains("HELD")), "held bytes went out");
            }
        }),
        Case("line settings", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                instrument.SetParams(19200, Flow.RtsCts);
                sim.WaitReport("BAUD 19200");
                var refused = Throws<Win32Exception>(() => instrument.SetParams(0, Flow.None), "0 baud");
                Equal(SerialInstrument.ERROR_INVALID_PARAMETER, refused.NativeErrorCode, "code");
                Throws<Win32Exception>(() => instrument.SetParams(9600, (Flow)3), "flow 3");
                instrument.SetParams(9600, Flow.XonXoff);
                Equal("PONG", instrument.Query("PING", Bound), "after the settings");
            }
        }),
        Case("the far end going away", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                sim.Command("hangup");
                var gone = Throws<Win32Exception>(() => instrument.ReadLine(Bound), "a read on a vanished line");
                Equal(SerialInstrument.ERROR_BROKEN_PIPE, gone.NativeErrorCode, "code");
                Equal(109, instrument.TakeError().NativeErrorCode, "the latched error");
            }
        }),
        Case("Dispose closes; using closes on an exception", Identified, sim => {
            SerialInstrument kept = null;
            Throws<InvalidOperationException>(() => {
                using (var instrument = SerialInstrument.Open(Port)) {
                    kept = instrument;
                    throw new InvalidOperationException("instrument program failed");
                }
            }, "the exception passes");
            Throws<ObjectDisposedException>(() => kept.WriteLine("PING"), "WriteLine after Dispose");
            Throws<ObjectDisposedException>(() => kept.ReadLine(Bound), "ReadLine after Dispose");
            Throws<ObjectDisposedException>(() => kept.Abort(), "Abort after Dispose");
            Throws<ObjectDisposedException>(() => kept.DiscardInBuffer(), "DiscardInBuffer after Dispose");
            Throws<ObjectDisposedException>(() => { int n = kept.BytesToRead; }, "BytesToRead after Dispose");
            Throws<ObjectDisposedException>(() => { Flow f = kept.Flow; }, "Flow after Dispose");
            kept.Dispose();
            using (var again = SerialInstrument.Open(Port))
                Equal("PONG", again.Query("PING", Bound), "released");
        }),
        Case("the declarations of the calls", Identified, sim => {
            Equal(IntPtr.Zero, NativeMethods.TavrelCOMOpenDevice("COM256", null, null), "open device, bad name");
            Equal(123u, NativeMethods.TavrelCOMOpenError(), "open error, bad name");
            Equal(IntPtr.Zero, NativeMethods.TavrelCOMOpenDeviceBytes(Encoding.ASCII.GetBytes("NUL\0"), null, null),
                  "open device bytes, bad name");
            IntPtr byPath = NativeMethods.TavrelCOMOpenDevice(sim.Path, "SIM", "REV B");
            Expect(byPath != IntPtr.Zero, "open device");
            Equal(0u, NativeMethods.TavrelCOMOpenError(), "open error after a success");
            Equal(9600u, NativeMethods.TavrelCOMGetInfo(byPath, NativeMethods.INFO_BAUD), "get info");
            Equal(NativeMethods.FLOW_XONXOFF, NativeMethods.TavrelCOMGetInfo(byPath, NativeMethods.INFO_FLOW), "get info, flow");
            Equal(0u, NativeMethods.TavrelCOMGetInfo(byPath, 99), "get info, unknown selector");
            Equal(1, NativeMethods.TavrelCOMDiscardInput(byPath), "discard input");
            NativeMethods.TavrelCOMClose(byPath);
            Equal(0u, NativeMethods.TavrelCOMGetInfo(byPath, NativeMethods.INFO_BAUD), "get info, closed handle");
            Equal(0, NativeMethods.TavrelCOMDiscardInput(byPath), "discard input, closed handle");
            IntPtr port = NativeMethods.TavrelCOMOpen(Port, "SIM", "REV B");
            Expect(port != IntPtr.Zero, "open");
            IntPtr received = PosixEvents.TavrelCOMEventCreate(0);
            IntPtr target = PosixTargets.TavrelCOMTargetCreate();
            try {
                Equal(1, NativeMethods.TavrelCOMAttachEvent(port, NativeMethods.NOTIFY_RECEIVED, received), "attach event");
                Equal(1, NativeMethods.TavrelCOMAttachMsg(port, target, 0x400, NativeMethods.NOTIFY_RECEIVED), "attach msg");
                Equal(1, NativeMethods.TavrelCOMSetParam(port, 9600, NativeMethods.FLOW_NONE), "set param");
                Equal(1, NativeMethods.TavrelCOMWrite(port, "PING\n"), "write");
                Equal(1, PosixEvents.TavrelCOMEventWait(received, 10000), "received event");
                PosixTargets.Message message;
                Equal(1, PosixTargets.TavrelCOMTargetGet(target, 10000, out message), "a message");
                Equal(0x400u, message.Number, "message number");
                Equal((UIntPtr)NativeMethods.NOTIFY_RECEIVED, message.WParam, "message code");
                var line = new byte[64];
                DateTime deadline = DateTime.UtcNow + Bound;
                while (NativeMethods.TavrelCOMRead(port, line, (uint)line.Length) == 0 && DateTime.UtcNow < deadline)
                    PosixEvents.TavrelCOMEventWait(received, 1000);
                Equal("PONG", Encoding.ASCII.GetString(line, 0, Array.IndexOf(line, (byte)0)), "read");
                Equal(1, NativeMethods.TavrelCOMWriteBytes(port, Encoding.ASCII.GetBytes("BLOCK 5\n\0")), "write bytes");
                var block = new byte[5];
                uint got = 0;
                while (got < 5 && DateTime.UtcNow < deadline) {
                    var rest = new byte[5 - got];
                    uint n = NativeMethods.TavrelCOMReadBinary(port, rest, (uint)rest.Length);
                    Array.Copy(rest, 0, block, got, n);
                    got += n;
                    if (n == 0)
                        PosixEvents.TavrelCOMEventWait(received, 1000);
                }
                Expect(block.SequenceEqual(BlockPattern(5)), "read binary");
                Equal(1, NativeMethods.TavrelCOMWriteBinary(port, new byte[] { 0x45, 0x43, 0x48, 0x4f, 0x20, 0x42, 0x0a }, 7), "write binary");
                line = new byte[64];
                while (NativeMethods.TavrelCOMRead(port, line, (uint)line.Length) == 0 && DateTime.UtcNow < deadline)
                    PosixEvents.TavrelCOMEventWait(received, 1000);
                Equal("B", Encoding.ASCII.GetString(line, 0, Array.IndexOf(line, (byte)0)), "echo of the binary write");
                NativeMethods.TavrelCOMAbort(port); // idle: nothing to cancel
                sim.WaitReport("ESC");
                Equal(0u, NativeMethods.TavrelCOMGetError(port), "get error");
                Equal(6u, NativeMethods.TavrelCOMGetError(IntPtr.Zero), "get error, bad handle");
                Equal(0, NativeMethods.TavrelCOMWrite(IntPtr.Zero, "X"), "write, bad handle");
            } finally {
                NativeMethods.TavrelCOMClose(port);
                PosixEvents.TavrelCOMEventClose(received);
                PosixTargets.TavrelCOMTargetClose(target);
            }
            Equal(6u, NativeMethods.TavrelCOMGetError(port), "closed handle");
        }),
    };

    // The POSIX message target, for the AttachMsg declaration's test.
    static class PosixTargets
    {
        [StructLayout(LayoutKind.Sequential)]
        public struct Message { public uint Number; public UIntPtr WParam; public IntPtr LParam; }

        [DllImport("TavrelCOM")] public static extern IntPtr TavrelCOMTargetCreate();
        [DllImport("TavrelCOM")] public static extern int TavrelCOMTargetGet(IntPtr target, uint timeoutMs, out Message message);
        [DllImport("TavrelCOM")] public static extern void TavrelCOMTargetClose(IntPtr target);
    }

    static string Run(string program, string arguments, Dictionary<string, string> environment = null)
    {
        var start = new ProcessStartInfo(program, arguments) {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
            StandardOutputEncoding = Encoding.UTF8,
        };
        start.EnvironmentVariables["LANG"] = "C.UTF-8";
        foreach (var variable in environment ?? new Dictionary<string, string>())
            start.EnvironmentVariables[variable.Key] = variable.Value;
        using (Process process = Process.Start(start)) {
            string output = process.StandardOutput.ReadToEnd();
            string errors = process.StandardError.ReadToEnd();
            if (!process.WaitForExit(60000))
                process.Kill();
            if (process.ExitCode != 0)
                throw new Exception(program + " failed (" + process.ExitCode + "):\n" + output + errors);
            return output;
        }
    }

    static Tuple<string, string, Action<Sim>> Case(string name, string options, Action<Sim> body)
    {
        return Tuple.Create(name, options, body);
    }

    static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--hold")
            return Hold(args[1]);
        if (args.Length == 1 && args[0] == OpenWithoutLibraryOption)
            return OpenWithoutLibrary();
        Directory.CreateDirectory(System.IO.Path.GetDirectoryName(ByIdLink));
        try {
            return RunCases(args);
        } finally {
            Directory.Delete(Scratch, true);
        }
    }

    static int RunCases(string[] args)
    {
        int failed = 0;
        foreach (var c in Cases.Concat(SharingCases)) {
            if (args.Length > 0 && !c.Item1.Contains(args[0]))
                continue;
            try {
                using (var sim = new Sim(c.Item2))
                    c.Item3(sim);
                Console.WriteLine("ok    " + c.Item1);
            } catch (Exception error) {
                ++failed;
                Console.WriteLine("FAIL  " + c.Item1 + ": " + error);
            }
        }
        Console.WriteLine(failed == 0 ? "all C# cases passed" : failed + " C# case(s) failed");
        return failed == 0 ? 0 : 1;
    }
}

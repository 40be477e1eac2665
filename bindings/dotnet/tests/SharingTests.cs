// The C# binding where programs share, close and lose a port: waits without a
// limit, waits ended from other threads, the collector closing a forgotten
// port, the DataReceived thread, reads split at NewLine, a missing library.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using TavrelCOM;

static partial class BindingTests
{
    // A call on a thread of its own: its result or its exception, waited for with the bound.
    sealed class Background<T>
    {
        readonly Thread thread;
        T result;
        Exception error;

        public Background(Func<T> body)
        {
            thread = new Thread(() => {
                try {
                    result = body();
                } catch (Exception caught) {
                    error = caught;
                }
            }) { IsBackground = true };
            thread.Start();
        }

        // Until the call waits (or has ended); the binding's waits block in Monitor.Wait.
        public void WaitBlocked(string what)
        {
            WaitUntil(() => (thread.ThreadState & (ThreadState.WaitSleepJoin | ThreadState.Stopped)) != 0,
                      what + " waiting");
        }

        void Join(string what)
        {
            if (!thread.Join(Bound))
                throw new Exception("still blocked after " + Bound + ": " + what);
        }

        public T Result(string what)
        {
            Join(what);
            if (error != null)
                throw new Exception(what + " failed", error);
            return result;
        }

        public E Failure<E>(string what) where E : Exception
        {
            Join(what);
            if (error is E)
                return (E)error;
            throw new Exception("expected " + typeof(E).Name + " from " + what + ", got " +
                                (error == null ? "a result" : error.ToString()));
        }
    }

    static string Hex(string text)
    {
        return string.Join(" ", Encoding.GetEncoding(28591).GetBytes(text).Select(b => b.ToString("x2")));
    }

    // Opens, queries and drops the port on a thread that then ends, so that no
    // stack still holds it; with a DataReceived handler when asked.
    static void OpenAndForget(bool withHandler)
    {
        var thread = new Thread(() => {
            var forgotten = SerialInstrument.Open(Port);
            if (withHandler)
                forgotten.DataReceived += (sender, e) => { };
            Equal("PONG", forgotten.Query("PING", Bound), "the forgotten port's reply");
        });
        thread.Start();
        Expect(thread.Join(Bound), "the opening thread ended");
    }

    static bool Opens()
    {
        try {
            using (SerialInstrument.Open(Port))
                return true;
        } catch (Win32Exception busy) {
            if (busy.NativeErrorCode != SerialInstrument.ERROR_ACCESS_DENIED)
                throw;
            return false;
        }
    }

    const string OpenWithoutLibraryOption = "--open-without-library";

    static int OpenWithoutLibrary()
    {
        try {
            SerialInstrument.Open(Port).Dispose();
            Console.WriteLine("opened");
        } catch (DllNotFoundException missing) {
            Console.WriteLine("DllNotFoundException: " + missing.Message);
        }
        return 0;
    }

    static readonly List<Tuple<string, string, Action<Sim>>> SharingCases = new List<Tuple<string, string, Action<Sim>>> {
        Case("waits without a limit", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                Equal(Timeout.InfiniteTimeSpan, instrument.ReadTimeout, "no read limit by default");
                var timeouts = new[] { Timeout.InfiniteTimeSpan, TimeSpan.MaxValue, TimeSpan.FromDays(36500) };
                foreach (TimeSpan timeout in timeouts) {
                    var reader = new Background<string>(() => instrument.ReadLine(timeout));
                    reader.WaitBlocked("a read with " + timeout);
                    sim.Command("send LINE");
                    Equal("LINE", reader.Result("a read with " + timeout), "the line of a read with " + timeout);
                }
                var plain = new Background<string>(() => instrument.ReadLine());
                plain.WaitBlocked("ReadLine()");
                sim.Command("send PLAIN");
                Equal("PLAIN", plain.Result("ReadLine()"), "ReadLine() with ReadTimeout");
                var block = new Background<byte[]>(() => instrument.ReadBinary(3, Timeout.InfiniteTimeSpan));
                block.WaitBlocked("a block read");
                sim.Command("sendhex 01 02 03");
                Expect(block.Result("a block read").SequenceEqual(new byte[] { 1, 2, 3 }), "the block");
                Equal("PONG", instrument.Query("PING", TimeSpan.MaxValue), "a query without a limit");

                instrument.WriteTimeout = Timeout.InfiniteTimeSpan;
                sim.Command("xoff");
                sim.WaitReport("STOPPED"); // the host's output is held from here on
                instrument.WriteBinary(Enumerable.Repeat((byte)'A', 4096).ToArray());
                var writer = new Background<bool>(() => {
                    instrument.WriteBinary(Enumerable.Repeat((byte)'B', 4096).ToArray());
                    return true;
                });
                writer.WaitBlocked("a write with no room");
                sim.Command("xon");
                Expect(writer.Result("a write with no room"), "the write went once there was room");
                Expect(instrument.WaitTransmitEmpty(Timeout.InfiniteTimeSpan), "the output sent");

                foreach (TimeSpan bad in new[] { TimeSpan.FromMilliseconds(-2), TimeSpan.MinValue }) {
                    Throws<ArgumentOutOfRangeException>(() => instrument.ReadLine(bad), "a read with " + bad);
                    Throws<ArgumentOutOfRangeException>(() => instrument.WriteTimeout = bad, "WriteTimeout " + bad);
                    Throws<ArgumentOutOfRangeException>(() => instrument.ReadTimeout = bad, "ReadTimeout " + bad);
                }
            }
        }),
        Case("Dispose from another thread ends the waits in progress at once", Identified, sim => {
            var instrument = SerialInstrument.Open(Port);
            instrument.WriteTimeout = Timeout.InfiniteTimeSpan;
            sim.Command("xoff");
            sim.WaitReport("STOPPED");
            instrument.WriteBinary(new byte[4096]); // the output held, the queue full
            var waits = new Dictionary<string, Func<object>> {
                { "a line read without a limit", () => instrument.ReadLine(Timeout.InfiniteTimeSpan) },
                { "a line read with an hour's limit", () => instrument.ReadLine(TimeSpan.FromHours(1)) },
                { "a block read", () => instrument.ReadBinary(10, Timeout.InfiniteTimeSpan) },
                { "a wait for the output to go", () => instrument.WaitTransmitEmpty(Timeout.InfiniteTimeSpan) },
                { "a write with no room", () => { instrument.WriteBinary(new byte[100]); return null; } },
            };
            var running = waits.ToDictionary(wait => wait.Key, wait => new Background<object>(wait.Value));
            foreach (var wait in running)
                wait.Value.WaitBlocked(wait.Key);
            instrument.Dispose();
            foreach (var wait in running)
                wait.Value.Failure<ObjectDisposedException>(wait.Key);
            instrument.Dispose();
            sim.Command("xon");
            using (var again = SerialInstrument.Open(Port))
                Equal("PONG", again.Query("PING", Bound), "the port free again");
        }),
        Case("CancelRead ends the reads waiting, and the port goes on", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                var line = new Background<string>(() => instrument.ReadLine(Timeout.InfiniteTimeSpan));
                line.WaitBlocked("a line read");
                sim.Command("sendhex 48 41"); // half a line
                WaitUntil(() => instrument.BytesToRead == 2, "half a line received");
                instrument.CancelRead();
                line.Failure<OperationCanceledException>("a cancelled line read");
                var some = new Background<byte[]>(() => instrument.ReadBinary(10, Timeout.InfiniteTimeSpan));
                some.WaitBlocked("a block read with two bytes in");
                instrument.CancelRead();
                Expect(some.Result("a cancelled block read").SequenceEqual(new byte[] { 0x48, 0x41 }),
                       "a cancelled block read gives what it had");
                var none = new Background<byte[]>(() => instrument.ReadBinary(10, Timeout.InfiniteTimeSpan));
                none.WaitBlocked("a block read with nothing in");
                instrument.CancelRead();
                none.Failure<OperationCanceledException>("a cancelled block read with nothing");
                Equal("PONG", instrument.Query("PING", Bound), "a read after the cancels");
            }
        }),
        Case("a port nobody disposed is closed when the collector takes it", Identified, sim => {
            foreach (bool withHandler in new[] { false, true }) {
                OpenAndForget(withHandler);
                WaitUntil(() => {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                    return Opens();
                }, "the forgotten port closed" + (withHandler ? ", a DataReceived handler on it" : ""));
            }
        }),
        Case("DataReceived comes from the binding's own thread, and its handler may read", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                sim.Command("send EARLY");
                WaitUntil(() => instrument.BytesToRead > 0, "a line before the handler");
                var lines = new List<string>();
                var threads = new HashSet<int>();
                var names = new HashSet<string>();
                var senders = new HashSet<object>();
                int running = 0; // handlers running: the test goes on once they all returned
                EventHandler handler = (sender, e) => {
                    var port = (SerialInstrument)sender;
                    lock (lines) {
                        ++running;
                        threads.Add(Thread.CurrentThread.ManagedThreadId);
                        names.Add(Thread.CurrentThread.Name);
                        senders.Add(sender);
                    }
                    while (port.BytesToRead > 0) {
                        string line = port.ReadLine(Bound);
                        lock (lines)
                            lines.Add(line);
                    }
                    lock (lines) {
                        --running;
                        Monitor.PulseAll(lines);
                    }
                };
                instrument.DataReceived += handler;
                foreach (string text in new[] { "ONE", "TWO", "THREE" })
                    sim.Command("send " + text);
                DateTime deadline = DateTime.UtcNow + Bound;
                lock (lines) {
                    while ((lines.Count < 4 || running > 0) && DateTime.UtcNow < deadline)
                        Monitor.Wait(lines, Bound);
                    Equal("EARLY ONE TWO THREE", string.Join(" ", lines), "the lines the handler read");
                    Equal(1, threads.Count, "threads the handler ran on");
                    Expect(!threads.Contains(Thread.CurrentThread.ManagedThreadId), "not the caller's thread");
                    Equal("TavrelCOM events COM5", names.Single(), "the binding's thread");
                    Expect(senders.Single() == instrument, "the sender");
                }
                instrument.DataReceived -= handler;
                sim.Command("send AFTER");
                Equal("AFTER", instrument.ReadLine(Bound), "a line read after the handler went");
                lock (lines)
                    Equal(4, lines.Count, "lines the removed handler read");
            }
        }),
        Case("NewLine splits reads too", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                instrument.NewLine = ">";
                sim.Command("sendhex " + Hex("A>B>>x\r\ny>"));
                foreach (string expected in new[] { "A", "B", "", "x\r\ny" })
                    Equal(expected, instrument.ReadLine(Bound), "a line ending at >");
                instrument.NewLine = "END";
                sim.Command("sendhex " + Hex("oneENDtwoEN"));
                Equal("one", instrument.ReadLine(Bound), "a line ending at END");
                Throws<TimeoutException>(() => instrument.ReadLine(TimeSpan.FromMilliseconds(200)), "END cut short");
                sim.Command("sendhex " + Hex("DP1\nP2\r\n\nP3\rH"));
                Equal("two", instrument.ReadLine(Bound), "END across two arrivals");
                WaitUntil(() => instrument.BytesToRead == 12, "the rest received");
                instrument.NewLine = "\n"; // what the binding took keeps its order
                foreach (string expected in new[] { "P1", "P2", "P3" })
                    Equal(expected, instrument.ReadLine(Bound), "a line ending at CR or LF");
                Equal(1, instrument.BytesToRead, "the half line left");
                instrument.NewLine = ";";
                Throws<TimeoutException>(() => instrument.ReadLine(TimeSpan.Zero), "no ; yet");
                Equal(1, instrument.BytesToRead, "the half line taken, not read");
                instrument.DiscardInBuffer();
                Equal(0, instrument.BytesToRead, "discarded, what the binding held included");
                sim.Command("sendhex " + Hex("Z;"));
                Equal("Z", instrument.ReadLine(Bound), "the line after the discard");
                Throws<ArgumentException>(() => instrument.NewLine = "", "an empty NewLine");
                Throws<ArgumentException>(() => instrument.NewLine = null, "no NewLine");
            }
        }),
        Case("writes after the far end has gone are refused", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                sim.Command("hangup");
                Equal(SerialInstrument.ERROR_BROKEN_PIPE, instrument.WaitError(Bound).NativeErrorCode, "the latched error");
                var refused = Throws<Win32Exception>(() => instrument.WriteLine("PING"), "a write to a vanished line");
                Equal(SerialInstrument.ERROR_BROKEN_PIPE, refused.NativeErrorCode, "code");
                Expect(refused.Message.Contains("COM5"), refused.Message);
                Throws<Win32Exception>(() => instrument.WriteBinary(new byte[] { 1 }), "a block to a vanished line");
            }
        }),
        Case("readers on several threads get each line once, whole", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                const int readers = 4, count = 400;
                var got = new List<string>();
                var running = Enumerable.Range(0, readers).Select(i => new Background<bool>(() => {
                    for (string line; (line = instrument.ReadLine(Bound)) != "END";)
                        lock (got)
                            got.Add(line);
                    return true;
                })).ToList();
                for (int i = 0; i < count; ++i)
                    sim.Command("send LINE " + i);
                for (int i = 0; i < readers; ++i)
                    sim.Command("send END");
                foreach (var reader in running)
                    Expect(reader.Result("a reader"), "a reader");
                var expected = Enumerable.Range(0, count).Select(i => "LINE " + i).OrderBy(line => line);
                Expect(got.OrderBy(line => line).SequenceEqual(expected), "each line once, whole; got " +
                       string.Join(", ", got.Where(line => !line.StartsWith("LINE ")).Take(10)));
            }
        }),
        Case("queries from several threads each get their own reply", Identified, sim => {
            using (var instrument = SerialInstrument.Open(Port)) {
                var asking = Enumerable.Range(0, 4).Select(t => new Background<int>(() => {
                    int wrong = 0;
                    for (int i = 0; i < 50; ++i)
                        if (instrument.Query("ECHO " + t + "-" + i, Bound) != t + "-" + i)
                            ++wrong;
                    return wrong;
                })).ToList();
                Equal(0, asking.Sum(thread => thread.Result("a querying thread")), "wrong replies");
            }
        }),
        Case("a missing library names the places looked in", Identified, sim => {
            string empty = Path.Combine(Scratch, "no-library");
            Directory.CreateDirectory(empty);
            string exe = System.Reflection.Assembly.GetExecutingAssembly().Location;
            string output = Run("mono", string.Format("\"{0}\" {1}", exe, OpenWithoutLibraryOption),
                                new Dictionary<string, string> { { "LD_LIBRARY_PATH", empty } });
            Expect(output.StartsWith("DllNotFoundException: "), "the exception, in:\n" + output);
            Expect(output.Contains("libTavrelCOM.so was not found in: " + Path.GetDirectoryName(exe) + ", " + empty),
                   "the program's folder and LD_LIBRARY_PATH, in:\n" + output);
            Expect(output.Contains("LD_LIBRARY_PATH"), "what to do, in:\n" + output);
        }),
    };
}

// tavrel-wine-bench.exe: one benchmark job under Wine, through TavrelCOM.dll
// or through plain Win32 serial calls on the same COM port (the most Wine
// allows any host). bench/wine/run starts the far end and runs the jobs.
//
//   tavrel-wine-bench.exe dll|win32 JOB PORT [COUNT [GAP_MS]]
//
// Jobs: rtt-busy COUNT, rtt-idle COUNT GAP_MS (PING lines to an echoing far
// end), tx SIZE, rx SIZE (pattern bytes to a checking sink, from a source;
// rx prints OPEN and waits for the bytes), tx-4k SIZE (win32 only: tx in
// writes of one queue's worth each, every one completed before the next: the
// most any host gets through Wine with no more bytes in flight than the DLL
// may have), open COUNT, close COUNT (of a port quiet for a while), unload
// (FreeLibrary with one port open; dll only), idle QUIET_MS (one port open and
// listening, nothing arriving: the Wine server's wake-ups and CPU time here,
// the process's by bench/wine/run).
// Prints "R <impl> <figure> <value>" and "CHECK <impl> <what> ok|FAIL <detail>".
#include "TavrelCOM.h"
#include "pattern.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const DWORD REPLY_MS = 10000;
const DWORD QUIET_MS = 300; // before a timed close: the workers wait for arrival by then
const unsigned WARMUP_TRIPS = 3;

typedef void *(__stdcall *OpenFn)(unsigned, const char *, const char *);
typedef void(__stdcall *CloseFn)(void *);
typedef int(__stdcall *AttachEventFn)(void *, unsigned, void *);
typedef int(__stdcall *SetParamFn)(void *, unsigned, unsigned);
typedef int(__stdcall *WriteFn)(void *, const char *);
typedef int(__stdcall *WriteBinaryFn)(void *, const void *, unsigned);
typedef int(__stdcall *ReadFn)(void *, char *, unsigned);
typedef unsigned(__stdcall *ReadBinaryFn)(void *, void *, unsigned);

struct Dll {
    HMODULE module;
    OpenFn open;
    CloseFn close;
    AttachEventFn attachEvent;
    SetParamFn setParam;
    WriteFn write;
    WriteBinaryFn writeBinary;
    ReadFn read;
    ReadBinaryFn readBinary;
};

// One port either way: the DLL's handle and event, or the device itself.
struct Port {
    bool dll;
    Dll api;
    void *handle;
    HANDLE event; // dll: arrivals and transmit-empty
    HANDLE device;
    OVERLAPPED reading, writing;
    std::vector<char> pending; // win32: bytes read, not yet taken as a line
};

const char *impl = "dll";

double NowMs() {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

void Value(const char *figure, double value) {
    printf("R\t%s\t%s\t%.6g\n", impl, figure, value);
    fflush(stdout);
}

void Verdict(const char *what, bool ok, const char *detail) {
    printf("CHECK\t%s\t%s\t%s\t%s\n", impl, what, ok ? "ok" : "FAIL", detail);
    fflush(stdout);
}

bool LoadDll(Dll *api) {
    api->module = LoadLibraryA("TavrelCOM.dll");
    if (api->module == nullptr)
        return false;
    api->open = (OpenFn)(void *)GetProcAddress(api->module, "TavrelCOMOpen");
    api->close = (CloseFn)(void *)GetProcAddress(api->module, "TavrelCOMClose");
    api->attachEvent = (AttachEventFn)(void *)GetProcAddress(api->module, "TavrelCOMAttachEvent");
    api->setParam = (SetParamFn)(void *)GetProcAddress(api->module, "TavrelCOMSetParam");
    api->write = (WriteFn)(void *)GetProcAddress(api->module, "TavrelCOMWrite");
    api->writeBinary = (WriteBinaryFn)(void *)GetProcAddress(api->module, "TavrelCOMWriteBinary");
    api->read = (ReadFn)(void *)GetProcAddress(api->module, "TavrelCOMRead");
    api->readBinary = (ReadBinaryFn)(void *)GetProcAddress(api->module, "TavrelCOMReadBinary");
    return api->open && api->close && api->attachEvent && api->setParam && api->write &&
           api->writeBinary && api->read && api->readBinary;
}

// The plain host's open: the device, time-outs that return what has come,
// 9600 8-N-1 without flow control.
HANDLE OpenDevice(unsigned number) {
    char path[16];
    snprintf(path, sizeof path, "\\\\.\\COM%u", number);
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return nullptr;
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = SetCommTimeouts(device, &timeouts) && GetCommState(device, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fOutX = dcb.fInX = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!ok || !SetCommState(device, &dcb)) {
        CloseHandle(device);
        return nullptr;
    }
    return device;
}

bool Open(Port *port, unsigned number) {
    if (port->dll) {
        port->handle = port->api.open(number, nullptr, nullptr);
        if (port->handle == nullptr)
            return false;
        port->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        return port->api.setParam(port->handle, 9600, FLOW_NONE) &&
               port->api.attachEvent(port->handle, NOTIFY_RECEIVED | NOTIFY_TX_EMPTY, port->event);
    }
    port->device = OpenDevice(number);
    if (port->device == nullptr)
        return false;
    port->reading = OVERLAPPED{};
    port->writing = OVERLAPPED{};
    port->reading.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->writing.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return true;
}

void Close(Port *port) {
    if (port->dll) {
        port->api.close(port->handle);
        CloseHandle(port->event);
        return;
    }
    CloseHandle(port->device);
    CloseHandle(port->reading.hEvent);
    CloseHandle(port->writing.hEvent);
}

bool WriteDevice(Port *port, const void *bytes, DWORD n) {
    DWORD done = 0;
    if (!WriteFile(port->device, bytes, n, &done, &port->writing) &&
        (GetLastError() != ERROR_IO_PENDING ||
         !GetOverlappedResult(port->device, &port->writing, &done, TRUE)))
        return false;
    return done == n;
}

// win32: what the next read brings (under Wine it waits for the first byte).
DWORD ReadDevice(Port *port, void *out, DWORD capacity) {
    DWORD done = 0;
    if (!ReadFile(port->device, out, capacity, &done, &port->reading) &&
        (GetLastError() != ERROR_IO_PENDING ||
         !GetOverlappedResult(port->device, &port->reading, &done, TRUE)))
        return 0;
    return done;
}

bool ReadLine(Port *port, char *out, unsigned capacity) {
    double start = NowMs();
    for (;;) {
        if (port->dll) {
            if (port->api.read(port->handle, out, capacity))
                return true;
            WaitForSingleObject(port->event, 1000);
        } else {
            auto end = std::find(port->pending.begin(), port->pending.end(), '\n');
            if (end != port->pending.end()) {
                size_t n = std::min<size_t>(size_t(end - port->pending.begin()), capacity - 1);
                memcpy(out, port->pending.data(), n);
                out[n] = '\0';
                port->pending.erase(port->pending.begin(), end + 1);
                return true;
            }
            char chunk[4096];
            DWORD got = ReadDevice(port, chunk, sizeof chunk);
            port->pending.insert(port->pending.end(), chunk, chunk + got);
        }
        if (NowMs() - start > REPLY_MS)
            return false;
    }
}

bool WriteLine(Port *port, const char *text) {
    if (port->dll)
        return port->api.write(port->handle, text) == 1;
    return WriteDevice(port, text, DWORD(strlen(text)));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Quantile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t rank = size_t(p * double(values.size()) + 0.999999);
    rank = std::max<size_t>(1, std::min(rank, values.size()));
    return values[rank - 1];
}

int RoundTrips(Port *port, const char *mode, unsigned count, unsigned gapMs) {
    char line[64], reply[256], figure[64];
    std::vector<double> samples;
    unsigned serial = 0;
    bool ok = true;
    for (unsigned i = 0; i < WARMUP_TRIPS + count && ok; ++i) {
        if (i >= WARMUP_TRIPS && gapMs != 0)
            Sleep(gapMs);
        snprintf(line, sizeof line, "PING %08u\n", serial++);
        double start = NowMs();
        ok = WriteLine(port, line) && ReadLine(port, reply, sizeof reply) &&
             strncmp(reply, line, strlen(line) - 1) == 0;
        if (i >= WARMUP_TRIPS)
            samples.push_back(NowMs() - start);
    }
    snprintf(figure, sizeof figure, "wine.latency.%s", mode);
    Verdict(figure, ok, ok ? "every echo matched" : "no or wrong echo");
    if (!ok)
        return 1;
    snprintf(figure, sizeof figure, "wine.latency.%s.p50", mode);
    Value(figure, Quantile(samples, 0.5));
    snprintf(figure, sizeof figure, "wine.latency.%s.max", mode);
    Value(figure, Quantile(samples, 1.0));
    return 0;
}

// The time until the last byte has left the host: for the DLL, until the
// transmit queue has run empty after the last block (a moment the DLL
// announces); for the device, until the (last) WriteFile has completed.
int Transmit(Port *port, unsigned size, unsigned deviceBlock, const char *figure) {
    std::vector<unsigned char> data(size);
    PatternFill(data.data(), 0, size);
    HANDLE empty = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (port->dll)
        port->api.attachEvent(port->handle, NOTIFY_TX_EMPTY, empty);
    double start = NowMs();
    unsigned sent = 0;
    bool ok = true;
    for (; !port->dll && sent < size && ok; sent += std::min(size - sent, deviceBlock))
        ok = WriteDevice(port, data.data() + sent, std::min(size - sent, deviceBlock));
    while (sent < size && ok) {
        unsigned block = std::min(size - sent, 4096u);
        if (sent + block == size)
            ResetEvent(empty); // what it says from now on is about the last block
        if (port->api.writeBinary(port->handle, data.data() + sent, block))
            sent += block;
        else
            WaitForSingleObject(empty, 1000);
        ok = NowMs() - start < 60000;
    }
    if (port->dll && ok)
        ok = WaitForSingleObject(empty, 60000) == WAIT_OBJECT_0;
    double seconds = (NowMs() - start) / 1000;
    CloseHandle(empty);
    Verdict(figure, ok, ok ? "handed over; the far end checks" : "write failed");
    if (ok)
        Value(figure, size / seconds);
    return ok ? 0 : 1;
}

int Receive(Port *port, unsigned size) {
    std::vector<unsigned char> data(size);
    printf("OPEN\n");
    fflush(stdout);
    unsigned got = 0;
    double start = 0, last = NowMs();
    while (got < size && NowMs() - last < REPLY_MS) {
        unsigned n = port->dll ? port->api.readBinary(port->handle, data.data() + got, size - got)
                               : ReadDevice(port, data.data() + got, std::min(size - got, 65536u));
        if (n > 0) {
            if (got == 0)
                start = NowMs();
            got += n;
            last = NowMs();
        } else if (port->dll) {
            WaitForSingleObject(port->event, 1000);
        }
    }
    bool ok = got == size && PatternMismatch(data.data(), 0, size) < 0;
    Verdict("wine.throughput.rx", ok, ok ? "every byte matched" : "lost or wrong bytes");
    if (ok)
        Value("wine.throughput.rx", size / ((last - start) / 1000));
    return ok ? 0 : 1;
}

int Opens(Port *port, unsigned number, unsigned count, bool timeClose) {
    std::vector<double> times;
    bool ok = true;
    for (unsigned i = 0; i < count && ok; ++i) {
        double start = NowMs();
        ok = Open(port, number);
        double opened = NowMs();
        if (!ok)
            break;
        if (timeClose)
            Sleep(QUIET_MS);
        start = timeClose ? NowMs() : start;
        Close(port);
        times.push_back(timeClose ? NowMs() - start : opened - start);
    }
    const char *figure = timeClose ? "wine.close.idle" : "wine.open";
    Verdict(figure, ok, ok ? "every open worked" : "an open failed");
    if (ok)
        Value(figure, Median(times));
    return ok ? 0 : 1;
}

int Unload(Port *port, unsigned number) {
    bool ok = Open(port, number);
    Sleep(QUIET_MS);
    double start = NowMs();
    if (ok)
        FreeLibrary(port->api.module);
    double ms = NowMs() - start;
    Verdict("wine.unload", ok, ok ? "unloaded with a port open" : "the open failed");
    if (ok)
        Value("wine.unload", ms);
    return ok ? 0 : 1;
}

// The scheduler's accounting of the threads of the Wine server. Wine opens
// files in its server, so Z:\proc\self\stat is the server's (checked by its
// name), and its first field the server's process id. The host process's
// own threads are counted by bench/wine/run from outside, between QUIET and
// LOUD.
struct TaskTotals {
    double runNs;
    double wakeups;
    unsigned threads;
};

unsigned WineServerId() {
    unsigned id = 0;
    char name[64] = "";
    FILE *file = fopen("Z:\\proc\\self\\stat", "r");
    bool read = file != nullptr && fscanf(file, "%u (%63[^)])", &id, name) == 2;
    if (file != nullptr)
        fclose(file);
    return read && strncmp(name, "wineserver", 10) == 0 ? id : 0;
}

bool SumThreads(unsigned process, TaskTotals *totals) {
    *totals = TaskTotals{};
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "Z:\\proc\\%u\\task\\*", process);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do {
        if (entry.cFileName[0] == '.')
            continue;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "Z:\\proc\\%u\\task\\%s\\schedstat", process, entry.cFileName);
        FILE *file = fopen(path, "r");
        double run = 0, wait = 0, slices = 0;
        if (file != nullptr && fscanf(file, "%lf %lf %lf", &run, &wait, &slices) == 3) {
            totals->runNs += run;
            totals->wakeups += slices;
            ++totals->threads;
        }
        if (file != nullptr)
            fclose(file);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return totals->threads > 0;
}

// Listening: the DLL's workers wait by themselves; the plain host keeps one
// read pending, as it would to hear the first byte.
int Idle(Port *port, unsigned quietMs) {
    char byte[16];
    DWORD done = 0;
    bool listening = port->dll || !ReadFile(port->device, byte, sizeof byte, &done, &port->reading);
    Sleep(QUIET_MS);
    TaskTotals first{}, last{};
    unsigned server = WineServerId();
    bool counted = server != 0 && SumThreads(server, &first);
    double start = NowMs();
    printf("QUIET\n");
    fflush(stdout);
    Sleep(quietMs);
    printf("LOUD\n");
    fflush(stdout);
    double seconds = (NowMs() - start) / 1000;
    counted = counted && SumThreads(server, &last);
    bool ok = listening && counted;
    const char *detail = !listening ? "the read did not stay pending"
                         : !counted ? "the server's threads not found"
                                    : "the server's threads counted";
    Verdict("wine.idle.server", ok, detail);
    if (ok) {
        Value("wine.idle.server_wakeups", (last.wakeups - first.wakeups) / seconds);
        Value("wine.idle.server_cpu_us", (last.runNs - first.runNs) / 1e3 / seconds);
    }
    if (!port->dll)
        CancelIoEx(port->device, &port->reading);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: tavrel-wine-bench.exe dll|win32 JOB PORT [COUNT [GAP_MS]]\n");
        return 2;
    }
    impl = argv[1];
    const char *job = argv[2];
    unsigned number = unsigned(atoi(argv[3]));
    unsigned count = argc > 4 ? unsigned(atoi(argv[4])) : 1;
    unsigned gap = argc > 5 ? unsigned(atoi(argv[5])) : 0;
    Port port{};
    port.dll = strcmp(impl, "dll") == 0;
    if (port.dll && !LoadDll(&port.api)) {
        fprintf(stderr, "tavrel-wine-bench: TavrelCOM.dll not loaded (%lu)\n", GetLastError());
        return 1;
    }
    if (strcmp(job, "open") == 0)
        return Opens(&port, number, count, false);
    if (strcmp(job, "close") == 0)
        return Opens(&port, number, count, true);
    if (strcmp(job, "unload") == 0)
        return port.dll ? Unload(&port, number) : 2;
    if (!Open(&port, number)) {
        fprintf(stderr, "tavrel-wine-bench: COM%u did not open\n", number);
        return 1;
    }
    int status = 2;
    if (strcmp(job, "rtt-busy") == 0)
        status = RoundTrips(&port, "busy", count, 0);
    else if (strcmp(job, "rtt-idle") == 0)
        status = RoundTrips(&port, "idle", count, gap);
    else if (strcmp(job, "tx") == 0)
        status = Transmit(&port, count, count, "wine.throughput.tx");
    else if (strcmp(job, "tx-4k") == 0 && !port.dll)
        status = Transmit(&port, count, TAVRELCOM_QUEUE_CAPACITY, "wine.throughput.tx.4k");
    else if (strcmp(job, "rx") == 0)
        status = Receive(&port, count);
    else if (strcmp(job, "idle") == 0)
        status = Idle(&port, count);
    Close(&port);
    return status;
}

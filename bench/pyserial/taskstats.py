"""The scheduler's accounting of the process's threads, as bench/common/task_stats.cpp."""
import os
import threading


def sum_other_threads():
    """(CPU ns, wake-ups, threads) over every thread but the calling one."""
    me = threading.get_native_id()
    run = wakeups = threads = 0
    for tid in os.listdir("/proc/self/task"):
        if int(tid) == me:
            continue
        with open(f"/proc/self/task/{tid}/schedstat") as f:
            fields = f.read().split()
        run += int(fields[0])
        wakeups += int(fields[2])
        threads += 1
    return run, wakeups, threads


def status_kib(field):
    """A size from /proc/self/status in KiB ("VmRSS", "VmSize"), or -1."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def sizes():
    return status_kib("VmRSS"), status_kib("VmSize")

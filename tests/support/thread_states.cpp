/*
 * Lists the thread ids in /proc/self/task and, for lock waits, reads the system call each thread
 * is in. The result is a snapshot: threads may move on while it is taken.
 */
#include "thread_states.h"

#include <dirent.h>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Every thread id but the caller's.
std::set<std::string> OtherThreads(bool withSelf) {
    std::set<std::string> ids;
    std::string self = std::to_string(syscall(SYS_gettid));
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks)) {
            std::string id = entry->d_name;
            // The dot test drops the "." and ".." entries; withSelf lets the caller's own id in.
            if (id[0] != '.' && (withSelf || id != self))
                ids.insert(id);
        }
        closedir(tasks);
    }
    return ids;
}

} // namespace

unsigned ThreadCount() {
    return unsigned(OtherThreads(true).size());
}

std::set<std::string> ThreadsWaitingForALock() {
    std::set<std::string> waiting;
    // The syscall file starts with the call number in decimal. The space ends the number, so on
    // x86-64 "202 " does not match a longer number. An unreadable file gives an empty line, which
    // does not match either.
    std::string futex = std::to_string(SYS_futex) + " ";
    for (const std::string &id : OtherThreads(false)) {
        std::ifstream call("/proc/self/task/" + id + "/syscall");
        std::string text;
        std::getline(call, text);
        if (text.compare(0, futex.size(), futex) == 0)
            waiting.insert(id);
    }
    return waiting;
}

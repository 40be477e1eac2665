// What the threads of this process are doing, read from /proc.
#ifndef TAVRELCOM_TEST_THREAD_STATES_H
#define TAVRELCOM_TEST_THREAD_STATES_H

#include <set>
#include <string>

// The threads of this process.
unsigned ThreadCount();
// The ids of the other threads now waiting for a lock (in futex).
std::set<std::string> ThreadsWaitingForALock();

#endif

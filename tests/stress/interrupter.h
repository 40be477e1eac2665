// Interrupting one thread at an arbitrary instruction, as a preemption would:
// a one-shot timer signal aimed at that thread runs a pause in the middle of
// whatever it was doing. The pause runs in a signal handler, so it may only
// use async-signal-safe calls and lock-free atomics.
#ifndef TAVRELCOM_STRESS_INTERRUPTER_H
#define TAVRELCOM_STRESS_INTERRUPTER_H

// Aims the interruptions at the calling thread; false when the timer cannot
// be made. One thread at a time.
bool StartInterrupter(void (*pause)());
// One interruption after about delayNs; may be called from the pause itself.
void InterruptAfter(long delayNs);
void StopInterrupter();

#endif

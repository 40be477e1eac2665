// What every call answers for a handle the library does not hold.
#ifndef TAVRELCOM_TEST_FAILURE_VALUES_H
#define TAVRELCOM_TEST_FAILURE_VALUES_H

// Each call's failure value, with the output buffers left as they were
// (apart from the NUL the line read stores first); the write, the abort and
// the close must reach no instrument, which the caller checks at the far ends.
void ExpectFailureValues(void *handle);

#endif

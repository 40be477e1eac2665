"""The Wine stage's runner: prefix, instruments, host programs, checks."""

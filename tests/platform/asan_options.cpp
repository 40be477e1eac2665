// TerminateThread cancels a thread inside a wait. AddressSanitizer leaves the
// redzones of the frames a cancellation unwinds poisoned and then trips over
// them in its own no-return handling, a false alarm of the sanitizer. With
// locals on its fake stack, which also catches use after return, those frames
// leave nothing behind on the real one.
extern "C" const char *__asan_default_options() {
    return "detect_stack_use_after_return=1";
}

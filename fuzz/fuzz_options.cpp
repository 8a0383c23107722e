// Sanitizer settings built into every fuzz target (ASAN_OPTIONS still
// overrides them). ASan keeps freed memory aside for 256 MB by default before
// reusing it, so that a late use of it is caught; each input here frees its
// blocks within a millisecond, and with fresh pages for every allocation the
// kernel's page faults took most of the time. 16 MB still outlives every
// block an input frees by far.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

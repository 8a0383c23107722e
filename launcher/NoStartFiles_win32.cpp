// The Windows launcher starts at SeStartup without the C runtime's start-up
// code, so nothing runs static constructors, and main is never called. GCC
// still makes main call __main, the runtime's hook that runs them; this empty
// one keeps the runtime's version out, and with it its atexit import, its
// data and its unwind tables.
extern "C" void __main() {}

// The launcher's operator delete. The launcher never allocates with new, but
// every class with a virtual destructor names operator delete in its
// deleting destructor; defining it here over free() keeps libstdc++'s own,
// and the unwind tables that come with it, out of the launcher.
#include <cstddef>
#include <cstdlib>
#include <new>

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }

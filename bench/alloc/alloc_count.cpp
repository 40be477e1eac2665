// Preloaded into a benchmark process (LD_PRELOAD): counts every allocation
// made through malloc and its relatives, the C++ operators included, and
// passes each on to the C library's own allocator. The process reads the
// count through tavrel_bench_allocations().
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *old, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<unsigned long long> allocations{0};

void Count() {
    allocations.fetch_add(1, std::memory_order_relaxed);
}

bool PowerOfTwo(size_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned long long tavrel_bench_allocations() {
    return allocations.load(std::memory_order_relaxed);
}

__attribute__((visibility("default"))) void *malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void *realloc(void *old, size_t size) {
    Count();
    return __libc_realloc(old, size);
}

__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment,
                                                          size_t size) {
    if (!PowerOfTwo(alignment) || alignment % sizeof(void *) != 0)
        return EINVAL;
    Count();
    void *memory = __libc_memalign(alignment, size);
    if (memory == nullptr)
        return ENOMEM;
    *out = memory;
    return 0;
}

__attribute__((visibility("default"))) void *valloc(size_t size) {
    Count();
    return __libc_memalign(size_t(sysconf(_SC_PAGESIZE)), size);
}

} // extern "C"

// An allocator for large buffers that start out zero: calloc hands out fresh pages the system has
// already cleared, and value-initialising an element does nothing, so a page costs nothing until
// it is first touched (a 1 MiB address space the program mostly leaves alone stays untouched).
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>

namespace pc {

template <class T>
struct ZeroPageAllocator {
    using value_type = T;
    ZeroPageAllocator() = default;
    template <class U>
    ZeroPageAllocator(const ZeroPageAllocator<U>&) {}
    T* allocate(size_t n) {
        if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) { std::free(p); }
    // value-initialisation: calloc's memory is already zero
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }
    template <class U>
    bool operator==(const ZeroPageAllocator<U>&) const { return true; }
};

}  // namespace pc

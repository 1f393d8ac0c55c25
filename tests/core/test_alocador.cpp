// The program's allocator: when mimalloc is linked it must really serve malloc and operator new,
// or the large record lists silently fall back to glibc's slower allocator.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#ifdef BRV_MIMALLOC
#include <mimalloc.h>

TEST(Alocador, MimallocServeMallocENew) {
    void* p = std::malloc(48);
    auto s = std::make_unique<std::string>(100, 'x');
    EXPECT_TRUE(mi_is_in_heap_region(p));
    EXPECT_TRUE(mi_is_in_heap_region(s.get()));
    EXPECT_TRUE(mi_is_in_heap_region(s->data()));
    std::free(p);
}
#endif

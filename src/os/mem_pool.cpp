/*
 * Hands out malloc blocks that remember where they came from: a header in front names the pool and
 * the length, and a guard word follows the caller's bytes. Allocation links the block into its
 * pool's heap, and freeing finds the pool through the header and unlinks it. Destroying a pool
 * frees whatever is still linked, so no block may be used or freed after its pool is gone. The
 * list of thread-owned pools is thread-local and needs no lock, while each heap has its own mutex.
 */
#include "os/mem_pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "os/spin_lock.h"

namespace NOsAbstract {

std::atomic<OSMemPool*> processPool{nullptr};

namespace {

// In front of every block. The links tie the block into its heap so that destroying
// the heap frees what is still live; pool and length are the block's own header. The
// alignment keeps the caller's bytes aligned like malloc's.
struct alignas(alignof(std::max_align_t)) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    OSMemPool* pool;
    // The caller's length without header and guard word; it is also the guard's offset from the
    // caller's bytes.
    uint32_t length;
};

// Blocks that go with their pool in OSMemPoolDestroy are not added to the free count, so the two
// totals can differ without a live block.
std::atomic<uint32_t> g_allocCount{0};
std::atomic<uint32_t> g_freeCount{0};

thread_local OSMemPool* t_threadPool = nullptr;
thread_local OSMemPool* t_poolList = nullptr;

unsigned char* callerBytes(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header + 1); }

// Valid only for a pointer that OSMemAlloc returned, as it simply steps back by one header.
BlockHeader* headerOf(const void* bytes) {
    return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(bytes))) - 1;
}

// Copied bytewise because the guard may be unaligned: a length of 5 puts it at bytes 5 to 8.
void writeGuard(BlockHeader* header, uint32_t value) {
    std::memcpy(callerBytes(header) + header->length, &value, sizeof value);
}

}  // namespace

// A heap over malloc: the live blocks in one list, guarded because processPool is
// shared between threads.
struct OSPrivateHeap {
    std::mutex mutex;
    BlockHeader* head = nullptr;  // guarded by mutex
};

OSMemPool* OSMemPoolCreate(int flags) {
    if ((flags & kPoolThreadOwned) && (flags & kPoolReserved)) return nullptr;
    OSMemPool* pool = new (std::nothrow) OSMemPool;
    if (!pool) return nullptr;
    pool->flags = flags;
    pool->heap = new (std::nothrow) OSPrivateHeap;
    if (!pool->heap) {
        delete pool;
        return nullptr;
    }
    if (flags & kPoolThreadOwned) {
        pool->next = t_poolList;
        t_poolList = pool;
    }
    return pool;
}

bool OSMemPoolDestroy(OSMemPool* pool) {
    if (!pool) return false;
    if (pool->flags & kPoolThreadOwned) {
        // link is the address of the pointer that leads to the pool, so the head and later entries
        // are unlinked alike. The list is the calling thread's, so a thread-owned pool has to be
        // destroyed on the thread that created it.
        for (OSMemPool** link = &t_poolList; *link; link = &(*link)->next) {
            if (*link == pool) {
                *link = pool->next;
                break;
            }
        }
    }
    // Otherwise OSThreadPool would go on returning the deleted pool.
    if (t_threadPool == pool) t_threadPool = nullptr;
    BlockHeader* block;
    {
        std::lock_guard<std::mutex> guard(pool->heap->mutex);
        block = pool->heap->head;
        pool->heap->head = nullptr;
    }
    while (block) {
        BlockHeader* next = block->next;
        std::free(block);
        block = next;
    }
    delete pool->heap;
    delete pool;
    return true;
}

void* OSMemAlloc(OSMemPool* pool, size_t length) {
    // The bound keeps header, bytes and guard together within 32 bits, so the length fits the
    // header's field. A length of 0 still yields a distinct block.
    if (!pool || length > UINT32_MAX - sizeof(BlockHeader) - sizeof(uint32_t)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + length + sizeof(uint32_t)));
    if (!header) return nullptr;
    header->pool = pool;
    header->length = static_cast<uint32_t>(length);
    writeGuard(header, kGuardInUse);
    {
        std::lock_guard<std::mutex> guard(pool->heap->mutex);
        header->prev = nullptr;
        header->next = pool->heap->head;
        if (header->next) header->next->prev = header;
        pool->heap->head = header;
    }
    pool->allocations.fetch_add(1, std::memory_order_relaxed);
    OSAtomicIncrement(g_allocCount);
    return callerBytes(header);
}

void OSMemFree(void* bytes) {
    if (!bytes) return;
    BlockHeader* header = headerOf(bytes);
    OSMemPool* pool = header->pool;
    // Marked while the block is still allocated and its length readable; the block must also leave
    // the list before free, as its neighbours point to it.
    writeGuard(header, kGuardFreed);
    pool->frees.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(pool->heap->mutex);
        if (header->prev) {
            header->prev->next = header->next;
        } else {
            pool->heap->head = header->next;
        }
        if (header->next) header->next->prev = header->prev;
    }
    std::free(header);
    OSAtomicIncrement(g_freeCount);
}

char* OSStrDup(OSMemPool* pool, const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    // 9999 characters are copied into 10000 bytes with the terminator; 10000 characters are
    // refused, not cut.
    if (length > kStrDupMaxLength) return nullptr;
    auto* copy = static_cast<char*>(OSMemAlloc(pool, length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

uint32_t OSMemGuardWord(const void* bytes) {
    BlockHeader* header = headerOf(bytes);
    uint32_t value;
    std::memcpy(&value, callerBytes(header) + header->length, sizeof value);
    return value;
}

uint32_t OSMemAllocCount() { return g_allocCount.load(std::memory_order_relaxed); }
uint32_t OSMemFreeCount() { return g_freeCount.load(std::memory_order_relaxed); }

void OSMemResetCounters() {
    g_allocCount.store(0, std::memory_order_relaxed);
    g_freeCount.store(0, std::memory_order_relaxed);
}

OSMemPool* OSThreadPool() { return t_threadPool; }
// Only records the pointer: the pool is not added to the thread's list, and a previous one is not
// destroyed.
void OSSetThreadPool(OSMemPool* pool) { t_threadPool = pool; }
OSMemPool* OSThreadPoolList() { return t_poolList; }

// Each destroy unlinks the list's head, which is what ends the loop.
void OSDestroyThreadPools() {
    while (t_poolList) OSMemPoolDestroy(t_poolList);
}

}  // namespace NOsAbstract

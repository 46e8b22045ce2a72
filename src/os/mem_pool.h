// Memory pools for the platform layer's own small blocks. A pool owns every block it
// handed out: destroying it frees them all. Each block carries its pool, its length and
// a guard word behind the caller's bytes (0xDDDDDDDD in use, 0xFFFFFFFF once freed).
//
// A pool created with kPoolThreadOwned belongs to the creating thread and sits in that
// thread's pool list; processPool is shared and may be used from any thread.
#ifndef QUARNIX_OS_MEM_POOL_H
#define QUARNIX_OS_MEM_POOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace NOsAbstract {

constexpr int kPoolThreadOwned = 1;
constexpr int kPoolReserved = 2;

constexpr uint32_t kGuardInUse = 0xDDDDDDDDu;
constexpr uint32_t kGuardFreed = 0xFFFFFFFFu;

// Longest text OSStrDup copies.
constexpr size_t kStrDupMaxLength = 9999;

struct OSPrivateHeap;

struct OSMemPool {
    int flags = 0;
    OSPrivateHeap* heap = nullptr;
    OSMemPool* next = nullptr;  // next pool of the owning thread's list
    std::atomic<int> allocations{0};
    std::atomic<int> frees{0};
};

// Created by OSInitialize, destroyed by the last OSDestroy; null outside.
extern std::atomic<OSMemPool*> processPool;

OSMemPool* OSMemPoolCreate(int flags);
bool OSMemPoolDestroy(OSMemPool* pool);
void* OSMemAlloc(OSMemPool* pool, size_t length);
void OSMemFree(void* bytes);
// Null for a null pool or text, and for texts over kStrDupMaxLength characters.
char* OSStrDup(OSMemPool* pool, const char* text);

// The guard word behind a live block (for diagnostics and tests).
uint32_t OSMemGuardWord(const void* bytes);

// Process-wide counts of OSMemAlloc and OSMemFree; zeroed by OSInitialize.
uint32_t OSMemAllocCount();
uint32_t OSMemFreeCount();
void OSMemResetCounters();

// The calling thread's pools: its own pool (set by OSAttach) and the list of all pools
// created with kPoolThreadOwned on it.
OSMemPool* OSThreadPool();
void OSSetThreadPool(OSMemPool* pool);
OSMemPool* OSThreadPoolList();
// Destroys every pool left in the calling thread's list.
void OSDestroyThreadPools();

}  // namespace NOsAbstract

#endif

#pragma once
#include <cstddef>

// While one is alive, large blocks come from the process's heap instead of fresh mappings, and
// the heap's top has `bytes` already faulted in (on huge pages where the system gives them).
// Made around a call that has the GL driver allocate a large texture: the software driver
// zero-fills new storage, and on a fresh mapping every 4 KiB page would fault in on its own,
// which costs more than the fill itself. When it ends, large blocks are mapped afresh again and
// the heap's trim threshold is `trimThreshold` (glibc cannot tell what it was before).
// Free of OpenGL.
class FaultedHeap {
public:
    FaultedHeap(std::size_t bytes, int trimThreshold);
    ~FaultedHeap();
    FaultedHeap(const FaultedHeap&) = delete;
    FaultedHeap& operator=(const FaultedHeap&) = delete;

private:
    int trimThreshold;
};

// Gives the heap's free memory back to the system, at its top and the whole pages amid it: a
// block freed after an FaultedHeap would otherwise stay below the trim threshold.
void returnFreeHeap();

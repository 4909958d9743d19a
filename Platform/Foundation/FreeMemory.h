#pragma once

namespace lf {

// Gives the heap's free pages back to the system, on a thread of its own: after something large went (a window's
// pictures as it closes), not at every frame. The allocator keeps freed memory below its top and in its other arenas
// for reuse; a window's visit would otherwise stay resident after it. Requests made while one waits share it.
void returnFreeMemory();
// How many times the pages were asked back since the process started (one asked while another waits shares its
// trim, and counts all the same: how soon the waiting thread starts is the system's business).
unsigned long freeMemoryReturns();

}  // namespace lf

#pragma once

// How the program's freed memory goes back to the system. Operations free
// large temporary buffers on many worker threads; left to itself the C
// library keeps such memory in per-thread pools (and raises the size above
// which it maps blocks of their own, after each such block is freed), so a
// long run of operations holds far more than it uses.

// Called once at start-up: blocks of 1 MiB and more are always mapped on
// their own, so that freeing one returns it to the system at once; the
// per-thread pools keep up to 32 MiB of what they freed above their last
// block in use, so that the phases of an operation on many threads reuse
// memory already set up instead of each giving it back and faulting it in
// again (which also stops every other thread's page faults meanwhile).
void SetUpProcessMemory();

// Returns the memory freed since to the system (all threads' pools, also
// what they keep above their last block); for the end of an operation, when
// the worker's temporary buffers are gone. Starts a thread per processor
// for a moment.
void ReturnFreedMemory();

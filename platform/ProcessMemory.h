#pragma once

// How the program's freed memory goes back to the system. Operations free
// large temporary buffers on many worker threads; left to itself the C
// library keeps such memory in per-thread pools (and raises the size above
// which it maps blocks of their own, after each such block is freed), so a
// long run of operations holds far more than it uses.

// Called once at start-up: blocks of 1 MiB and more are always mapped on
// their own, so that freeing one returns it to the system at once.
void SetUpProcessMemory();

// Returns the memory freed since to the system (all threads' pools); for
// the end of an operation, when the worker's temporary buffers are gone.
void ReturnFreedMemory();

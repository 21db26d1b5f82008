#pragma once

#include <cstddef>
#include <memory>

// A block of nBytes zero bytes, freed when the last owner lets go. A large
// block comes straight from the system as pages that are zero until first
// written, so it costs nothing to make: each page is set up by the thread
// that writes it first (the row threads of a worker, the band threads of a
// file reader) instead of all at once by the thread that allocates. Throws
// std::bad_alloc when the memory cannot be had.
std::shared_ptr<void> AllocateZeroedBlock(std::size_t nBytes);

#pragma once

#include "registration/stars/BayerHotPixels.h"
#include "tests/support/SimdSwitch.h"

#include <cstdint>

namespace bayerhot {

// The vector CleanRow itself, held against the scalar one: CleanRowFast
// with the kernels on. False, with nothing written, where it cannot run.
inline bool CleanRowVector(const std::uint16_t* const* rows, int nCols, int nGreenParity, std::uint16_t* pOut)
{
    if (!interpsimd::Supported())
        return false;
    const bool bWas = interpsimd::SetEnabled(true);
    CleanRowFast(rows, nCols, nGreenParity, pOut);
    interpsimd::SetEnabled(bWas);
    return true;
}

}  // namespace bayerhot

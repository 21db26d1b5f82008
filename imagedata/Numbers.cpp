#include "imagedata/Numbers.h"

#include <cstring>

void CopyDoubles(double* pDest, const double* pSrc, std::size_t n)
{
    if (n > 0)
        std::memmove(pDest, pSrc, n * sizeof(double));
}

long DateToJulianDay(int nYear, int nMonth, int nDay)
{
    const long y = nYear, m = nMonth, d = nDay;
    const long k = (m - 14) / 12;
    return 1461 * (y + 4800 + k) / 4 + 367 * (m - 2 - 12 * k) / 12 - 3 * ((y + 4900 + k) / 100) / 4 + d - 32075;
}

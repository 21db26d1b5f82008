#pragma once

#include <cstddef>

// Small numeric helpers.

void CopyDoubles(double* pDest, const double* pSrc, std::size_t n);

// The Julian day number of a Gregorian date: 1 January 2000 gives 2451545.
long DateToJulianDay(int nYear, int nMonth, int nDay);

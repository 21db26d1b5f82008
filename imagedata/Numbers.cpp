/*
 * Computes a day number in integer arithmetic, where every division truncates toward zero.
 */
#include "imagedata/Numbers.h"

long DateToJulianDay(int nYear, int nMonth, int nDay)
{
    const long y = nYear, m = nMonth, d = nDay;
    // -1 for January and February, 0 for the later months.
    const long k = (m - 14) / 12;
    return 1461 * (y + 4800 + k) / 4 + 367 * (m - 2 - 12 * k) / 12 - 3 * ((y + 4900 + k) / 100) / 4 + d - 32075;
}

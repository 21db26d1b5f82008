#pragma once

// Small numeric helpers.

// The Julian day number of a Gregorian date: 1 January 2000 gives 2451545.
long DateToJulianDay(int nYear, int nMonth, int nDay);

// A short demonstration of what the headless core can do so far; tools/run
// builds and runs it until the application exists.
#include "platform/AppSeam.h"

#include <cstdio>

int main()
{
    tCoreSettings settings;
    std::printf("QuenMark core demo\n");
    std::printf("Display gamma %.2f, scale percentiles %.2f..%.2f, camera raw suffixes \"%s\"\n", settings.dGamma,
                settings.dScalePercentile0, settings.dScalePercentile, settings.strCameraRawSuffixes.c_str());
    return 0;
}

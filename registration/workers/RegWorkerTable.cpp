/*
 * Enters three registration procedures in the caller's table by operation code, replacing those
 * entries and leaving others untouched.
 */
#include "registration/workers/RegWorkerTable.h"

#include "registration/workers/BuildRegMap.h"
#include "registration/workers/LocateStars.h"
#include "registration/workers/Register.h"

void AddRegistrationWorkers(tOpnThreadProcTable& table)
{
    table[OpnLocateStars] = &LocateStarsProc;
    table[OpnBuildRegMap] = &BuildRegMapProc;
    table[OpnRegister] = &RegisterProc;
}

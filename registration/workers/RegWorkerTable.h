#pragma once

#include "control/OpnThreadParms.h"

// Puts the registration workers (Locate Stars, the registration map and
// Register) into the table of worker procedures; the application fills the
// other entries from the libraries of the other operations.
void AddRegistrationWorkers(tOpnThreadProcTable& table);

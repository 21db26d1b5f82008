#include "app/ui/QuenMarkApp.h"
#include "platform/ProcessMemory.h"

int main(int argc, char** argv)
{
    SetUpProcessMemory();
    return RunQuenMark(argc, argv);
}

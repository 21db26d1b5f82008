#include "app/ui/QuenMarkApp.h"

int main(int argc, char** argv)
{
    return RunQuenMark(argc, argv);
}

#include "app/ui/QuenMarkApp.h"
#include "platform/ProcessMemory.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    SetUpProcessMemory();
#if defined(__WXGTK__)
    // The program draws with the toolkit's software paths only: without this
    // GTK sets up OpenGL on the display at start-up (loading the GL driver
    // and asking the server for its GL visuals), a third of the time to the
    // first idle. A value the user has set is kept.
    setenv("GDK_GL", "disable", 0);
#endif
    return RunQuenMark(argc, argv);
}

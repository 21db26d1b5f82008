/*
 * Blanks one process-wide GTK setting, doing nothing while no default settings object exists.
 */
#include "app/ui/GtkKeys.h"

#include <gtk/gtk.h>

void ReleaseMenuBarKey()
{
    if (GtkSettings* pSettings = gtk_settings_get_default())
        g_object_set(pSettings, "gtk-menu-bar-accel", "", nullptr);
}

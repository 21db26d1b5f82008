#include "app/ui/GtkKeys.h"

#include <gtk/gtk.h>

void ReleaseMenuBarKey()
{
    if (GtkSettings* pSettings = gtk_settings_get_default())
        g_object_set(pSettings, "gtk-menu-bar-accel", "", nullptr);
}

std::string MenuBarKey()
{
    GtkSettings* pSettings = gtk_settings_get_default();
    if (pSettings == nullptr)
        return {};
    gchar* pszKey = nullptr;
    g_object_get(pSettings, "gtk-menu-bar-accel", &pszKey, nullptr);
    std::string strKey = pszKey ? pszKey : "";
    g_free(pszKey);
    return strKey;
}

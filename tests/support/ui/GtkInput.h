#pragma once

// Keys and mouse buttons as the display would send them: GDK events handed
// to GTK, which routes them to the widget they are for (the focused widget
// of a window for keys), so that they reach the program's windows through
// the toolkit's own handling.

#include <gtk/gtk.h>
#include <wx/window.h>

namespace gtk_input {

// Event times that grow, as the display's do (GTK takes two presses of one
// key at one time for the same press).
inline guint32 NextEventTime()
{
    static guint32 s_nTime = 1000;
    return s_nTime += 10;
}

// A key as the display would send it: GTK routes it to the focused widget
// of the window (press and release).
inline void SendKey(wxWindow& topLevel, guint nKeyval, guint nState = 0, bool bRelease = true)
{
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        if (type == GDK_KEY_RELEASE && !bRelease)
            break;
        GdkEvent* pEvent = gdk_event_new(type);
        pEvent->key.window = static_cast<GdkWindow*>(g_object_ref(gtk_widget_get_window(topLevel.GetHandle())));
        pEvent->key.keyval = nKeyval;
        pEvent->key.state = nState;
        pEvent->key.time = NextEventTime();
        GdkKeymapKey* pKeys = nullptr;
        gint nKeys = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), nKeyval, &pKeys,
                                              &nKeys) &&
            nKeys > 0)
            pEvent->key.hardware_keycode = static_cast<guint16>(pKeys[0].keycode);
        g_free(pKeys);
        gdk_event_set_device(pEvent, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(pEvent);
        gdk_event_free(pEvent);
    }
}

// The GDK window that takes a window's mouse input: the drawing window of
// a canvas, the input window of a button, else the widget's own.
inline GdkWindow* InputWindow(wxWindow& window)
{
    if (GdkWindow* pDrawing = window.GTKGetDrawingWindow())
        return pDrawing;
    GtkWidget* pWidget = window.GetHandle();
    if (GTK_IS_BUTTON(pWidget))
        return gtk_button_get_event_window(GTK_BUTTON(pWidget));
    return gtk_widget_get_window(pWidget);
}

// A mouse button pressed or released at a client point of the window, as
// the display would send it through GTK.
inline void SendButton(wxWindow& view, GdkEventType type, wxPoint pt, guint nButton = 1, guint nState = 0)
{
    GdkEvent* pEvent = gdk_event_new(type);
    pEvent->button.window = static_cast<GdkWindow*>(g_object_ref(InputWindow(view)));
    pEvent->button.x = pt.x;
    pEvent->button.y = pt.y;
    pEvent->button.button = nButton;
    pEvent->button.state = nState | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK << (nButton - 1) : 0);
    pEvent->button.time = NextEventTime();
    gdk_event_set_device(pEvent, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(pEvent);
    gdk_event_free(pEvent);
}

// The mouse moved to a client point of the view (with buttons held).
inline void SendMotion(wxWindow& view, wxPoint pt, guint nState = 0)
{
    GdkEvent* pEvent = gdk_event_new(GDK_MOTION_NOTIFY);
    pEvent->motion.window = static_cast<GdkWindow*>(g_object_ref(InputWindow(view)));
    pEvent->motion.x = pt.x;
    pEvent->motion.y = pt.y;
    pEvent->motion.state = nState;
    pEvent->motion.time = NextEventTime();
    gdk_event_set_device(pEvent, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(pEvent);
    gdk_event_free(pEvent);
}

// A left-button click at a client point of the view, through GTK.
inline void SendClick(wxWindow& view, wxPoint pt, guint nState = 0)
{
    SendButton(view, GDK_BUTTON_PRESS, pt, 1, nState);
    SendButton(view, GDK_BUTTON_RELEASE, pt, 1, nState);
}

}  // namespace gtk_input

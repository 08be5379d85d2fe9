#pragma once
// A press and release of the first button at (x, y) of a view, as the display would send
// them: WebKit takes it as the user's click, a user gesture in whatever frame lies there.

#include <gtk/gtk.h>

namespace webapp::testing {

inline void click(GtkWidget* widget, double x, double y) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

}  // namespace webapp::testing

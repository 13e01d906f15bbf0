// Where a view may go: the program's own pages only; links for a new window go to the system.
#include <string>

#include "platform/linux/gio_url_opener.h"
#include "platform/linux/gtk_shell_impl.h"

namespace brindlex::platform {

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw_uri = webkit_uri_request_get_uri(request);
  const std::string uri = raw_uri ? raw_uri : "";
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool new_window =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // Only the user's own left click on a link; a page script cannot open addresses this way.
  const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_get_mouse_button(action) <= 1 &&
                          webkit_navigation_action_is_user_gesture(action);
  if (new_window) {
    // A link meant for a new window goes to the system's handler; the view opens no window.
    if (link_click && is_external_url(uri) && window->shell->options.open_external) {
      try {
        window->shell->options.open_external(uri);
      } catch (...) {
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_uri(uri) || uri == "about:blank") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);  // a view never leaves the program's pages
  }
  return TRUE;
}

GtkWidget* GtkShell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace brindlex::platform

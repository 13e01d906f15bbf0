/*
 * Finds, locks and unlocks the default secret collection on the session bus, and tells which
 * process owns the secret service. The path lookup goes through libsecret, while locking and
 * unlocking are plain D-Bus calls made through call_secrets(), which turns a bus error into a test
 * failure. An empty path from default_collection_path() must not be passed on to the other two, as
 * it is no valid D-Bus object path.
 */
#include "support/session_keyring.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstring>

namespace brindlex::testing {
namespace {

// Takes over a floating `args`. After an error, or 5000 ms without an answer, it records a
// non-fatal failure and returns null; otherwise the caller must unref the reply.
GVariant* call_secrets(GDBusConnection* bus, const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                                                method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

}  // namespace

pid_t keyring_daemon_pid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 0;
  // The bus daemon answers this itself, so the id arrives even while the keyring process is
  // stopped. Without an owner the call fails and the id stays 0.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 pid = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return static_cast<pid_t>(pid);
}

// The default collection's object path ("" when there is none).
std::string default_collection_path() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return "";
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_clear_error(&error);
  // Null means a failed call or an alias with no collection. The path is copied because the proxy
  // that owns it is released next.
  std::string path = collection != nullptr ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)) : "";
  if (collection != nullptr) g_object_unref(collection);
  g_object_unref(service);
  return path;
}

void lock_collection(const std::string& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // ^ao reads a C array up to its null pointer, hence the second element.
  const char* paths[] = {path.c_str(), nullptr};
  if (GVariant* reply = call_secrets(bus, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths))) {
    g_variant_unref(reply);
  }
  g_object_unref(bus);
}

// Unlocks without a prompt, with the session's password (gnome-keyring's own interface).
void unlock_collection(const std::string& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* opened = call_secrets(bus, "org.freedesktop.Secret.Service", "OpenSession",
                                  g_variant_new("(sv)", "plain", g_variant_new_string("")));
  ASSERT_NE(opened, nullptr);
  GVariant* output = nullptr;
  const char* session = nullptr;
  // `output` is a new reference, released below, but &o only borrows the text from `opened`, which
  // must therefore stay alive while `session` is used.
  g_variant_get(opened, "(v&o)", &output, &session);
  // Session, parameters, value and content type, in the order the Secret Service gives a secret.
  // The value is the password without its terminating zero.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kSessionPassword, std::strlen(kSessionPassword), 1), "text/plain");
  // The outer tuple takes over the floating `secret`, and the call takes over the tuple, so
  // neither is released here.
  if (GVariant* reply = call_secrets(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                     "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path.c_str(), secret))) {
    g_variant_unref(reply);
  }
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(bus);
}

}  // namespace brindlex::testing

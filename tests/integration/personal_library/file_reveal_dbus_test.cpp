// The file manager call on a real session bus, answered by a stand-in
// org.freedesktop.FileManager1 service that records ShowItems.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>

#include "personal_library/settings_bundle.h"
#include "platform/linux/dbus_file_reveal.h"
#include "support/test_app.h"
#include "support/wait_until.h"

namespace brindlex::personal_library {
namespace {

// GDBus checks incoming calls against these signatures, so on_call can read argument 0 as a string
// array without testing its type.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

// The stand-in file manager, on a bus connection of its own.
class StandInFileManager {
 public:
  // Connects, exports the object, asks for the name and then waits for it. A failure on the way
  // returns early with the remaining members still null or 0, which ready() reports as false and
  // the destructor tolerates.
  StandInFileManager() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
      g_error_free(error);
      return;
    }
    // A private connection, not the shared one that g_bus_get_sync would hand out. The message bus
    // flag makes GDBus introduce itself to the bus first; without that the connection could not
    // own a name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) {
      g_error_free(error);
      return;
    }
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The two empty handlers are for reading and writing properties, and the interface declares
    // none.
    static const GDBusInterfaceVTable vtable = {&StandInFileManager::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name also
    // finds the object. GDBus keeps `this` as plain user data, so the instance must stay at its
    // address until it is unregistered.
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                                      node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is granted asynchronously: on_acquired runs only while the main context turns,
    // hence the wait below. If another service holds the name, acquired_ stays false when the ten
    // seconds are over.
    owner_ = g_bus_own_name_on_connection(connection_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &StandInFileManager::on_acquired, nullptr, this, nullptr);
    (void)testing::wait_until(
        "the file manager's bus name", [&] { return acquired_; },
        testing::turning_main_context(std::chrono::seconds(10)));
  }
  // Undoes the constructor's steps, with the connection last because the name and the object
  // depend on it. Each test skips a step that was not reached.
  ~StandInFileManager() {
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (node_) g_dbus_node_info_unref(node_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  bool ready() const { return acquired_; }

  std::vector<std::vector<std::string>> shown;  // the URIs of each ShowItems call

 private:
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<StandInFileManager*>(self)->acquired_ = true;
  }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInFileManager*>(data);
    if (g_strcmp0(method, "ShowItems") == 0) {
      // The child value is a new reference, and g_variant_get_strv allocates only the array: the
      // strings still belong to `uris`. They are therefore copied before the unref, and the array
      // is freed with g_free, not g_strfreev.
      GVariant* uris = g_variant_get_child_value(parameters, 0);
      gsize count = 0;
      const gchar** items = g_variant_get_strv(uris, &count);
      std::vector<std::string> call;
      for (gsize i = 0; i < count; ++i) call.emplace_back(items[i]);
      g_free(items);
      g_variant_unref(uris);
      self->shown.push_back(std::move(call));
    }
    // ShowFolders is answered too, but not recorded. Neither method declares a result, so null is
    // a valid empty reply; without a reply the caller would wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool acquired_ = false;
};

bool has_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// Needs an absolute path, since GLib returns null for a relative one. Characters with a meaning in
// URIs are escaped: a space becomes %20 and # becomes %23.
std::string expected_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text(uri);
  g_free(uri);
  return text;
}

TEST(DbusFileReveal, ShowItemsReceivesTheExportAsAFileUri) {
  if (!has_session_bus()) GTEST_SKIP() << "needs a D-Bus session (scripts/with-test-session)";
  StandInFileManager file_manager;
  ASSERT_TRUE(file_manager.ready());

  testing::TestApp t;
  platform::DbusFileReveal reveal;
  t.app().services.file_reveal = &reveal;
  const auto downloads = *t.paths.downloads_folder();
  std::filesystem::create_directories(downloads);
  // A name that a shell would misread: spaces, quotes, a semicolon and "$(...)" stay data.
  const auto odd = downloads / "Brindlex-Settings $(touch pwned); 'x' #1.json";
  testing::write_file(odd, "{}");

  // Empty means "not answered yet", which keeps a missing answer apart from an answer that reports
  // a failure.
  std::optional<Status> shown;
  // No path is passed in: the call has to find the file in the downloads folder by itself.
  show_settings_file(t.app(), [&](Status s) { shown = s; });
  ASSERT_TRUE(testing::wait_until(
      "the reveal to answer", [&] { return shown.has_value(); },
      testing::turning_main_context(std::chrono::seconds(10))));
  ASSERT_TRUE(*shown) << shown->error();
  // Stops the test here on a wrong count, because the next lines index the first call.
  ASSERT_EQ(file_manager.shown.size(), 1u);
  EXPECT_EQ(file_manager.shown[0], std::vector<std::string>{expected_uri(odd)});
  EXPECT_TRUE(file_manager.shown[0][0].starts_with("file:///"));
  // Had a shell expanded the name, touch would have left a file in its working directory; both
  // likely places are checked.
  EXPECT_FALSE(std::filesystem::exists(downloads / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(DbusFileReveal, WithoutAFileManagerItFallsBackToOpeningTheFolderAndAnswers) {
  if (!has_session_bus()) GTEST_SKIP() << "needs a D-Bus session (scripts/with-test-session)";
  testing::TempDir dir;
  testing::write_file(dir / "Brindlex-Settings.json", "{}");
  platform::DbusFileReveal reveal;
  std::optional<Status> shown;
  reveal.reveal(dir / "Brindlex-Settings.json", [&](Status s) { shown = s; });
  // No file manager runs in the test session: the folder's default application is tried; either
  // way the call answers once.
  ASSERT_TRUE(testing::wait_until(
      "the reveal to answer", [&] { return shown.has_value(); },
      testing::turning_main_context(std::chrono::seconds(20))));
}

// Runs without a session bus. The refusal comes from inside reveal() itself, as nothing turns the
// main context between the call and the check.
TEST(DbusFileReveal, ARelativePathIsRefused) {
  platform::DbusFileReveal reveal;
  std::optional<Status> shown;
  reveal.reveal("relative/Brindlex-Settings.json", [&](Status s) { shown = s; });
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(*shown);
}

}  // namespace
}  // namespace brindlex::personal_library

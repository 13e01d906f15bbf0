// Copy and paste of the settings through the real GTK clipboard on the test session's X server.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "app_core/library_files.h"
#include "app_core/settings_store.h"
#include "personal_library/diagnostic_report.h"
#include "personal_library/settings_bundle.h"
#include "platform/linux/gtk_clipboard.h"
#include "support/test_app.h"
#include "support/wait_until.h"

namespace brindlex::personal_library {
namespace {

class GtkClipboardTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display where gtk_init would end the program. The clipboard
  // is created only afterwards, as it needs an initialised GTK.
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
      GTEST_SKIP() << "needs an X display (scripts/with-test-session)";
    clipboard = std::make_unique<platform::GtkClipboard>();
  }
  std::unique_ptr<platform::GtkClipboard> clipboard;
};

TEST_F(GtkClipboardTest, CopiedSettingsPasteIntoASecondStore) {
  testing::TestApp first;
  first.app().services.clipboard = clipboard.get();
  // The dash is outside ASCII, so the file comparison below also shows that UTF-8 text survives
  // the trip.
  ASSERT_TRUE(save_templates(first.app(), {{"Weekly", "Body \u2014 with a dash"}}));
  ASSERT_TRUE(save_snippets(first.app(), {{"sig", "Regards"}}));
  ASSERT_TRUE(set_setting(first.app(), "cleanup_mode", "professional"));
  ASSERT_TRUE(copy_settings(first.app()));

  // A separate app with its own files; the clipboard is the only thing the two share.
  testing::TestApp second;
  second.app().services.clipboard = clipboard.get();
  // The outer optional tells whether the callback has run, the inner Result whether the paste
  // worked. The callback writes to this local, so it must stay alive until the answer comes.
  std::optional<Result<std::string>> pasted;
  paste_settings(second.app(), [&](Result<std::string> r) { pasted = std::move(r); });
  // GTK delivers clipboard text through its main loop, so the wait has to keep that loop turning;
  // merely sleeping would never bring the answer.
  ASSERT_TRUE(testing::wait_until(
      "the paste to answer", [&] { return pasted.has_value(); },
      testing::turning_main_context(std::chrono::seconds(10))));
  ASSERT_TRUE(*pasted) << pasted->error();
  EXPECT_EQ(**pasted, "Imported 1 templates, 1 snippets, 0 vocabulary words, 0 corrections.");
  EXPECT_EQ(testing::read_file(second.file("templates.json")), testing::read_file(first.file("templates.json")));
  EXPECT_EQ(**get_setting(second.app(), "cleanup_mode"), "professional");
}

TEST_F(GtkClipboardTest, TextThatIsNotABundleIsRefused) {
  testing::TestApp t;
  t.app().services.clipboard = clipboard.get();
  // Valid JSON, but a list and not an object, so it is the shape that gets refused and not the
  // syntax.
  ASSERT_TRUE(clipboard->set_text("[\"just\", \"a list\"]"));
  std::optional<Result<std::string>> pasted;
  paste_settings(t.app(), [&](Result<std::string> r) { pasted = std::move(r); });
  ASSERT_TRUE(testing::wait_until(
      "the paste to answer", [&] { return pasted.has_value(); },
      testing::turning_main_context(std::chrono::seconds(10))));
  ASSERT_FALSE(*pasted);
  EXPECT_EQ(pasted->error(),
            "What you copied does not look like Brindlex settings. Copy them again on the other computer.");
  // A refused paste must leave the store untouched, without even an empty templates file.
  EXPECT_FALSE(std::filesystem::exists(t.file("templates.json")));
}

TEST_F(GtkClipboardTest, TheReportIsCopied) {
  testing::TestApp t;
  t.app().services.clipboard = clipboard.get();
  ASSERT_TRUE(copy_diagnostic_report(t.app()));
  // Three layers: no answer yet, a failed read, and a clipboard that holds no text. They are
  // checked in that order before the text is used.
  std::optional<Result<std::optional<std::string>>> read;
  clipboard->read_text([&](Result<std::optional<std::string>> r) { read = std::move(r); });
  ASSERT_TRUE(testing::wait_until(
      "the clipboard read to answer", [&] { return read.has_value(); },
      testing::turning_main_context(std::chrono::seconds(10))));
  ASSERT_TRUE(*read);
  ASSERT_TRUE(read->value().has_value());
  // The report is built a second time for the comparison, so it must not contain anything that
  // changes between two calls.
  EXPECT_EQ(*read->value(), build_diagnostic_report(t.app()));
}

}  // namespace
}  // namespace brindlex::personal_library

// Export on one data folder, import on a second one: the second store ends up with the same
// library files and mode choices.
#include <gtest/gtest.h>

#include "app_core/library_files.h"
#include "app_core/settings_store.h"
#include "personal_library/settings_bundle.h"
#include "personal_library/settings_import.h"
#include "support/test_app.h"

namespace brindlex::personal_library {
namespace {

// Compares the two stores in three ways: the library files byte for byte, the choices key by key,
// and a bundle built again from the second store.
TEST(ExportImport, ASecondDataFolderEndsUpWithTheSameFiles) {
  testing::TestApp first;
  App& a = first.app();
  // The texts hold line breaks, double quotes and non-ASCII letters, so a mistake in JSON escaping
  // or UTF-8 on the way out or in would show in the comparisons below.
  ASSERT_TRUE(save_templates(a, {{"Weekly report", "Summary:\n- done\n- next"}, {"Caf\u00E9 menu", "cr\u00E8me"}}));
  ASSERT_TRUE(save_snippets(a, {{"my sig", "Kind regards,\nAda"}, {"addr", "1 Main St \"Flat 2\""}}));
  ASSERT_TRUE(save_vocabulary(a, {{"Kubernetes", "GitHub", "\u03A3\u03BF\u03C6\u03AF\u03B1"}, {{"teh", "the"}}}));
  ASSERT_TRUE(set_setting(a, "cleanup_mode", "polished"));
  ASSERT_TRUE(set_setting(a, "active_provider", "openai"));
  ASSERT_TRUE(set_setting(a, "groq_stt_mode", "fastest"));
  ASSERT_TRUE(set_setting(a, "active_template", "Weekly report"));
  // A stored key that must not travel: it is looked for in the bundle and again in the second
  // store.
  ASSERT_TRUE(set_setting(a, "openai_api_key", "sk-stays-on-this-computer"));
  std::filesystem::create_directories(*first.paths.downloads_folder());

  auto exported = export_settings(a);
  ASSERT_TRUE(exported) << exported.error();
  const std::string bundle = testing::read_file(*exported);
  EXPECT_EQ(bundle.find("sk-stays"), std::string::npos);

  testing::TestApp second;
  App& b = second.app();
  auto reply = import_settings(b, bundle);
  ASSERT_TRUE(reply) << reply.error();
  // The correction pair teh/the is counted apart from the three words.
  EXPECT_EQ(*reply, "Imported 2 templates, 2 snippets, 3 vocabulary words, 1 corrections.");

  for (const char* name : {"templates.json", "snippets.json", "vocabulary.json"})
    EXPECT_EQ(testing::read_file(second.file(name)), testing::read_file(first.file(name))) << name;
  // The star unwraps the result and leaves an optional, so a key missing only in the second store
  // also counts as a difference.
  for (const char* key : {"cleanup_mode", "active_provider", "groq_stt_mode", "active_template"})
    EXPECT_EQ(*get_setting(b, key), *get_setting(a, key)) << key;
  EXPECT_FALSE(get_setting(b, "openai_api_key")->has_value());

  // The second store exports the same bundle.
  EXPECT_EQ(*build_settings_bundle(b), bundle);
}

}  // namespace
}  // namespace brindlex::personal_library

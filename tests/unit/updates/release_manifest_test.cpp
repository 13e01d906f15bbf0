/*
 * Checks how an update manifest becomes a decision: fail, no update, or a found update with its
 * package. The decision rests on the version order, the date check and the platform keys, so those
 * have tables of their own first. The manifest tests then run decide_update against an installed
 * 0.4.7, where decide folds the nested result into one string that a table can compare.
 */
#include <gtest/gtest.h>

#include "updates/release_manifest.h"

namespace brindlex {
namespace {

// Meant for valid text only, since value() is taken without a check.
SemanticVersion v(std::string_view text) { return parse_semantic_version(text).value(); }

// Numbers compare as numbers, so 0.4.9 is below 0.4.10, and a pre-release is below its release.
// Build metadata, which Semantic Versioning leaves out of precedence, breaks ties here: 1.0.0 <
// 1.0.0+1 < 1.0.0+2. It counts last, so 1.0.0-rc.1+zzz stays below 1.0.0.
TEST(UpdateVersionOrder, Table) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.4.7", "0.4.8"},
      {"0.4.9", "0.4.10"},
      {"0.9.9", "0.10.0"},
      {"1.9.9", "2.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0", "1.0.0+1"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+9", "1.0.0+10"},
      {"1.0.0+build", "1.0.0+build.1"},
      {"1.0.0+1", "1.0.0+a"},
      {"1.0.0-rc.1+zzz", "1.0.0"},
  };
  // Both directions are checked, so a comparison that is right one way round only does not pass.
  for (const Case& c : cases) {
    EXPECT_LT(compare_semantic_versions(v(c.lower), v(c.higher)), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare_semantic_versions(v(c.higher), v(c.lower)), 0) << c.higher << " > " << c.lower;
  }
  EXPECT_EQ(compare_semantic_versions(v("0.4.7"), v("0.4.7")), 0);
  EXPECT_EQ(compare_semantic_versions(v("1.0.0-rc.1+b.2"), v("1.0.0-rc.1+b.2")), 0);
}

// Lower-case t and z, a leap second and a numeric offset are accepted. The calendar is checked
// too: February 29 passes in 2024 and fails in 2023. A dot needs digits after it, and an offset
// needs two-digit hours below 24.
TEST(UpdatePubDate, Rfc3339Table) {
  const std::pair<const char*, bool> cases[] = {
      {"2026-12-16T12:00:00Z", true},      {"2026-12-16T12:00:00.123456Z", true},
      {"2026-12-16t12:00:00z", true},      {"2026-12-16T12:00:00+02:00", true},
      {"2024-02-29T00:00:00-11:30", true}, {"2026-12-16T23:59:60Z", true},
      {"2023-02-29T00:00:00Z", false},     {"2026-13-01T00:00:00Z", false},
      {"2026-12-16 12:00:00Z", false},     {"2026-12-16T12:00:00", false},
      {"2026-12-16T24:00:00Z", false},     {"2026-12-16T12:00:00.Z", false},
      {"2026-12-16T12:00:00+2:00", false}, {"2026-12-16", false},
      {"16 Dec 2026 12:00:00 GMT", false}, {"2026-12-16T12:00:00+24:00", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_rfc3339_date_time(text), valid) << text;
}

// Order is the point: the earlier key wins when a manifest has both, so the -tgz key must come
// first.
TEST(UpdatePlatformKeys, PackageKindFirstThenPlain) {
  const auto keys = update_platform_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].starts_with("linux-") && keys[0].ends_with("-tgz")) << keys[0];
  EXPECT_EQ(keys[0], keys[1] + "-tgz");
}

// A manifest's answer: "none", "fail", or the chosen package address and shown version.
std::string decide(long status, const std::string& body) {
  // Fixed keys instead of update_platform_keys() keep the expected answers the same on any
  // machine.
  const std::vector<std::string> keys = {"linux-x86_64-tgz", "linux-x86_64"};
  auto decided = decide_update(status, body, v("0.4.7"), keys);
  // The outer result is empty on an error, the inner one when there is nothing to install; they
  // must be tested in this order before the update is read.
  if (!decided) return "fail";
  if (!*decided) return "none";
  return (*decided)->version + " " + (*decided)->package.url;
}

TEST(UpdateManifest, Rules) {
  // The two entries differ in their address, so the expected text shows which one was picked.
  const std::string entry = R"({"url":"https://x/a.tgz","signature":"s"})";
  const std::string plain = R"({"url":"https://x/plain.tgz","signature":"s"})";
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  // The version is compared before a package is looked for: with only a windows entry, 0.4.7 gives
  // none but 0.4.8 gives fail. Entries that are not chosen still count, as an incomplete "other"
  // fails a manifest whose own entry is complete. A malformed pub_date or notes fails it too,
  // while unknown members do not. The status decides first: a 404 fails even with a usable body,
  // and an empty body is fine for 204 but not for 200.
  const Case cases[] = {
      {204, "", "none"},
      {200, R"({"version":"0.4.8","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "0.4.8 https://x/a.tgz"},
      {200, R"({"version":"0.4.7","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "none"},
      {200, R"({"version":"0.4.6","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "none"},
      {200, R"({"version":"vv0.4.8","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "0.4.8 https://x/a.tgz"},
      {200, R"({"name":"v0.5.0","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "0.5.0 https://x/a.tgz"},
      {200, R"({"version":"0.4.8-rc.1","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "0.4.8-rc.1 https://x/a.tgz"},
      {200, R"({"version":"0.4.7+1","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "0.4.7+1 https://x/a.tgz"},
      {200, R"({"version":"0.4.7-rc.1","platforms":{"linux-x86_64-tgz":)" + entry + "}}", "none"},
      // The package kind's key first, then the plain key, then the top-level package.
      {200, R"({"version":"0.4.8","platforms":{"linux-x86_64":)" + plain + R"(,"linux-x86_64-tgz":)" + entry + "}}",
       "0.4.8 https://x/a.tgz"},
      {200, R"({"version":"0.4.8","platforms":{"linux-x86_64":)" + plain + "}}", "0.4.8 https://x/plain.tgz"},
      {200, R"({"version":"0.4.8","platforms":{"windows-x86_64":)" + entry + "}}", "fail"},
      {200, R"({"version":"0.4.7","platforms":{"windows-x86_64":)" + entry + "}}", "none"},
      {200, R"({"version":"0.4.8","url":"https://x/top.tgz","signature":"s"})", "0.4.8 https://x/top.tgz"},
      {200,
       R"({"version":"0.4.8","url":"https://x/top.tgz","signature":"s","platforms":{"darwin-x86_64":)" + entry + "}}",
       "0.4.8 https://x/top.tgz"},
      {200, R"({"version":"0.4.8","url":"https://x/top.tgz"})", "fail"},
      {200, R"({"version":"0.4.8","signature":"s"})", "fail"},
      {200, R"({"version":"0.4.8","platforms":{"linux-x86_64-tgz":{"url":"https://x/a.tgz"}}})", "fail"},
      {200, R"({"version":"0.4.8","platforms":{"linux-x86_64-tgz":)" + entry + R"(,"other":{"signature":"s"}}})",
       "fail"},
      {200, R"({"version":"0.4.8","platforms":[]})", "fail"},
      // pub_date and notes.
      {200, R"({"version":"0.4.8","pub_date":"2026-12-16T10:00:00Z","notes":"n","url":"https://x/t","signature":"s"})",
       "0.4.8 https://x/t"},
      {200, R"({"version":"0.4.8","pub_date":"2026-12-16 10:00","url":"https://x/t","signature":"s"})", "fail"},
      {200, R"({"version":"0.4.8","pub_date":1765879200,"url":"https://x/t","signature":"s"})", "fail"},
      {200, R"({"version":"0.4.8","notes":["n"],"url":"https://x/t","signature":"s"})", "fail"},
      // Ignored members.
      {200, R"({"version":"0.4.8","extra":{"a":1},"url":"https://x/t","signature":"s","x":null})", "0.4.8 https://x/t"},
      // Bad versions, bodies and statuses.
      {200, R"({"version":"0.4","url":"https://x/t","signature":"s"})", "fail"},
      {200, R"({"version":"latest","url":"https://x/t","signature":"s"})", "fail"},
      {200, R"({"url":"https://x/t","signature":"s"})", "fail"},
      {200, R"({"version":48,"url":"https://x/t","signature":"s"})", "fail"},
      {200, "not json", "fail"},
      {200, "[1,2]", "fail"},
      {200, "", "fail"},
      {404, R"({"version":"0.4.8","url":"https://x/t","signature":"s"})", "fail"},
      {302, "", "fail"},
      {500, "", "fail"},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.status, c.body), c.expected) << c.status << " " << c.body;
}

TEST(UpdateManifest, DetailsKeepTheManifest) {
  const std::string body =
      R"({"version":"v1.2.3","notes":"Fixes","pub_date":"2026-12-16T10:00:00Z","url":"https://x/t","signature":"s"})";
  auto decided = decide_update(200, body, v("0.4.7"), {"linux-x86_64-tgz"});
  // Both layers must hold a value before the double dereference below.
  ASSERT_TRUE(decided && *decided);
  const FoundUpdate& found = **decided;
  EXPECT_EQ(found.version, "1.2.3");
  EXPECT_EQ(found.body, "Fixes");
  EXPECT_EQ(found.date, "2026-12-16T10:00:00Z");
  // The version loses its leading v, but raw_json has to equal the received body exactly, v
  // included.
  EXPECT_EQ(found.raw_json, body);
  EXPECT_EQ(found.package.signature, "s");
}

}  // namespace
}  // namespace brindlex

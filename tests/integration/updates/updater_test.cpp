// The updater against a local https update server (test CA): manifests, packages, signatures
// made by the minisign tool, and the per-user install in a private folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/curl_http_client.h"
#include "support/fake_http_server.h"
#include "support/minisign_tool.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/test_install.h"
#include "updates/install_record.h"
#include "updates/release_updater.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::make_tar_gz;
using testing::MinisignKey;
using testing::package_tree;
using testing::TempDir;
using testing::write_file;

// A per-user install of 0.4.7 in a private folder with an updater pointed at the local server. The
// order of the members matters: `dir` comes before the keys made in it, and `server` before the
// client that reads its CA file. The install_paths callback keeps `this`, so a rig must not be
// copied or moved.
struct UpdateRig {
  TempDir dir;
  FakeHttpServer server{FakeHttpServer::Transport::tls};
  platform::CurlHttpClient client{{.ca_file = server.ca_file()}};
  MinisignKey key{dir / "key"};
  // Makes signatures that are well formed but belong to a key the updater was not given.
  MinisignKey other_key{dir / "other-key"};
  UserInstallPaths paths;
  // Read each time the callback runs, so a test can still change it after the updater has been
  // built.
  bool installed_program = true;
  std::unique_ptr<ReleaseUpdater> updater;

  UpdateRig() {
    paths = testing::install_paths_under(dir / "home", dir / "data");
    // The running 0.4.7, installed the way a first install does it.
    EXPECT_TRUE(install_package(paths, make_tar_gz(package_tree("0.4.7")), std::nullopt));
    ReleaseUpdaterOptions options;
    options.settings = {server.base_url() + "/updates/latest.json", key.public_key_base64()};
    options.current_version = "0.4.7";
    // A manifest without an entry for the first name can still match through the second.
    options.platform_keys = {"linux-x86_64-tgz", "linux-x86_64"};
    options.install_paths = [this]() -> Result<UserInstallPaths> {
      if (!installed_program) return fail("this copy of Brindlex does not run from a per-user install");
      return paths;
    };
    // Small limits that a test can pass cheaply: 70 KiB of notes are over the 64 KiB for a
    // manifest, and 300 KiB of padding is over the 256 KiB for a package.
    options.max_manifest_bytes = 64 * 1024;
    options.max_package_bytes = 256 * 1024;
    updater = std::make_unique<ReleaseUpdater>(client, options);
  }

  // Serves `package` at /pkg.tar.gz, signed by `signer`; answers the manifest entry's signature.
  std::string serve_package(const std::string& package, const MinisignKey& signer, bool legacy = false) {
    // The file on disk is only there for the signing tool; the server is given the bytes directly.
    // A test can therefore set the route again afterwards and serve other bytes under the same
    // signature.
    const fs::path file = dir / "pkg.tar.gz";
    write_file(file, package);
    server.route("GET", "/pkg.tar.gz", {.status = 200, .body = package, .content_type = "application/gzip"});
    return signer.sign(file, legacy);
  }

  // An empty `url` stands for the package route of this server.
  void serve_manifest(const std::string& version, const std::string& signature, const std::string& url = {}) {
    const nlohmann::json manifest = {
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-16T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64-tgz",
           {{"url", url.empty() ? server.base_url() + "/pkg.tar.gz" : url}, {"signature", signature}}}}},
    };
    server.route("GET", "/updates/latest.json", {.status = 200, .body = manifest.dump()});
  }

  std::vector<std::string> versions() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(paths.layout.versions())) names.push_back(item.path().filename());
    // Directory iteration has no fixed order. The sort is by text, so 0.4.10 would come before
    // 0.4.9 in an expected list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Gives the target as stored in the link, relative and unresolved, such as "versions/0.4.7".
  std::string current() const { return fs::read_symlink(paths.layout.current()).string(); }
};

// A check answer as text: "none", "fail", or the offered version.
std::string check(UpdateRig& rig) {
  // The answer has two layers: a failed result is an error, while a successful but empty one means
  // there is no update.
  auto checked = rig.updater->check();
  if (!checked) return "fail";
  if (!*checked) return "none";
  return (*checked)->version;
}

TEST(UpdateCheck, ServerAnswers) {
  UpdateRig rig;
  // Spliced into the manifests below as the value of a platform; the "}}" after it closes
  // `platforms` and the manifest.
  const std::string entry = R"({"url":"https://x/p.tgz","signature":"s"})";
  struct Case {
    const char* what;
    FakeReply reply;
    std::string expected;
  };
  // Covers both shapes of manifest, with the address at the top level or under `platforms`. The
  // leading v is dropped from the offered version. The signature "s" is no obstacle here: an offer
  // is made before a signature is verified, which happens at install time.
  const Case cases[] = {
      {"204", {.status = 204}, "none"},
      {"equal version", {.body = R"({"version":"0.4.7","url":"https://x/p","signature":"s"})"}, "none"},
      {"newer, leading v", {.body = R"({"version":"v0.4.8","platforms":{"linux-x86_64-tgz":)" + entry + "}}"}, "0.4.8"},
      {"platforms fallback", {.body = R"({"version":"0.4.8","platforms":{"linux-x86_64":)" + entry + "}}"}, "0.4.8"},
      {"no entry for us", {.body = R"({"version":"0.4.8","platforms":{"windows-x86_64":)" + entry + "}}"}, "fail"},
      {"bad pub_date",
       {.body = R"({"version":"0.4.8","pub_date":"yesterday","url":"https://x/p","signature":"s"})"},
       "fail"},
      {"not JSON", {.body = "<html>maintenance</html>", .content_type = "text/html"}, "fail"},
      {"server error", {.status = 503, .body = "{}"}, "fail"},
      {"redirect", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/latest.json"}}}, "fail"},
      {"over-size body", {.body = R"({"version":"0.4.8","notes":")" + std::string(70 * 1024, 'n') + R"("})"}, "fail"},
  };
  for (const Case& c : cases) {
    // One rig serves the whole table, each case replacing the answer of the one before.
    rig.server.route("GET", "/updates/latest.json", c.reply);
    EXPECT_EQ(check(rig), c.expected) << c.what;
  }
  const auto requests = rig.server.requests_to("/updates/latest.json");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(UpdateCheck, AnOfferMustBeNewerThanTheRunningAndTheInstalledVersion) {
  UpdateRig rig;  // runs 0.4.7; a newer 0.4.9 was installed by hand since
  ASSERT_TRUE(install_package(rig.paths, make_tar_gz(package_tree("0.4.9")), std::nullopt));
  struct Case {
    const char* offered;
    const char* expected;
  };
  // 0.4.8 is newer than the running 0.4.7 but older than the installed 0.4.9, so it is not
  // offered, and neither is an equal version. 0.4.10 shows that the parts are compared as numbers:
  // as text it would sort before 0.4.9.
  const Case cases[] = {{"0.4.8", "none"}, {"0.4.9", "none"}, {"0.4.10", "0.4.10"}};
  for (const Case& c : cases) {
    rig.serve_manifest(c.offered, "c2lnbmF0dXJl");
    EXPECT_EQ(check(rig), c.expected) << c.offered;
  }
  // A version that could not start is not offered again; a newer one is.
  InstallRecord record = read_install_record(rig.paths.layout);
  // Only the refused version itself is held back, so 0.4.11 gets through afterwards.
  record.refused = "0.4.10";
  ASSERT_TRUE(write_install_record(rig.paths.layout, record));
  EXPECT_EQ(check(rig), "none");
  rig.serve_manifest("0.4.11", "c2lnbmF0dXJl");
  EXPECT_EQ(check(rig), "0.4.11");
}

// The offer is valid when it is made, and the newer install happens between the check and the
// download. The updater must therefore compare versions again at install time and not rely on the
// earlier check.
TEST(UpdateInstall, AnOfferOvertakenByANewerInstallIsNotInstalled) {
  UpdateRig rig;
  // serve_package runs first, as an argument, so the package is being served before the manifest
  // that names it.
  rig.serve_manifest("0.4.8", rig.serve_package(make_tar_gz(package_tree("0.4.8")), rig.key));
  auto offer = rig.updater->check();
  ASSERT_TRUE(offer && *offer);
  ASSERT_TRUE(install_package(rig.paths, make_tar_gz(package_tree("0.4.9")), std::nullopt));
  auto installed = rig.updater->download_and_install((*offer)->rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "a newer version than 0.4.8 is already installed");
  // The newer version stays on trial; `current` keeps the version that has started.
  EXPECT_EQ(rig.current(), "versions/0.4.7");
  EXPECT_EQ(read_install_record(rig.paths.layout).trying, "0.4.9");
  // No folder for 0.4.8 appears beside the other two.
  EXPECT_EQ(rig.versions(), (std::vector<std::string>{"0.4.7", "0.4.9"}));
}

TEST(UpdateCheck, OnlyHttpsAddresses) {
  UpdateRig rig;
  ReleaseUpdaterOptions options;
  // The install callback and the platform names are left unset, since the address is refused
  // before they are needed.
  options.settings = {"http://127.0.0.1:" + std::to_string(rig.server.port()) + "/updates/latest.json", ""};
  options.current_version = "0.4.7";
  ReleaseUpdater plain(rig.client, options);
  auto checked = plain.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "the update address is not an https address");
  EXPECT_EQ(rig.server.request_count(), 0u);
}

TEST(UpdateInstall, InstallsTheVerifiedPackageBesideTheRunningVersion) {
  // Runs once for each value of the flag handed to the signer, so both kinds of signature have to
  // be accepted.
  for (bool legacy : {false, true}) {
    UpdateRig rig;
    rig.serve_manifest("0.4.8", rig.serve_package(make_tar_gz(package_tree("0.4.8")), rig.key, legacy));
    auto offer = rig.updater->check();
    ASSERT_TRUE(offer && *offer) << (offer ? "none" : offer.error());
    EXPECT_EQ((*offer)->current_version, "0.4.7");
    EXPECT_EQ((*offer)->date, "2026-12-16T10:00:00Z");
    // The handle from the check is what ties the download to that offer.
    auto installed = rig.updater->download_and_install((*offer)->rid);
    ASSERT_TRUE(installed) << installed.error();
    // Placed beside the running version, on trial: `current` switches when it has started.
    EXPECT_EQ(rig.current(), "versions/0.4.7");
    EXPECT_EQ(read_install_record(rig.paths.layout).trying, "0.4.8");
    EXPECT_EQ(rig.versions(), (std::vector<std::string>{"0.4.7", "0.4.8"}));
    EXPECT_TRUE(fs::exists(rig.paths.layout.versions() / "0.4.8/bin/brindlex"));
  }
}

// Each case gets an offer from the check and must fail in the second step, with the folder of
// versions and the `current` link as they were.
TEST(UpdateInstall, RefusedPackagesWriteNothing) {
  const std::string good = make_tar_gz(package_tree("0.4.8"));
  std::string tampered = good;
  // Flips a single bit in the middle and keeps the size, so the length cannot give the change
  // away.
  tampered[tampered.size() / 2] ^= 0x20;
  auto hostile_tree = package_tree("0.4.8");
  // A link that points out of the package tree. Its archive is signed with the accepted key below,
  // so the refusal has to come from looking at the contents.
  hostile_tree.push_back({'l', "bin/escape", "/etc/passwd"});
  struct Case {
    const char* what;
    std::function<void(UpdateRig&)> serve;
    bool not_installed = false;
  };
  const std::vector<Case> cases = {
      {"another key", [&](UpdateRig& rig) { rig.serve_manifest("0.4.8", rig.serve_package(good, rig.other_key)); }},
      {"a tampered package",
       [&](UpdateRig& rig) {
         // The good bytes are signed first and the route is replaced afterwards; the other way
         // round, serve_package would put the good package back.
         const std::string signature = rig.serve_package(good, rig.key);
         rig.server.route("GET", "/pkg.tar.gz", {.body = tampered});
         rig.serve_manifest("0.4.8", signature);
       }},
      {"a truncated package",
       [&](UpdateRig& rig) {
         const std::string signature = rig.serve_package(good, rig.key);
         rig.server.route("GET", "/pkg.tar.gz", {.body = good.substr(0, good.size() - 10)});
         rig.serve_manifest("0.4.8", signature);
       }},
      {"an over-size package",
       [&](UpdateRig& rig) {
         // The padding is part of what is signed, so the signature matches and the size limit is
         // what remains to refuse it.
         rig.serve_manifest("0.4.8", rig.serve_package(good + std::string(300 * 1024, '\0'), rig.key));
       }},
      {"a signature that is no minisign signature",
       [&](UpdateRig& rig) {
         // Called for its route only; the matching signature is dropped and another text goes into
         // the manifest.
         rig.serve_package(good, rig.key);
         rig.serve_manifest("0.4.8", "bm90IGEgc2lnbmF0dXJl");
       }},
      {"an http package address",
       [&](UpdateRig& rig) {
         const std::string signature = rig.serve_package(good, rig.key);
         rig.serve_manifest("0.4.8", signature,
                            "http://127.0.0.1:" + std::to_string(rig.server.port()) + "/pkg.tar.gz");
       }},
      {"a redirected package",
       [&](UpdateRig& rig) {
         const std::string signature = rig.serve_package(good, rig.key);
         // The target is the good package and the signature fits it, so an updater that followed
         // the redirect would install it.
         rig.server.route("GET", "/moved.tar.gz",
                          {.status = 301, .headers = {{"Location", rig.server.base_url() + "/pkg.tar.gz"}}});
         rig.serve_manifest("0.4.8", signature, rig.server.base_url() + "/moved.tar.gz");
       }},
      {"a hostile archive, signed",
       [&](UpdateRig& rig) { rig.serve_manifest("0.4.8", rig.serve_package(make_tar_gz(hostile_tree), rig.key)); }},
      {"an old signed package offered as the new version",
       [&](UpdateRig& rig) {
         // The signature is genuine, but the package holds 0.4.6 while the manifest says 0.4.8, so
         // the version inside the package has to be compared with the offer.
         rig.serve_manifest("0.4.8", rig.serve_package(make_tar_gz(package_tree("0.4.6")), rig.key));
       }},
      {"a program that does not run from an install",
       [&](UpdateRig& rig) {
         // The check still makes an offer in this state; only the install asks for the paths and
         // gets the error.
         rig.installed_program = false;
         rig.serve_manifest("0.4.8", rig.serve_package(good, rig.key));
       },
       true},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so what one case leaves behind cannot hide or cause a failure in
    // the next.
    UpdateRig rig;
    c.serve(rig);
    auto offer = rig.updater->check();
    ASSERT_TRUE(offer && *offer) << c.what;
    auto installed = rig.updater->download_and_install((*offer)->rid);
    EXPECT_FALSE(installed) << c.what;
    if (c.not_installed && !installed) {
      EXPECT_NE(installed.error().find("per-user install"), std::string::npos);
    }
    EXPECT_EQ(rig.current(), "versions/0.4.7") << c.what;
    EXPECT_EQ(rig.versions(), std::vector<std::string>{"0.4.7"}) << c.what;
  }
}

TEST(UpdateInstall, UnknownHandlesAreRefused) {
  UpdateRig rig;
  // No check has run, so no handle has been given out; 99 is turned down without asking the
  // server.
  EXPECT_FALSE(rig.updater->download_and_install(99));
  EXPECT_EQ(rig.server.request_count(), 0u);
}

}  // namespace
}  // namespace brindlex

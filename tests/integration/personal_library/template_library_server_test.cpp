// The template library and the report upload against a local HTTPS server with a test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_core/library_files.h"
#include "personal_library/diagnostic_report.h"
#include "personal_library/library_address.h"
#include "personal_library/snippet_template_commands.h"
#include "personal_library/template_library.h"
#include "platform/linux/curl_http_client.h"
#include "support/fake_http_server.h"
#include "support/test_app.h"
#include "support/wait_until.h"

namespace brindlex::personal_library {
namespace {

using records::Template;
using testing::FakeHttpServer;
using testing::FakeReply;

// Two packs share the title "Five", to show which one an install picks, and 2.txt is listed in two
// packs under different names, to show how a shared file is handled. The fixture sets up no route
// for never.txt.
constexpr std::string_view kFiveCatalog = R"({"packs": [
  {"title": "Five", "blurb": "five templates", "templates": [
    {"name": "One", "file": "1.txt"}, {"name": "Two", "file": "2.txt"}, {"name": "Three", "file": "3.txt"},
    {"name": "Four", "file": "4.txt"}, {"name": "Five", "file": "5.txt"}]},
  {"title": "Five", "blurb": "same title, never installed", "templates": [{"name": "Never", "file": "never.txt"}]},
  {"title": "Shared", "blurb": "", "templates": [{"name": "Two again", "file": "2.txt"}]}
]})";

FakeReply text(std::string body, std::string content_type = "text/plain; charset=utf-8") {
  FakeReply reply;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

// Joins a test app to a local TLS server: the client trusts the server's CA file, and two
// environment variables point the library and the report address at it. `server` must stay
// declared before `client`, whose initializer reads the CA file from it.
class LibraryServerTest : public ::testing::Test {
 protected:
  LibraryServerTest() : server(FakeHttpServer::Transport::tls), client({.ca_file = server.ca_file()}) {
    t.app().services.http = &client;
    t.environment.set(std::string(kLibraryBaseVariable), server.base_url() + "/templates/");
    t.environment.set(std::string(kSupportEndpointVariable), server.base_url() + "/api/support-report");
    server.route("GET", "/templates/catalog.json", {.body = std::string(kFiveCatalog)});
    // Files 1.txt to 5.txt answer "Body 1" to "Body 5", so a stored body tells which file it came
    // from.
    for (int i = 1; i <= 5; ++i)
      server.route("GET", "/templates/files/" + std::to_string(i) + ".txt", text("Body " + std::to_string(i)));
  }
  App& app() { return t.app(); }
  // Loads the list anew on each call, so a test sees what was saved and not just what the reply
  // claims. It dereferences without a check and so needs a successful load.
  std::vector<Template> stored() { return *load_templates(app()); }

  testing::TestApp t;
  FakeHttpServer server;
  platform::CurlHttpClient client;
};

TEST_F(LibraryServerTest, CatalogArrivesAsThePacksList) {
  auto packs = fetch_library_catalog(app());
  ASSERT_TRUE(packs) << packs.error();
  // Packs with the same title are kept apart, not merged: the list still has three entries.
  ASSERT_EQ(packs->size(), 3u);
  EXPECT_EQ((*packs)[1].blurb, "same title, never installed");
  auto reply = records::library_packs_to_json(*packs);
  ASSERT_TRUE(reply);
  // Comparing the start of the text also pins the order of the fields: title, blurb, templates.
  EXPECT_TRUE(reply->starts_with(R"([{"title":"Five","blurb":"five templates","templates":[{"name":"One")"));
}

// Five installed templates, not six, show that the second pack titled "Five" adds nothing.
TEST_F(LibraryServerTest, PackInstallCountsAndTakesTheFirstPackOfATitle) {
  auto reply = install_library_pack(app(), "Five");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Installed 5 templates from Five.");
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_TRUE(server.requests_to("/templates/files/never.txt").empty());
  for (const auto& request : server.requests()) EXPECT_TRUE(request.tls);
}

TEST_F(LibraryServerTest, SelectionDownloadsASharedFileOncePerReference) {
  // The selection is matched against the files of each pack. 2.txt matches "Two" and "Two again",
  // 4.txt matches "Four", and the unlisted name is passed over without an error, which gives
  // three.
  auto reply = install_library_selection(app(), {"2.txt", "4.txt", "not-listed.txt"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Installed 3 selected templates.");
  // The result follows the order of the catalog: going through the selection instead would have
  // put "Two again" before "Four".
  EXPECT_EQ(stored(), (std::vector<Template>{{"Two", "Body 2"}, {"Four", "Body 4"}, {"Two again", "Body 2"}}));
  EXPECT_EQ(server.requests_to("/templates/files/2.txt").size(), 2u);
}

// "One" and "Two" have already arrived when "Three" fails, so an unchanged file shows that nothing
// is saved before the whole pack is there. The missing request for 4.txt shows that the downloads
// run in order and stop at the first failure.
TEST_F(LibraryServerTest, AFailureOnTheThirdOfFiveDownloadsLeavesTheFileUnchanged) {
  ASSERT_TRUE(save_templates(app(), {{"Mine", "keep me"}}));
  const std::string before = testing::read_file(t.file("templates.json"));
  // Setting a route again replaces the fixture's answer for the same address.
  server.route("GET", "/templates/files/3.txt", {.status = 503, .body = "down"});
  auto reply = install_library_pack(app(), "Five");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Could not download \"Three\" (HTTP 503 Service Unavailable).");
  EXPECT_EQ(testing::read_file(t.file("templates.json")), before);
  EXPECT_TRUE(server.requests_to("/templates/files/4.txt").empty());

  // The same failure without an HTTP answer: the message then carries a reason after a colon in
  // place of a status in brackets.
  server.route("GET", "/templates/files/3.txt", {.hang_up = true});
  reply = install_library_pack(app(), "Five");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Could not download \"Three\": ")) << reply.error();
  EXPECT_EQ(testing::read_file(t.file("templates.json")), before);
}

TEST_F(LibraryServerTest, Latin1TemplateFilesAreDecoded) {
  // The literal is split because a hex escape takes in each hex digit that follows: "\xE9e" would
  // be read as one escape that does not fit a char. Byte E8 has to arrive as U+00E8, stored in
  // UTF-8 as two bytes.
  server.route("GET", "/templates/files/1.txt",
               text("Cr\xE8"
                    "me br\xFBl\xE9"
                    "e",
                    "text/plain; charset=ISO-8859-1"));
  ASSERT_TRUE(install_library_selection(app(), {"1.txt"}));
  EXPECT_EQ(stored(), (std::vector<Template>{{"One", "Cr\u00E8me br\u00FBl\u00E9e"}}));
}

// The client has to stop reading by itself, since the server does not end the body. The error says
// "read", not "download", as the request itself was answered.
TEST_F(LibraryServerTest, EndlessBodiesAreCutOff) {
  server.route("GET", "/templates/files/2.txt", {.content_type = "text/plain", .endless = true});
  auto reply = install_library_selection(app(), {"2.txt"});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Could not read \"Two\": ")) << reply.error();
  // No template was saved before, so the file must not even exist after the failed install.
  EXPECT_FALSE(std::filesystem::exists(t.file("templates.json")));

  server.route("GET", "/templates/catalog.json", {.endless = true});
  auto packs = fetch_library_catalog(app());
  ASSERT_FALSE(packs);
  EXPECT_TRUE(packs.error().starts_with("The library catalog was invalid: ")) << packs.error();
}

TEST_F(LibraryServerTest, CatalogStatusAndShapeErrors) {
  // The body is valid JSON, yet the error names the status: the status is looked at before the
  // content.
  server.route("GET", "/templates/catalog.json", {.status = 404, .body = "{}"});
  EXPECT_EQ(fetch_library_catalog(app()).error(), "The template library returned HTTP 404 Not Found.");
  // This pack lacks both `blurb` and `templates`; the error names `blurb`.
  server.route("GET", "/templates/catalog.json", {.body = R"({"packs": [{"title": "x"}]})"});
  EXPECT_TRUE(
      fetch_library_catalog(app()).error().starts_with("The library catalog was invalid: missing field `blurb`"));
}

// The install asks for the files in order, and the fourth is held back for 600 ms. The page thread
// waits for that request and saves in the gap. An install that wrote back a list loaded at its
// start would lose the new template; 1 + 5 = 6 shows that both changes survive.
TEST_F(LibraryServerTest, APageEditDuringASlowInstallIsKept) {
  server.route("GET", "/templates/files/4.txt",
               {.body = "Body 4", .content_type = "text/plain", .delay = std::chrono::milliseconds(600)});
  std::atomic<bool> edited{false};
  std::thread page([&] {
    EXPECT_TRUE(testing::wait_until("the install to ask for the slow file",
                                    [&] { return !server.requests_to("/templates/files/4.txt").empty(); }));
    // The outcome is only noted here and asserted after the join, because a fatal assertion in
    // this thread would leave the lambda but not the test.
    edited = static_cast<bool>(save_template(app(), "Saved meanwhile", "typed on the page"));
  });
  auto reply = install_library_pack(app(), "Five");
  // Joined before the first fatal assertion: leaving the test with a running std::thread would end
  // the whole program.
  page.join();
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(edited);
  const auto templates = stored();
  EXPECT_EQ(templates.size(), 6u);
  EXPECT_EQ(templates.front(), (Template{"Saved meanwhile", "typed on the page"}));
}

TEST_F(LibraryServerTest, PlainHttpLibrariesAreRefused) {
  FakeHttpServer plain(FakeHttpServer::Transport::plain);
  plain.route("GET", "/templates/catalog.json", {.body = std::string(kFiveCatalog)});
  t.environment.set(std::string(kLibraryBaseVariable), plain.base_url() + "/templates/");
  auto packs = fetch_library_catalog(app());
  ASSERT_FALSE(packs);
  EXPECT_EQ(packs.error(), "Could not reach the template library: only https addresses are allowed");
  // The address is refused before a request goes out.
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(LibraryServerTest, ReportIsUploadedAsJsonAndAcceptanceRead) {
  // One line quotes what was heard and one does not: the quoted words must be gone from the report
  // while the other line stays whole.
  testing::write_file(t.file("brindlex.log"),
                      "[1] snippet fired: \"sig\" (heard \"private words\")\n[2] paste: done\n");
  server.route("POST", "/api/support-report", {.body = R"({"accepted": true, "message": "thanks"})"});
  auto reply = send_diagnostic_report(app());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Report sent — support can now see what your app saw. Nothing you dictated is included.");
  const auto requests = server.requests_to("/api/support-report");
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].json);
  const std::string report = (*requests[0].json)["report"].get<std::string>();
  // Building the report a second time must give the same text, so this check needs a report that
  // does not change between two calls.
  EXPECT_EQ(report, build_diagnostic_report(app()));
  EXPECT_EQ(report.find("private words"), std::string::npos);
  EXPECT_NE(report.find("[2] paste: done\n"), std::string::npos);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

// A refusal with a real message passes that message on. A blank message, a status of 500 and a
// dropped connection give the general sentence instead.
TEST_F(LibraryServerTest, ARefusingOrSilentServiceGivesItsMessage) {
  const std::string fallback = "The report could not be sent. Please try again shortly.";
  server.route("POST", "/api/support-report", {.body = R"({"accepted": false, "message": "Reports are paused."})"});
  EXPECT_EQ(send_diagnostic_report(app()).error(), "Reports are paused.");
  server.route("POST", "/api/support-report", {.body = R"({"accepted": false, "message": " "})"});
  EXPECT_EQ(send_diagnostic_report(app()).error(), fallback);
  server.route("POST", "/api/support-report", {.status = 500, .body = "oops"});
  EXPECT_EQ(send_diagnostic_report(app()).error(), fallback);
  server.route("POST", "/api/support-report", {.hang_up = true});
  EXPECT_EQ(send_diagnostic_report(app()).error(), fallback);
}

}  // namespace
}  // namespace brindlex::personal_library

/*
 * Checks the built-in permission table, the pattern matcher it relies on, and the decisions made
 * from the two. The first tests build a fresh table and compare its grants, scopes and catalogue
 * with fixed lists. The later ones send a command name, a window label and a page origin through
 * judge_command, which returns the matching grants with their merged scope, or through
 * judge_platform_command, which reduces that to a Status and also weighs the arguments of
 * open_url. The lists must agree with each other: a command granted in the table tests is one the
 * judging tests expect to pass.
 */
#include "embedded_config/permission_table.h"
#include "embedded_config/glob_match.h"

#include <gtest/gtest.h>

#include <set>

namespace brindlex {
namespace {

using nlohmann::json;

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The "hüd" text is written as two literals because a hex escape takes in as many hex digits as
  // follow it, and the "d" would be read as part of \xbc. In brackets, "!" and "^" both negate,
  // and a "]" directly after the opening bracket is a member of the set, not its end. With several
  // stars the pieces must appear in order: "aXXbYY" fails "a*b*c" for want of a final c.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"https://*", "https://example.com/a?b#c", true},
      {"https://*", "http://example.com", false},
      {"https://brindlex.app/*", "https://brindlex.app/guide/", true},
      {"https://brindlex.app/*", "https://brindlex.app", false},
      {"https://brindlex.app/*", "https://brindlex.app.evil.example/x", false},
      {"h?d", "hud", true},
      {"h?d", "hd", false},
      {"h?d",
       "h\xc3\xbc"
       "d",
       true},  // "?" is one character, not one byte
      {"[hm]*", "hud", true},
      {"[hm]*", "xud", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"[^h]ud", "hud", false},
      {"[]]", "]", true},
      {"[ab", "[ab", true},  // an unclosed bracket stands for itself
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*.js", "main.js", true},
      {"mailto:*", "mailto:support@brindlex.app", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

// Picks the granted names that start with "plugin:<module>|" and returns what follows the bar, so
// "plugin:window|show" gives "show" for "window". Having the bar in the prefix keeps a module from
// also collecting the commands of another whose name merely begins the same way. A module without
// grants gives an empty set.
std::set<std::string> commands_of(const PermissionTable& t, std::string_view module) {
  std::set<std::string> out;
  const std::string prefix = "plugin:" + std::string(module) + "|";
  for (const auto& [name, grants] : t.granted) {
    if (name.starts_with(prefix)) out.insert(name.substr(prefix.size()));
  }
  return out;
}

TEST(PermissionTable, GrantsExactly104CommandsByModule) {
  const PermissionTable t = build_permission_table();
  EXPECT_EQ(t.granted.size(), 104u);
  struct Count {
    const char* module;
    std::size_t n;
  };
  // These counts add up to the 104 checked above, so a grant for a module not listed here would
  // break the total. The two zero rows pin modules that must stay without any grant.
  for (const Count& c : {Count{"app", 8}, Count{"autostart", 3}, Count{"event", 4}, Count{"image", 5},
                         Count{"menu", 22}, Count{"opener", 2}, Count{"path", 8}, Count{"process", 1},
                         Count{"resources", 1}, Count{"tray", 12}, Count{"updater", 4}, Count{"webview", 4},
                         Count{"window", 30}, Count{"global-shortcut", 0}, Count{"single-instance", 0}}) {
    EXPECT_EQ(commands_of(t, c.module).size(), c.n) << c.module;
  }
  EXPECT_EQ(commands_of(t, "autostart"), (std::set<std::string>{"disable", "enable", "is_enabled"}));
  EXPECT_EQ(commands_of(t, "opener"), (std::set<std::string>{"open_url", "reveal_item_in_dir"}));
  EXPECT_EQ(commands_of(t, "process"), (std::set<std::string>{"restart"}));
  EXPECT_EQ(commands_of(t, "updater"), (std::set<std::string>{"check", "download", "download_and_install", "install"}));
  EXPECT_EQ(commands_of(t, "event"), (std::set<std::string>{"emit", "emit_to", "listen", "unlisten"}));
  EXPECT_TRUE(commands_of(t, "window").contains("show"));
  EXPECT_TRUE(commands_of(t, "window").contains("hide"));
  EXPECT_FALSE(commands_of(t, "window").contains("close"));
  // With no deny entries in the table, a command such as window close is refused because nothing
  // grants it.
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.has_app_manifest);
}

TEST(PermissionTable, EveryGrantIsLocalForBothWindows) {
  const PermissionTable t = build_permission_table();
  for (const auto& [name, grants] : t.granted) {
    // Two commands are granted twice, the others once. The size is asserted before the loop so
    // that the index checks below run on the expected number of grants.
    const std::size_t expected = (name == "plugin:app|version" || name == "plugin:opener|open_url") ? 2 : 1;
    ASSERT_EQ(grants.size(), expected) << name;
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const CommandGrant& g = grants[i];
      EXPECT_TRUE(g.local) << name;
      // Vectors compare in order, so the labels must be stored with "hud" before "main".
      EXPECT_EQ(g.windows, (std::vector<std::string>{"hud", "main"})) << name;
      EXPECT_TRUE(g.webviews.empty()) << name;
      // The position counts: the first open_url grant carries no scope and the second carries
      // scope 1, the key under which the Scopes test finds its address list.
      const bool scoped = name == "plugin:opener|open_url" && i == 1;
      EXPECT_EQ(g.scope, scoped ? std::optional<std::uint64_t>(1) : std::nullopt) << name << " grant " << i;
    }
  }
}

TEST(PermissionTable, Scopes) {
  const PermissionTable t = build_permission_table();
  // Command scopes are keyed by number and reached through a grant; global scopes are keyed by
  // module name.
  ASSERT_EQ(t.command_scopes.size(), 1u);
  const ScopeLists& s1 = t.command_scopes.at(1);
  // JSON arrays compare element by element, so the order of the addresses is checked as well as
  // their content.
  EXPECT_EQ(json(s1.allow), json::parse(R"([{"url":"https://brindlex.app/*"},{"url":"https://console.groq.com/*"},
                                             {"url":"https://platform.openai.com/*"}])"));
  EXPECT_TRUE(s1.deny.empty());
  ASSERT_EQ(t.global_scopes.size(), 1u);
  const ScopeLists& opener = t.global_scopes.at("opener");
  EXPECT_EQ(json(opener.allow),
            json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(PermissionTable, CatalogueHoldsTheFifteenManifests) {
  const PermissionTable t = build_permission_table();
  std::set<std::string> names;
  for (const auto& [name, m] : t.catalogue) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                          "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                          "global-shortcut", "opener", "process", "updater"}));
  EXPECT_TRUE(t.catalogue.at("core").permissions.empty());
  // Nine matches the number of "core:" names in the set above.
  EXPECT_EQ(t.catalogue.at("core").default_set.size(), 9u);
  EXPECT_TRUE(t.catalogue.at("global-shortcut").default_set.empty());
  // The catalogue holds permissions that exist, whether or not they are in force: allow-exit is
  // listed although process exit is not granted, and deny-close although the denied list is empty.
  EXPECT_TRUE(t.catalogue.at("process").permissions.contains("allow-exit"));
  EXPECT_TRUE(t.catalogue.at("core:window").permissions.contains("deny-close"));
}

TEST(JudgePlatformCommand, CommandsFromEitherWindow) {
  const PermissionTable& t = permission_table();
  struct Case {
    const char* window;
    const char* command;
    const char* refusal;  // nullptr: allowed
  };
  // A granted command called from an unknown or empty window label gets the same refusal text as a
  // command without a grant, or one of an unknown module. The message therefore does not reveal
  // which of these applied.
  const Case cases[] = {
      {"hud", "plugin:window|show", nullptr},
      {"main", "plugin:window|show", nullptr},
      {"hud", "plugin:event|listen", nullptr},
      {"main", "plugin:event|listen", nullptr},
      {"main", "plugin:app|version", nullptr},
      {"main", "plugin:autostart|is_enabled", nullptr},
      {"main", "plugin:autostart|enable", nullptr},
      {"main", "plugin:autostart|disable", nullptr},
      {"main", "plugin:updater|check", nullptr},
      {"main", "plugin:updater|download_and_install", nullptr},
      {"main", "plugin:process|restart", nullptr},
      {"main", "plugin:resources|close", nullptr},
      {"main", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"hud", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"main", "plugin:process|exit", "Command plugin:process|exit not allowed by ACL"},
      {"hud", "plugin:process|exit", "Command plugin:process|exit not allowed by ACL"},
      {"main", "plugin:global-shortcut|register", "Command plugin:global-shortcut|register not allowed by ACL"},
      {"hud", "plugin:global-shortcut|unregister_all",
       "Command plugin:global-shortcut|unregister_all not allowed by ACL"},
      {"main", "plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
      {"main", "plugin:nothing|here", "Command plugin:nothing|here not allowed by ACL"},
      {"settings", "plugin:window|show", "Command plugin:window|show not allowed by ACL"},
      {"", "plugin:app|version", "Command plugin:app|version not allowed by ACL"},
      // The program's own commands are not judged for its own pages; the handler answers unknown ones.
      {"main", "get_provider", nullptr},
      {"hud", "get_provider", nullptr},
      {"main", "no_such_command", nullptr},
  };
  for (const Case& c : cases) {
    const Status s = judge_platform_command(t, c.window, c.command, json::object());
    if (c.refusal) {
      // This has to stop the test when the call was allowed, because the next line reads an error
      // that exists only on refusal.
      ASSERT_FALSE(s) << c.window << " " << c.command;
      EXPECT_EQ(s.error(), c.refusal);
    } else {
      EXPECT_TRUE(s) << c.window << " " << c.command << ": " << (s ? "" : s.error());
    }
  }
}

// The origin outweighs the window label. "main" may call these commands from a local page, and
// even get_provider, which passes unjudged there, is refused for a remote one.
TEST(JudgePlatformCommand, APageTheProgramDidNotServeIsRefusedEverything) {
  const auto remote = CallOrigin::remote_page("https://example.com/");
  for (const char* command : {"get_provider", "plugin:window|show", "plugin:app|version"}) {
    const Status s = judge_platform_command("main", command, json::object(), remote);
    ASSERT_FALSE(s) << command;
    EXPECT_EQ(s.error(), "Command " + std::string(command) + " not allowed by ACL");
  }
}

TEST(JudgeCommand, MatchingGrantsAndTheirScope) {
  const PermissionTable& t = permission_table();
  auto version = judge_command(t, "plugin:app|version", "main", "main", CallOrigin::local_page());
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->judged);
  EXPECT_EQ(version->grants.size(), 2u);
  // Neither of the two version grants names a scope, so nothing is merged in.
  EXPECT_TRUE(version->scope.command_allow.empty());

  auto open = judge_command(t, "plugin:opener|open_url", "main", "main", CallOrigin::local_page());
  ASSERT_TRUE(open);
  EXPECT_EQ(open->grants.size(), 2u);
  // The three entries come from command scope 1 and the four below from the global scope of
  // "opener". They stay in separate lists of the result.
  EXPECT_EQ(open->scope.command_allow.size(), 3u);
  EXPECT_EQ(open->scope.global_allow.size(), 4u);

  auto own = judge_command(t, "get_provider", "main", "main", CallOrigin::local_page());
  ASSERT_TRUE(own);
  // Success alone does not mean that a grant matched: here the call passes with judged false,
  // without being weighed against the table.
  EXPECT_FALSE(own->judged);

  // A web view label pattern is not needed: the window label alone matches.
  auto by_window = judge_command(t, "plugin:window|hide", "hud", "some-webview", CallOrigin::local_page());
  EXPECT_TRUE(by_window);
}

TEST(JudgePlatformCommand, OpenUrlAddresses) {
  struct Case {
    json args;
    const char* refusal;
  };
  const Case cases[] = {
      {{{"url", "https://brindlex.app/guide/"}}, nullptr},
      {{{"url", "https://console.groq.com/keys"}}, nullptr},
      {{{"url", "https://platform.openai.com/api-keys"}}, nullptr},
      {{{"url", "https://example.org/anything?at=all"}}, nullptr},
      {{{"url", "http://example.org/"}}, nullptr},
      {{{"url", "mailto:support@brindlex.app"}}, nullptr},
      {{{"url", "tel:+15550100"}}, nullptr},
      {{{"url", "https://brindlex.app/guide/"}, {"with", nullptr}}, nullptr},
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {{{"url", "ftp://example.org/"}}, "Not allowed to open url ftp://example.org/"},
      {{{"url", ""}}, "Not allowed to open url "},
      {{{"url", "https://brindlex.app/guide/"}, {"with", "firefox"}},
       "Not allowed to open url https://brindlex.app/guide/ with firefox"},
      {{{"url", "mailto:a@b.c"}, {"with", "sh"}}, "Not allowed to open url mailto:a@b.c with sh"},
      {json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {{{"url", 5}}, "invalid args `url` for command `open_url`: invalid type: number, expected a string"},
  };
  for (const Case& c : cases) {
    // The scope is the same for both windows, so each address must get the same answer from
    // either.
    for (const char* window : {"main", "hud"}) {
      const Status s = judge_platform_command(window, "plugin:opener|open_url", c.args);
      if (c.refusal) {
        ASSERT_FALSE(s) << c.args.dump();
        EXPECT_EQ(s.error(), c.refusal);
      } else {
        EXPECT_TRUE(s) << c.args.dump() << ": " << (s ? "" : s.error());
      }
    }
  }
}

TEST(CheckOpenUrl, DenyValuesWinOverAllowValues) {
  ResolvedScope scope;
  scope.global_allow = {json{{"url", "https://*"}}};
  scope.command_deny = {json{{"url", "https://blocked.example/*"}}};
  EXPECT_TRUE(check_open_url(scope, "https://fine.example/"));
  const Status s = check_open_url(scope, "https://blocked.example/x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Not allowed to open url https://blocked.example/x");
  // An empty scope permits nothing; an address needs an allow entry to pass.
  EXPECT_FALSE(check_open_url(ResolvedScope{}, "https://fine.example/"));
}

}  // namespace
}  // namespace brindlex

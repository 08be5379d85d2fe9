// The resolved access policy as data: what a build grants before any page exists.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/access_policy_tables.hpp"
#include "webapp/core/layer_commands.hpp"

namespace kelvo::app {
namespace {

// Builds the access policy from host names and inspects it without opening a window: first the
// permission definitions, then the grants per command, then how both hosts and an optional
// dev-server URL shape them. Grants are checked by position, so their order is part of what is
// tested: local pages, the app host, its sibling subdomains and, if configured, the dev server. A
// permission that is merely defined grants or denies nothing until a table entry uses it, which is
// why deny permissions can exist beside an empty `denied`.
TEST(PolicyTables, TwelvePermissionsOneCommandEach) {
  auto policy = make_access_policy("app.kelvo.app", "kelvo.app");
  ASSERT_TRUE(policy.has_value());
  ASSERT_EQ(policy->permissions.size(), 12u);
  std::vector<std::string> ids;
  for (const auto& p : policy->permissions) {
    ids.push_back(p.identifier);
    EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
    const std::string& command = p.allow.empty() ? p.deny[0] : p.allow[0];
    std::string suffix = command;
    std::replace(suffix.begin(), suffix.end(), '_', '-');
    EXPECT_EQ(p.identifier, (p.allow.empty() ? "deny-" : "allow-") + suffix);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "identifiers are unique";
  EXPECT_TRUE(policy->has_app_permissions);
  EXPECT_TRUE(policy->denied.empty());
}

TEST(PolicyTables, EachCommandHasLocalThenAppOriginThenSubdomainsInMainOnly) {
  auto policy = make_access_policy("app.kelvo.app", "kelvo.app");
  ASSERT_TRUE(policy.has_value());
  // The application's own list does not contain the commands of the webapp layer, so those are
  // added by hand.
  std::vector<std::string_view> names(application_commands());
  for (auto c : {webapp::layer_commands::kEventListen, webapp::layer_commands::kEventUnlisten,
                 webapp::layer_commands::kAppName}) {
    names.push_back(c);
  }
  for (const auto name : names) {
    const auto it = policy->allowed.find(name);
    ASSERT_NE(it, policy->allowed.end()) << name;
    const auto& grants = it->second;
    // The positions matter below: 0 is the local grant and has no URL pattern, 1 is the app host,
    // 2 is the subdomains.
    ASSERT_EQ(grants.size(), 3u) << name;
    EXPECT_FALSE(grants[0].remote.has_value());
    ASSERT_TRUE(grants[1].remote && grants[2].remote);
    EXPECT_TRUE(grants[1].remote->test("https://app.kelvo.app/app/wellbeing?standalone=1"));
    // The app pattern must not reach a sibling subdomain, and the subdomain pattern must not reach
    // the bare domain.
    EXPECT_FALSE(grants[1].remote->test("https://other.kelvo.app/"));
    EXPECT_TRUE(grants[2].remote->test("https://other.kelvo.app/"));
    EXPECT_FALSE(grants[2].remote->test("https://kelvo.app/"));
    for (const auto& g : grants) {
      // A grant is tied to the window label alone; the list of webviews stays empty.
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].pattern(), "main");
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  // The deny permissions are granted nowhere: no table entry names them.
  for (const auto& [name, grants] : policy->allowed) EXPECT_FALSE(name.starts_with("deny-"));
}

TEST(PolicyTables, PatternsFollowTheBuildHosts) {
  auto policy = make_access_policy("panel.example.org", "example.org");
  ASSERT_TRUE(policy.has_value());
  const auto& grants = policy->allowed.at("tts_speak");
  EXPECT_TRUE(grants[1].remote->test("https://panel.example.org/x"));
  // The usual app host is refused here, so the patterns come from the arguments and not from a
  // fixed name.
  EXPECT_FALSE(grants[1].remote->test("https://app.kelvo.app/x"));
  EXPECT_TRUE(grants[2].remote->test("https://a.example.org/"));
}

// A dev-server build grants the same commands to that page's exact origin, as a fourth
// grant after the three of every build; a build without one grants no other origin.
TEST(PolicyTables, ADevServerOriginIsGrantedTheSameCommandsAndNothingWider) {
  auto policy = make_access_policy("app.kelvo.app", "kelvo.app", "http://127.0.0.1:5173/");
  ASSERT_TRUE(policy.has_value());
  std::vector<std::string_view> names(application_commands());
  namespace lc = webapp::layer_commands;
  for (auto c :
       {lc::kEventListen, lc::kEventUnlisten, lc::kAppName, lc::kAppVersion, lc::kAppIdentifier}) {
    names.push_back(c);
  }
  // Path, query and fragment differ from the configured URL on purpose: only the origin has to
  // match.
  const webapp::Caller dev{"main", "main", "http://127.0.0.1:5173/src/page.html?x#y", false};
  const std::vector<webapp::Caller> others{
      {"main", "main", "http://127.0.0.1:5174/", false},
      {"main", "main", "http://localhost:5173/", false},
      {"main", "main", "https://127.0.0.1:5173/", false},
      {"main", "main", "http://127.0.0.1/", false},
      {"other", "other", "http://127.0.0.1:5173/", false},
  };
  for (const auto name : names) {
    const auto& grants = policy->allowed.at(std::string(name));
    ASSERT_EQ(grants.size(), 4u) << name;
    // The dev-server grant comes last, so the indexes of the three common grants are the same in
    // either kind of build.
    ASSERT_TRUE(grants[3].remote);
    EXPECT_TRUE(policy->allows(name, dev)) << name;
    for (const auto& caller : others) EXPECT_FALSE(policy->allows(name, caller)) << caller.url;
  }
  // Every name was found in the loop above, so an equal count leaves no room for an additional
  // granted command.
  EXPECT_EQ(policy->allowed.size(), names.size()) << "only these commands are granted";

  auto plain = make_access_policy("app.kelvo.app", "kelvo.app");
  ASSERT_TRUE(plain.has_value());
  // Without the URL the same caller is refused for the same commands, so the fourth grant alone
  // let it in.
  for (const auto name : names) {
    EXPECT_EQ(plain->allowed.at(std::string(name)).size(), 3u);
    EXPECT_FALSE(plain->allows(name, dev)) << name;
  }
}

// A bad URL fails the whole policy instead of quietly leaving out the fourth grant, and the
// message puts the setting's name before the parser's reason.
TEST(PolicyTables, AnUnparsableDevServerUrlIsAnError) {
  auto policy = make_access_policy("app.kelvo.app", "kelvo.app", "http://");
  ASSERT_FALSE(policy.has_value());
  EXPECT_EQ(policy.error().message, "invalid KELVO_DEV_SERVER_URL: host-missing");
}

}  // namespace
}  // namespace kelvo::app

// The configuration record as a build makes it: the built-in page as stored, and what only a
// dev-server build turns on.

#include "app/configuration.hpp"

#include <gtest/gtest.h>

#include "webapp/core/access_policy.hpp"

namespace kelvo::app {
namespace {

// The placeholder is compressed at Brotli's best quality in every build type, so its stored
// size does not depend on how the shell was built.
TEST(Configuration, TheBuiltInPageIsStoredAtItsOneSize) {
  auto config = make_configuration("app.kelvo.app", "kelvo.app");
  ASSERT_TRUE(config.has_value()) << config.error().message;
  ASSERT_EQ(config->assets.size(), 1u);
  EXPECT_EQ(config->assets[0].path, "/index.html");
  EXPECT_EQ(config->assets[0].plain_size, 472u);
  EXPECT_EQ(config->assets[0].compressed.size(), 207u);
}

TEST(Configuration, DeveloperToolsOnlyInADevServerOrInspectorBuild) {
  auto plain = make_configuration("app.kelvo.app", "kelvo.app");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->developer.inspector);
  EXPECT_FALSE(plain->developer.console_messages);

  auto dev = make_configuration("app.kelvo.app", "kelvo.app", "http://127.0.0.1:5173/");
  ASSERT_TRUE(dev.has_value()) << dev.error().message;
  EXPECT_TRUE(dev->developer.inspector);
  EXPECT_TRUE(dev->developer.console_messages);
  const webapp::Caller page{"main", "main", "http://127.0.0.1:5173/", false};
  EXPECT_TRUE(dev->access_policy->allows("tts_speak", page));
  EXPECT_FALSE(plain->access_policy->allows("tts_speak", page));

  // An inspector build turns on the tools alone: no other origin may call commands.
  auto inspector = make_configuration("app.kelvo.app", "kelvo.app", {}, true);
  ASSERT_TRUE(inspector.has_value()) << inspector.error().message;
  EXPECT_TRUE(inspector->developer.inspector);
  EXPECT_TRUE(inspector->developer.console_messages);
  EXPECT_FALSE(inspector->access_policy->allows("tts_speak", page));
}

// KELVO_HARDWARE_ACCELERATION: "auto" (the default) decides from the machine, "on" and "off"
// force the choice either way.
TEST(Configuration, HardwareAccelerationFollowsTheBuildSetting) {
  EXPECT_EQ(hardware_acceleration_setting("auto"), webapp::HardwareAcceleration::automatic);
  EXPECT_EQ(hardware_acceleration_setting("on"), webapp::HardwareAcceleration::always);
  EXPECT_EQ(hardware_acceleration_setting("off"), webapp::HardwareAcceleration::never);
  auto config = make_configuration("app.kelvo.app", "kelvo.app");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->hardware_acceleration, webapp::HardwareAcceleration::automatic);
}

}  // namespace
}  // namespace kelvo::app

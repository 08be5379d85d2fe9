// Whether GL would be a software renderer: the rules over render nodes, Mesa's variables and
// renderer names, and the facts as read from planted /dev/dri and /sys/class/drm trees.

#include "webapp/core/graphics_acceleration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/row_name.hpp"
#include "webapp/gtk/graphics_probe.hpp"

namespace webapp {
namespace {

namespace fs = std::filesystem;
using testing::row_name;

struct NodesCase {
  std::string name;
  GraphicsFacts facts;
  GpuVerdict verdict;
  friend void PrintTo(const NodesCase& row, std::ostream* out) { *out << row.name; }
};

class JudgeRenderNodes : public ::testing::TestWithParam<NodesCase> {};

TEST_P(JudgeRenderNodes, GivesTheVerdictOfTheMachine) {
  EXPECT_EQ(judge_render_nodes(GetParam().facts), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JudgeRenderNodes,
    ::testing::Values(
        NodesCase{"NoRenderNode", {}, GpuVerdict::software},
        NodesCase{"IntelGpu", {{{"renderD128", "i915", true}}}, GpuVerdict::hardware},
        NodesCase{"AmdGpu", {{{"renderD128", "amdgpu", true}}}, GpuVerdict::hardware},
        NodesCase{"NvidiaOwnDriver", {{{"renderD128", "nvidia-drm", true}}}, GpuVerdict::hardware},
        NodesCase{
            "GpuNodeThatCannotBeOpened", {{{"renderD128", "i915", false}}}, GpuVerdict::software},
        NodesCase{"VirtualGemOnly", {{{"renderD128", "vgem", true}}}, GpuVerdict::software},
        NodesCase{"VirtualGpuAsksTheRenderer",
                  {{{"renderD128", "virtio_gpu", true}}},
                  GpuVerdict::ask_renderer},
        NodesCase{
            "UnknownDriverAsksTheRenderer", {{{"renderD128", "", true}}}, GpuVerdict::ask_renderer},
        NodesCase{"AGpuBesideAnUnknownNode",
                  {{{"renderD128", "virtio_gpu", true}, {"renderD129", "amdgpu", true}}},
                  GpuVerdict::hardware},
        NodesCase{"MesaToldToRenderInSoftware",
                  {{{"renderD128", "i915", true}}, true},
                  GpuVerdict::software}),
    row_name<NodesCase>);

struct RendererCase {
  std::string name;
  std::string renderer;
  bool software;
  friend void PrintTo(const RendererCase& row, std::ostream* out) { *out << row.name; }
};

class SoftwareRenderer : public ::testing::TestWithParam<RendererCase> {};

TEST_P(SoftwareRenderer, IsToldFromItsName) {
  EXPECT_EQ(is_software_renderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoftwareRenderer,
    ::testing::Values(
        RendererCase{"Llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        RendererCase{"Softpipe", "softpipe", true},
        RendererCase{"OldSwrast", "Software Rasterizer", true},
        RendererCase{"MesaSwrastInCapitals", "Mesa SWRAST", true}, RendererCase{"Empty", "", true},
        RendererCase{"Blank", "  ", true}, RendererCase{"Unknown", "Unknown", true},
        RendererCase{"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        RendererCase{"Amd", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        RendererCase{"VirtualGpuOnTheHostsGpu", "virgl (Mesa Intel(R) Xe Graphics)", false}),
    row_name<RendererCase>);

struct EnvironmentCase {
  std::string name;
  const char* always_software;
  const char* gallium_driver;
  const char* loader_override;
  bool forced;
  friend void PrintTo(const EnvironmentCase& row, std::ostream* out) { *out << row.name; }
};

class MesaEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(MesaEnvironment, ForcesSoftwareOnlyWhenItSaysSo) {
  const auto& row = GetParam();
  EXPECT_EQ(mesa_environment_forces_software(row.always_software, row.gallium_driver,
                                             row.loader_override),
            row.forced);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MesaEnvironment,
    ::testing::Values(EnvironmentCase{"Unset", nullptr, nullptr, nullptr, false},
                      EnvironmentCase{"AlwaysSoftware", "1", nullptr, nullptr, true},
                      EnvironmentCase{"AlwaysSoftwareTrue", "True", nullptr, nullptr, true},
                      EnvironmentCase{"AlwaysSoftwareOff", "0", nullptr, nullptr, false},
                      EnvironmentCase{"AlwaysSoftwareEmpty", "", nullptr, nullptr, false},
                      EnvironmentCase{"GalliumLlvmpipe", nullptr, "llvmpipe", nullptr, true},
                      EnvironmentCase{"GalliumHardware", nullptr, "iris", nullptr, false},
                      EnvironmentCase{"LoaderSwrast", nullptr, nullptr, "kms_swrast", true},
                      EnvironmentCase{"LoaderHardware", nullptr, nullptr, "radeonsi", false}),
    row_name<EnvironmentCase>);

// Planted device and sysfs trees: what a machine with such nodes would show.
class GraphicsFactsFromTheSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() /
             ("graphics-facts-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(dev());
    fs::create_directories(sys());
  }
  void TearDown() override { fs::remove_all(m_root); }

  fs::path dev() const { return m_root / "dev-dri"; }
  fs::path sys() const { return m_root / "sys-class-drm"; }

  // A node file that opens (a stand-in for the character device) with `driver` behind it.
  void plant_node(const std::string& name, const std::string& driver) {
    std::ofstream(dev() / name).put('\n');
    if (driver.empty()) return;
    fs::create_directories(sys() / name / "device");
    fs::create_symlink("../../../bus/pci/drivers/" + driver, sys() / name / "device" / "driver");
  }

  GraphicsFacts read() const { return read_graphics_facts(dev().string(), sys().string()); }

  fs::path m_root;
};

TEST_F(GraphicsFactsFromTheSystem, NamesEachRenderNodeWithItsDriver) {
  plant_node("renderD128", "i915");
  plant_node("renderD129", "");
  plant_node("card0", "i915");  // a primary node: not one to render with
  auto facts = read();
  std::sort(facts.render_nodes.begin(), facts.render_nodes.end(),
            [](const RenderNode& a, const RenderNode& b) { return a.name < b.name; });
  ASSERT_EQ(facts.render_nodes.size(), 2u);
  EXPECT_EQ(facts.render_nodes[0].name, "renderD128");
  EXPECT_EQ(facts.render_nodes[0].driver, "i915");
  EXPECT_TRUE(facts.render_nodes[0].openable);
  EXPECT_EQ(facts.render_nodes[1].name, "renderD129");
  EXPECT_EQ(facts.render_nodes[1].driver, "");
  EXPECT_EQ(judge_render_nodes(facts), GpuVerdict::hardware);
}

TEST_F(GraphicsFactsFromTheSystem, ANodeThatCannotBeOpenedIsNoGpu) {
  // A dangling link and a folder stand for a node that is gone or refuses this user.
  fs::create_symlink(m_root / "gone", dev() / "renderD128");
  fs::create_directories(dev() / "renderD129");
  for (const char* node : {"renderD128", "renderD129"}) {
    fs::create_directories(sys() / node / "device");
    fs::create_symlink("../../../bus/pci/drivers/amdgpu", sys() / node / "device" / "driver");
  }
  const auto facts = read();
  ASSERT_EQ(facts.render_nodes.size(), 2u);
  for (const auto& node : facts.render_nodes) EXPECT_FALSE(node.openable) << node.name;
  EXPECT_EQ(judge_render_nodes(facts), GpuVerdict::software);
  EXPECT_TRUE(gl_is_software(facts));
}

TEST_F(GraphicsFactsFromTheSystem, NoDeviceFolderMeansSoftware) {
  const auto facts = read_graphics_facts((dev() / "missing").string(), sys().string());
  EXPECT_TRUE(facts.render_nodes.empty());
  EXPECT_TRUE(gl_is_software(facts));
}

TEST_F(GraphicsFactsFromTheSystem, MesasVariablesAreRead) {
  ASSERT_EQ(::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1), 0);
  const bool forced = read().software_forced;
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  EXPECT_TRUE(forced);
}

// A GL stack that cannot be loaded, on a machine whose node leaves the question to it:
// compositing goes off.
TEST(GlRendererProbe, AStackThatFailsToLoadCountsAsSoftware) {
  const auto renderer = probe_gl_renderer("libEGL-that-is-not-there.so.1");
  ASSERT_FALSE(renderer.has_value());
  EXPECT_NE(renderer.error().message.find("libEGL-that-is-not-there.so.1"), std::string::npos);
  const GraphicsFacts unknown_gpu{{{"renderD128", "virtio_gpu", true}}};
  EXPECT_TRUE(gl_is_software(unknown_gpu, "libEGL-that-is-not-there.so.1"));
}

}  // namespace
}  // namespace webapp

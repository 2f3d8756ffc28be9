// The capture's steps after the grab: scale, PNG, scratch file, base64; and the failure when no
// display can be reached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "capture/image_scale.hpp"
#include "capture/screenshot.hpp"
#include "platform/files.hpp"
#include "support/image_decode.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
namespace fs = std::filesystem;

namespace {

RgbaImage gradient(int w, int h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 90, p[3] = 255;
    }
  return img;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// "capture_HHMMSS.png" with a valid time of day.
bool is_capture_name(const std::string& name) {
  if (name.size() != 18 || !name.starts_with("capture_") || !name.ends_with(".png")) return false;
  const std::string t = name.substr(8, 6);
  if (t.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(t.substr(0, 2)) < 24 && std::stoi(t.substr(2, 2)) < 60 && std::stoi(t.substr(4, 2)) < 60;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(ScreenshotFile, WritesAnOwnerOnlyScratchFileAndReturnsItsBytesInBase64) {
  test::TempHome home;
  auto shot = capture::screenshot_from_image(gradient(1920, 1080));
  ASSERT_TRUE(shot) << shot.error();

  const fs::path folder = home.root() / "Desktop" / "ombrelith_screenshots_tmp";
  EXPECT_EQ(shot->path.parent_path(), folder);
  EXPECT_TRUE(is_capture_name(shot->path.filename().string())) << shot->path;
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(shot->path), 0600u);

  const auto bytes = read_file(shot->path);
  EXPECT_EQ(test::base64_decode(shot->base64), bytes);
  auto png = test::decode_png(bytes);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->image.width, 960);
  EXPECT_EQ(png->image.height, 540);
}

TEST(ScreenshotFile, PictureOfExactlyTheTargetSizeIsKeptAsItIs) {
  test::TempHome home;
  const RgbaImage img = gradient(960, 540);
  auto shot = capture::screenshot_from_image(img);
  ASSERT_TRUE(shot) << shot.error();
  auto png = test::decode_png(*test::base64_decode(shot->base64));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->image.pixels, img.pixels);
}

TEST(ScreenshotFile, FollowsTheDesktopOfUserDirs) {
  test::TempHome home;
  fs::create_directories(home.root() / ".config");
  std::ofstream(home.root() / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  auto shot = capture::screenshot_from_image(gradient(640, 360));
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->path.parent_path(), home.root() / "Schreibtisch" / "ombrelith_screenshots_tmp");
  EXPECT_TRUE(fs::is_regular_file(shot->path));
}

TEST(ScreenshotFile, UnwritableFolderStillGivesThePicture) {
  test::TempHome home;
  std::ofstream(home.root() / "Desktop") << "a file where the Desktop folder should be";
  auto shot = capture::screenshot_from_image(gradient(640, 360));
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_FALSE(fs::exists(shot->path));
  auto png = test::decode_png(*test::base64_decode(shot->base64));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->image.width, 960);  // 640 by 360 grows to fit
  EXPECT_EQ(png->image.height, 540);
}

// The buffers kept from one capture to the next, through screens of other sizes and a returned
// base64 text: each capture gives exactly the picture a fresh scaling gives, nothing of an earlier one.
TEST(ScreenshotFile, CapturesInARowEachGiveTheirOwnPicture) {
  test::TempHome home;
  struct Case {
    RgbaImage screen;
    capture::ImageSize size;
  } cases[] = {{gradient(1920, 1080), {960, 540}}, {gradient(1280, 1024), {675, 540}},
               {gradient(960, 540), {960, 540}},   {gradient(1920, 1080), {960, 540}},
               {gradient(640, 360), {960, 540}},   {gradient(1280, 1024), {675, 540}}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.width) + "x" + std::to_string(c.screen.height));
    for (int i = 0; i < 255 * 4; i += 4) c.screen.pixels[static_cast<std::size_t>(i)] ^= 0x5a;  // differs each size
    auto shot = capture::screenshot_from_image(c.screen);
    ASSERT_TRUE(shot) << shot.error();
    auto png = test::decode_png(*test::base64_decode(shot->base64));
    ASSERT_TRUE(png);
    const RgbaImage want = c.size.width == c.screen.width && c.size.height == c.screen.height
                               ? c.screen
                               : capture::scale_lanczos3(c.screen, c.size.width, c.size.height);
    EXPECT_EQ(png->image.width, c.size.width);
    EXPECT_EQ(png->image.height, c.size.height);
    EXPECT_TRUE(png->image.pixels == want.pixels);
    EXPECT_EQ(read_file(shot->path), *test::base64_decode(shot->base64));
    capture::recycle_base64(std::move(shot->base64));
  }
}

TEST(ScreenshotFile, ShortPixelBufferFails) {
  test::TempHome home;
  RgbaImage img = gradient(64, 36);
  img.pixels.pop_back();
  auto shot = capture::screenshot_from_image(img);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "Failed to create image");
  EXPECT_FALSE(fs::exists(home.root() / "Desktop" / "ombrelith_screenshots_tmp"));
}

// What a start removes from the scratch folder: the regular files of the capture's own naming, and
// nothing else, never through a link.
TEST(ScreenshotFile, LeftOverCapturesGoAndEverythingElseStays) {
  test::TempHome home;
  EXPECT_EQ(capture::remove_left_over_captures(), 0u);  // no scratch folder yet

  const fs::path folder = home.root() / "Desktop" / "ombrelith_screenshots_tmp";
  fs::create_directories(folder);
  const fs::path outside = home.root() / "keep.png";
  std::ofstream(outside) << "the user's own picture";
  struct Entry {
    const char* name;
    bool removed;
  } regular[] = {
      {"capture_000000.png", true},  {"capture_235960.png", true},  {"capture_143005.png", true},
      {"capture_notes.png", false},  {"capture_14300.png", false},  {"capture_1430050.png", false},
      {"capture_240000.png", false}, {"capture_146000.png", false}, {"capture_143061.png", false},
      {"Capture_143005.png", false}, {"capture_143005.PNG", false}, {"capture_143005.png.bak", false},
      {"capture_-14300.png", false}, {"notes.txt", false},
  };
  for (const auto& e : regular) std::ofstream(folder / e.name) << "x";
  fs::create_symlink(outside, folder / "capture_111111.png");
  fs::create_directory(folder / "capture_121212.png");
  ::mkfifo((folder / "capture_131313.png").c_str(), 0600);

  EXPECT_EQ(capture::remove_left_over_captures(), 3u);
  for (const auto& e : regular) EXPECT_EQ(fs::exists(folder / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_symlink(folder / "capture_111111.png"));
  EXPECT_TRUE(fs::is_directory(folder / "capture_121212.png"));
  EXPECT_TRUE(fs::is_fifo(folder / "capture_131313.png"));
  EXPECT_TRUE(fs::exists(outside));

  // A scratch folder that is a link to another folder is not searched.
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "capture_101010.png") << "x";
  fs::remove_all(folder);
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_EQ(capture::remove_left_over_captures(), 0u);
  EXPECT_TRUE(fs::exists(elsewhere / "capture_101010.png"));
}

TEST(PrivateFile, ReplacesContentMakesItOwnerOnlyAndRefusesALink) {
  test::TempDir dir;
  const fs::path file = dir.path() / "capture.png";
  std::ofstream(file) << std::string(100'000, 'x');
  ::chmod(file.c_str(), 0644);
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ASSERT_TRUE(platform::write_private_file(file, bytes));
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(mode_of(file), 0600u);

  const fs::path target = dir.path() / "elsewhere";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir.path() / "link.png");
  EXPECT_FALSE(platform::write_private_file(dir.path() / "link.png", bytes));
  EXPECT_EQ(read_file(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

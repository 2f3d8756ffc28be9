// Environment files: the line grammar, the upward search and the rule that nothing already set is
// replaced.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/env_file.hpp"
#include "platform/env_files.hpp"
#include "platform/environment.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using env_file::Variable;
using test::ScopedEnv;
using test::TempDir;

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<Variable> expected;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Reads) { EXPECT_EQ(env_file::parse(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    EnvFile, ParseTable,
    ::testing::Values(
        ParseCase{"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        ParseCase{"comments_blanks_export_and_spacing",
                  "# heading\n\n   \nexport A = x \n  B=y # note\nexport=z\n",
                  {{"A", "x"}, {"B", "y"}, {"export", "z"}}},
        ParseCase{
            "hash_without_blank_is_value", "URL=http://h/#frag\nC=#x\n", {{"URL", "http://h/#frag"}, {"C", "#x"}}},
        ParseCase{
            "empty_values", "A=\nB=''\nC=\"\"\nD= # only a comment\n", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
        ParseCase{"single_quotes_are_literal", "A='a \\n $B # not a comment'\n", {{"A", "a \\n $B # not a comment"}}},
        ParseCase{"double_quote_escapes", "A=\"x\\ny\\t\\\"q\\\" \\\\ \\$\"  # c\n", {{"A", "x\ny\t\"q\" \\ $"}}},
        ParseCase{"quoted_values_span_lines",
                  "A=\"one\ntwo\"\nB='three\nfour'\nC=5\n",
                  {{"A", "one\ntwo"}, {"B", "three\nfour"}, {"C", "5"}}},
        ParseCase{"crlf_line_ends", "A=1\r\nB=\"2\"\r\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"no_final_line_break", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"dotted_names", "app.key=v\n", {{"app.key", "v"}}},
        // Reading stops at the first line that cannot be parsed; the lines before it count.
        ParseCase{"line_without_equals_stops", "A=1\nnot a line\nB=2\n", {{"A", "1"}}},
        ParseCase{"name_starting_with_digit_stops", "A=1\n1X=2\nB=3\n", {{"A", "1"}}},
        ParseCase{"text_after_closing_quote_stops", "A=1\nB=\"x\" y\nC=3\n", {{"A", "1"}}},
        ParseCase{"unterminated_quote_stops", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}},
        ParseCase{"export_without_name_stops", "A=1\nexport \nB=2\n", {{"A", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the test inside a folder and returns to the earlier working folder afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Variable names unique to these tests, cleared around each case.
class EnvFileLoad : public ::testing::Test {
 protected:
  ScopedEnv a_{"OMBRELITH_ENVTEST_A", std::nullopt};
  ScopedEnv b_{"OMBRELITH_ENVTEST_B", std::nullopt};
  ScopedEnv c_{"OMBRELITH_ENVTEST_C", std::nullopt};
  TempDir root_;
  std::filesystem::path work_ = root_.path() / "repo" / "apps" / "agent";
  void SetUp() override { std::filesystem::create_directories(work_); }
};

TEST_F(EnvFileLoad, NoFileAnywhereChangesNothing) {
  ScopedCwd cwd(work_);
  platform::load_startup_env_files();
  EXPECT_FALSE(env("OMBRELITH_ENVTEST_A"));
}

TEST_F(EnvFileLoad, BothNamesAndTheProcessEnvironmentTakePrecedenceInOrder) {
  write(work_ / ".env.local",
        "OMBRELITH_ENVTEST_A=first\nOMBRELITH_ENVTEST_C=from-file\nthis line is bad\nOMBRELITH_ENVTEST_B=after-bad\n");
  write(work_ / ".." / ".." / ".env.local", "OMBRELITH_ENVTEST_A=second\nOMBRELITH_ENVTEST_B=second\n");
  ScopedEnv preset("OMBRELITH_ENVTEST_C", "from-parent");
  ScopedCwd cwd(work_);
  platform::load_startup_env_files();
  EXPECT_EQ(env("OMBRELITH_ENVTEST_A"), "first");        // first file wins over the second
  EXPECT_EQ(env("OMBRELITH_ENVTEST_B"), "second");       // the bad line ended the first file; the second still counts
  EXPECT_EQ(env("OMBRELITH_ENVTEST_C"), "from-parent");  // the process environment wins over both
}

TEST_F(EnvFileLoad, OneFileTwoLevelsUpIsReadOnceByTheFirstName) {
  write(root_.path() / "repo" / ".env.local", "OMBRELITH_ENVTEST_A=shared\n");
  ScopedCwd cwd(work_);
  platform::load_startup_env_files();
  EXPECT_EQ(env("OMBRELITH_ENVTEST_A"), "shared");
}

TEST(EnvFileFind, WalksUpToTheFirstRegularFile) {
  TempDir root;
  auto deep = root.path() / "a" / "b" / "c";
  std::filesystem::create_directories(deep);
  write(root.path() / "a" / ".env.local", "");
  std::filesystem::create_directories(root.path() / "a" / "b" / ".env.local");  // a folder: skipped
  EXPECT_EQ(platform::find_upwards(deep, ".env.local"), root.path() / "a" / ".env.local");
  EXPECT_EQ(platform::find_upwards(deep, "no-such-name-anywhere.ombrelith"), std::nullopt);
}

// A file is read only when it and its folder belong to the user (or root) and neither is writable
// by group or others; the search goes no further than the first file found.
TEST_F(EnvFileLoad, OnlyFilesNoOneElseCouldHaveWrittenAreRead) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    fs::perms file_mode;
    fs::perms folder_mode;
    bool other_owner;  // needs root to arrange
    bool read;
  };
  const fs::perms file =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const fs::perms folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  const Case cases[] = {
      {"own file in own folder", file, folder, false, true},
      {"group-writable file", file | fs::perms::group_write, folder, false, false},
      {"world-writable file", file | fs::perms::others_write, folder, false, false},
      {"world-writable folder", file, folder | fs::perms::others_write, false, false},
      {"world-writable sticky folder", file, folder | fs::perms::others_write | fs::perms::sticky_bit, false, false},
      {"another user's file", file, folder, true, false},
  };
  for (const auto& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir root;
    const fs::path work = root.path() / "shared";
    write(work / ".env.local", "OMBRELITH_ENVTEST_A=from-file\n");
    fs::permissions(work / ".env.local", c.file_mode);
    fs::permissions(work, c.folder_mode);
    if (c.other_owner) {
      ASSERT_EQ(::chown((work / ".env.local").c_str(), 65534, 65534), 0);
    }
    {
      ScopedCwd cwd(work);
      platform::load_startup_env_files();
    }
    EXPECT_EQ(env("OMBRELITH_ENVTEST_A").has_value(), c.read) << c.what;
    ::unsetenv("OMBRELITH_ENVTEST_A");
    fs::permissions(work, fs::perms::owner_all);
  }
}

// Variables that make the agent or its children load or run something else are never taken from a
// file, even a trusted one; everything else is.
TEST_F(EnvFileLoad, VariablesThatLoadOrRunCodeAreRefused) {
  const char* refused[] = {"LD_PRELOAD",
                           "LD_LIBRARY_PATH",
                           "GTK_MODULES",
                           "GTK_PATH",
                           "GIO_EXTRA_MODULES",
                           "GIO_MODULE_DIR",
                           "GST_PLUGIN_PATH",
                           "GST_PLUGIN_SYSTEM_PATH",
                           "WEBKIT_EXEC_PATH",
                           "PATH",
                           "HOME",
                           "GIT_EXEC_PATH",
                           "XDG_DATA_DIRS",
                           "BROWSER",
                           "BASH_ENV",
                           "GCONV_PATH",
                           "OPENSSL_CONF",
                           "VK_ICD_FILENAMES",
                           "GDK_PIXBUF_MODULE_FILE",
                           "SSLKEYLOGFILE"};
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  std::string text;
  for (const char* name : refused) {
    cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    text += std::string(name) + "=/tmp/planted\n";
    EXPECT_TRUE(env_file::is_refused_name(name)) << name;
  }
  text += "OMBRELITH_ENVTEST_A=kept\nOMBRELITH_ENVTEST_B=https://proxy.example:3128\n";
  write(work_ / ".env.local", text);
  ScopedCwd cwd(work_);
  platform::load_startup_env_files();
  for (const char* name : refused) EXPECT_FALSE(env(name).has_value()) << name << " was taken from the file";
  EXPECT_EQ(env("OMBRELITH_ENVTEST_A"), "kept");
  EXPECT_EQ(env("OMBRELITH_ENVTEST_B"), "https://proxy.example:3128");
  for (const char* name : {"VITE_SUPABASE_URL", "VITE_JIRA_CLIENT_SECRET", "http_proxy", "NO_PROXY", "LANG", "TZ"})
    EXPECT_FALSE(env_file::is_refused_name(name)) << name;
}

// The client secrets leave the process environment (which the web engine's processes inherit) and
// stay readable by the agent; its other settings stay where they are.
TEST(Environment, ClientSecretsAreHeldOutOfTheEnvironment) {
  ScopedEnv secret("VITE_OMBRELITH_ENVTEST_SECRET", "s3cret=x");
  ScopedEnv id("VITE_OMBRELITH_ENVTEST_ID", "client-1");
  ScopedEnv other("OMBRELITH_ENVTEST_SECRET_NOT_VITE", "kept");
  platform::hold_secret_variables();
  EXPECT_EQ(std::getenv("VITE_OMBRELITH_ENVTEST_SECRET"), nullptr);
  EXPECT_EQ(platform::get_env("VITE_OMBRELITH_ENVTEST_SECRET"), "s3cret=x");
  EXPECT_EQ(platform::get_env("VITE_OMBRELITH_ENVTEST_ID"), "client-1");
  EXPECT_STREQ(std::getenv("VITE_OMBRELITH_ENVTEST_ID"), "client-1");
  EXPECT_STREQ(std::getenv("OMBRELITH_ENVTEST_SECRET_NOT_VITE"), "kept");
  // A child started now does not receive it.
  TempDir dir;
  std::string listing = (dir.path() / "env").string();
  ASSERT_EQ(std::system(("env > '" + listing + "'").c_str()), 0);
  std::ifstream in(listing);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("VITE_OMBRELITH_ENVTEST_ID=client-1"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  platform::unset_env("VITE_OMBRELITH_ENVTEST_SECRET");
  EXPECT_EQ(platform::get_env("VITE_OMBRELITH_ENVTEST_SECRET"), std::nullopt);
}

}  // namespace

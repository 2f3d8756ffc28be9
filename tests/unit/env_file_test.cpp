// Environment files: the line grammar, the upward search and the rule that nothing already set is
// replaced.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/env_file.hpp"
#include "platform/env_files.hpp"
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

}  // namespace

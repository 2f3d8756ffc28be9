// The window's rules that need no web view: where an address belongs, which downloads are let
// through, and the names downloads are saved under.
#include <gtest/gtest.h>

#include <set>

#include "shell/policy/download_policy.hpp"
#include "shell/policy/mime_types.hpp"
#include "shell/policy/navigation_target.hpp"
#include "shell/policy/page_origin.hpp"

using namespace ombrelith::shell;

TEST(ShellPolicy, PageAddressesTable) {
  struct Case {
    const char* uri;
    bool page;
  } cases[] = {
      {"ombrelith://app", true},
      {"ombrelith://app/", true},
      {"ombrelith://app/index.html", true},
      {"ombrelith://app?x=1", true},
      {"ombrelith://app#top", true},
      {"ombrelith://application/index.html", false},  // a longer host sharing the prefix
      {"ombrelith://app.evil/index.html", false},
      {"ombrelith://ap", false},
      {"OMBRELITH://app/index.html", false},  // the view reports the scheme as registered
      {"https://app/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_uri(c.uri), c.page) << c.uri;
  EXPECT_TRUE(is_page_uri(kPageUrl));
}

TEST(ShellPolicy, NavigationClassesTable) {
  using T = NavigationTarget;
  struct Case {
    const char* uri;
    T target;
  } cases[] = {
      {"ombrelith://app/index.html", T::Page},
      {"about:blank", T::Blank},
      {"about:srcdoc", T::Blank},
      {"about:config", T::Refused},
      {"blob:ombrelith://app/5f0c", T::Download},
      {"BLOB:ombrelith://app/5f0c", T::Download},
      {"blob:https://example.test/5f0c", T::Refused},  // another origin's object
      {"blob:ombrelith://application/5f0c", T::Refused},
      {"data:application/pdf;base64,JVBERi0=", T::Download},
      {"https://example.test/a?b#c", T::External},
      {"http://example.test/", T::External},
      {"HTTPS://example.test/", T::External},
      {"mailto:a@b", T::External},
      {"MAILTO:a@b", T::External},
      {"file:///etc/passwd", T::Refused},
      {"javascript:alert(1)", T::Refused},
      {"ftp://example.test/", T::Refused},
      {"slack://open", T::Refused},
      {"no scheme at all", T::Refused},
      {"", T::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.target) << c.uri;
}

TEST(ShellPolicy, DownloadPermitsTable) {
  // Each row: the announcement, whether it is accepted, then whether a download of `later` is let
  // through (once: a second take finds no grant).
  struct Case {
    const char* announced;
    bool accepted;
    const char* later;
    bool let_through;
  } cases[] = {
      {"blob:ombrelith://app/1", true, "blob:ombrelith://app/1", true},
      {"blob:ombrelith://app/1", true, "blob:ombrelith://app/2", false},
      {"blob:https://example.test/1", false, "blob:https://example.test/1", false},
      {"data:text/plain,hi", false, "data:text/plain,hi", false},  // data: always needs a click
      {"ombrelith://app/index.html", false, "ombrelith://app/index.html", false},
      {"", false, "", false},
  };
  for (const auto& c : cases) {
    DownloadPermits permits;
    EXPECT_EQ(expect_page_download(permits, c.announced).has_value(), c.accepted) << c.announced;
    EXPECT_EQ(permits.holds(c.later), c.let_through) << c.announced;
    EXPECT_EQ(permits.take(c.later), c.let_through) << c.announced;
    EXPECT_FALSE(permits.take(c.later)) << c.announced;
    EXPECT_FALSE(permits.holds(c.later)) << c.announced;
  }
  // A click's grant of a data: address, granted twice, lets two downloads through.
  DownloadPermits permits;
  permits.grant("data:text/plain,hi");
  permits.grant("data:text/plain,hi");
  EXPECT_TRUE(permits.take("data:text/plain,hi"));
  EXPECT_TRUE(permits.take("data:text/plain,hi"));
  EXPECT_FALSE(permits.take("data:text/plain,hi"));
}

TEST(ShellPolicy, DownloadNamesTable) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\report.pdf", "report.pdf"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"a\nb\tc\x7f.pdf", "abc.pdf"},  // control characters dropped
      {"\n\r", "download"},
      {"Bericht über März.pdf", "Bericht über März.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;
}

TEST(ShellPolicy, DownloadNumberingTable) {
  const std::filesystem::path dir = "/downloads";
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* chosen;
  } cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (1).pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {"report.pdf", {"report.pdf", "report (2).pdf"}, "report (1).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"notes", {"notes"}, "notes (1)"},
      {".profile", {".profile"}, ".profile (1)"},
  };
  for (const auto& c : cases) {
    auto chosen = first_free_download_path(
        dir, c.name, [&](const std::filesystem::path& p) { return c.taken.contains(p.filename().string()); });
    EXPECT_EQ(chosen, dir / c.chosen) << c.name;
  }
  // With every number taken the last candidate comes back, so the save fails instead of replacing.
  auto last = first_free_download_path(dir, "a.txt", [](const std::filesystem::path&) { return true; });
  EXPECT_EQ(last, dir / "a (9999).txt");
}

TEST(ShellPolicy, ContentTypesTable) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"assets/worker.mjs", "text/javascript; charset=utf-8"},
      {"assets/INDEX.CSS", "text/css; charset=utf-8"},
      {"assets/app.js.map", "application/json"},
      {"icons/logo.svg", "image/svg+xml"},
      {"fonts/inter.woff2", "font/woff2"},
      {"model.wasm", "application/wasm"},
      {"LICENSE", "application/octet-stream"},
      {"assets.d/README", "application/octet-stream"},  // a dot in a folder is no extension
      {"archive.zip", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

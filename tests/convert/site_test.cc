// weft-html run as a program: the sample's site as checked in, the pages as
// tidy and a real browser read them, hostile bodies, every message once in
// weft's order, and each failure as one line with nothing left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "convert/html_support.h"

namespace weft::test {
namespace {

// examples/sample.html is what weft-html writes for examples/sample.mes;
// the capture is left as it was, and neither work files nor temporaries
// are left anywhere.
TEST(SampleSite, IsWhatWeftHtmlWrites) {
  ScratchDir dir;
  ScratchDir tmp;
  put_sample(dir, "sample.mes");
  const HtmlRun r = run_html(dir.path(), {"sample"}, tmp.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string want = std::string(WEFT_SOURCE_DIR) + "/examples/sample.html";
  ASSERT_EQ(names_in(dir.file("sample.html")), names_in(want));
  for (const std::string& name : names_in(want)) {
    EXPECT_EQ(read_file(dir.file("sample.html/" + name)), read_file(want + "/" + name))
        << name << " differs from what weft-html writes; run make examples";
  }
  EXPECT_EQ(read_file(dir.file("sample.mes")), source_file("examples/sample.mes"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"sample.html", "sample.mes"}));
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

// A second run replaces the site whole, its own marker found there; a
// weft output is a capture too, and -o and --title are taken.
TEST(SampleSite, ReplacesItsOwnSiteAndReadsWeftsOutput) {
  ScratchDir dir;
  put_sample(dir, "sample.mes");
  write_file(dir.file("sample.001"), source_file("examples/sample.001"));
  ASSERT_EQ(run_html(dir.path(), {"sample"}).exit_code, 0);
  write_file(dir.file("sample.html/stale.html"), "old");
  ASSERT_EQ(run_html(dir.path(), {"sample.mes"}).exit_code, 0);
  EXPECT_FALSE(file_exists(dir.file("sample.html/stale.html")));
  const HtmlRun r = run_html(dir.path(), {"-o", "out", "--title", "A <b> & c", "sample.001"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The same pages, under another title.
  auto retitled = [](std::string s) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{">sample<", ">A &lt;b&gt; &amp; c<"},
                                   {" - sample<", " - A &lt;b&gt; &amp; c<"}}) {
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
      }
    }
    return s;
  };
  ASSERT_EQ(pages_in(dir.file("out")), pages_in(dir.file("sample.html")));
  for (const std::string& page : pages_in(dir.file("out"))) {
    EXPECT_EQ(read_file(dir.file("out/" + page)), retitled(read_file(dir.file("sample.html/" + page))))
        << page;
  }
}

// Bodies that try to be markup, control bytes and code page 437 box
// drawing, and a capture that ends in Ctrl-Z.
std::string hostile_capture() {
  std::string controls = "NUL[";
  controls += '\0';
  controls += "] BEL[\x07] ESC[\x1b] DEL[\x7f] FF[\x0c] tab[\t]";
  return message_text({.head = "5001 S2/Hostile", .subject = "Markup <b>bold</b> & more",
                       .body = "<script>alert(1)</script>\r\n</pre><img src=x onerror=alert(2)>"
                               "\r\nAT&amp;T\r\n" + controls,
                       .from = "Mallory <m@x> 70000,666"}) +
         message_text({.head = "5002 S2/Hostile", .subject = "#5001-Markup <b>bold</b> & more",
                       .body = "\xC9\xCD\xCD\xBB\r\n\xBA\x41\x42\xBA\r\n\xC8\xCD\xCD\xBC\r\n"
                               "caf\x82 \x9B 5\xF8"}) +
         "\x1a";
}

void expect_hostile_text(const std::string& text, const char* where) {
  EXPECT_NE(text.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << where;
  EXPECT_NE(text.find("&lt;/pre&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos)
      << where;
  EXPECT_NE(text.find("AT&amp;amp;T"), std::string::npos) << where;
  EXPECT_NE(text.find("NUL[\xEF\xBF\xBD] BEL[\xE2\x80\xA2] ESC[\xE2\x86\x90] DEL[\xE2\x8C\x82] "
                      "FF[\xE2\x99\x80] tab[\t]"),
            std::string::npos)
      << where;
  EXPECT_NE(text.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\n\xE2\x95\x91"
                      "AB\xE2\x95\x91\n\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D\n"
                      "caf\xC3\xA9 \xC2\xA2 5\xC2\xB0</pre>"),
            std::string::npos)
      << where;
  EXPECT_NE(text.find("Mallory &lt;m@x&gt;"), std::string::npos) << where;
}

TEST(HostileSite, BodiesStayTextIntactAndTheCaptureUntouched) {
  ScratchDir dir;
  write_file(dir.file("evil.mes"), hostile_capture());
  const HtmlRun r = run_html(dir.path(), {"evil"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("evil.mes")), hostile_capture());
  const std::string page = read_file(dir.file("evil.html/g0001.html"));
  expect_hostile_text(page, "the page");
  EXPECT_EQ(count_of(page, "<script"), 0u);
  EXPECT_EQ(count_of(page, "<img"), 0u);
  // The Ctrl-Z is the capture's end, not a byte of its last body.
  EXPECT_EQ(count_of(page, "\xE2\x86\x92"), 0u);

  // Another charset decodes the high bytes its own way.
  ASSERT_EQ(run_html(dir.path(), {"--charset", "ISO-8859-1", "-o", "latin", "evil"}).exit_code, 0);
  const std::string latin = read_file(dir.file("latin/g0001.html"));
  EXPECT_NE(latin.find("\xC3\x89\xC3\x8D\xC3\x8D\xC2\xBB"), std::string::npos);
  EXPECT_NE(latin.find("ESC[\xEF\xBF\xBD]"), std::string::npos);

  REQUIRE_TOOL("chromium", "chromium");
  const std::string dom = chromium_dom(dir.file("evil.html/g0001.html"), dir.path());
  expect_hostile_text(dom, "the DOM");
  // The page's own markup holds no script or image; neither does the DOM.
  EXPECT_EQ(count_of(dom, "<script"), 0u);
  EXPECT_EQ(count_of(dom, "<img"), 0u);
}

// Every page of the sample's and the hostile capture's sites passes tidy
// without an error.
TEST(Pages, PassTidy) {
  REQUIRE_TOOL("tidy", "tidy");
  ScratchDir dir;
  write_file(dir.file("evil.mes"), hostile_capture());
  ASSERT_EQ(run_html(dir.path(), {"evil"}).exit_code, 0);
  for (const std::string& site : {std::string(WEFT_SOURCE_DIR) + "/examples/sample.html",
                                  dir.file("evil.html")}) {
    for (const std::string& page : pages_in(site)) {
      std::string out;
      const int status = shell("tidy -errors -q '" + site + "/" + page + "' 2>&1", &out);
      EXPECT_TRUE(status == 0 || status == 1) << page << ": " << out;
      EXPECT_EQ(out, "") << site << "/" << page;
    }
  }
}

// In a real browser: the index links to the group, whose page holds a known
// body and the anchor its "in reply to" link names.
TEST(Browser, FollowsTheIndexToAGroupAndAReplyToItsParent) {
  REQUIRE_TOOL("chromium", "chromium");
  const std::string site = std::string(WEFT_SOURCE_DIR) + "/examples/sample.html";
  ScratchDir profile;
  const std::string index = chromium_dom(site + "/index.html", profile.path());
  const std::string link = "<a href=\"g0001.html\">Welcome newcomers</a>";
  ASSERT_NE(index.find(link), std::string::npos) << index;
  const std::string group = chromium_dom(site + "/g0001.html", profile.path());
  const size_t body = group.find("<pre>Hello Ann, glad to be here.</pre>");
  ASSERT_NE(body, std::string::npos) << group;
  const std::string article = group.substr(group.rfind("<article", body), body - group.rfind("<article", body));
  EXPECT_NE(article.find("id=\"m412205\""), std::string::npos) << article;
  const std::string reply = "In reply to <a href=\"#m412201\">#412201</a>";
  ASSERT_NE(article.find(reply), std::string::npos) << article;
  EXPECT_NE(group.find("<article id=\"m412201\">"), std::string::npos);
  EXPECT_EQ(count_of(group, "<article"), 5u);
}

// On a larger generated capture: as many articles as the output holds
// messages, each once, in the output's order across the pages.
TEST(LargeSite, HoldsEveryMessageOnceInWeftsOrder) {
  ScratchDir dir;
  make_capture("--sections=6 --recaptures=30 --pass-every=4000 20000", dir.file("big.mes"), "11");
  ASSERT_EQ(run_weft_on_d(dir, {"big", "quiet"}).exit_code, 0);
  const std::string output = read_file(dir.file("big.001"));
  std::vector<std::string> numbers;
  for (size_t at = output.find("#: "); at != std::string::npos; at = output.find("\n#: ", at + 1)) {
    const size_t from = output[at] == '#' ? at + 3 : at + 4;
    numbers.push_back(output.substr(from, output.find(' ', from) - from));
  }
  numbers.erase(numbers.begin());  // weft's own header
  ASSERT_GT(numbers.size(), 19000u);

  const HtmlRun r = run_html(dir.path(), {"big"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> ids;
  for (const std::string& page : pages_in(dir.file("big.html"))) {
    if (page == "index.html") continue;
    const std::string text = read_file(dir.file("big.html/" + page));
    for (size_t at = text.find("<article id=\"m"); at != std::string::npos;
         at = text.find("<article id=\"m", at + 1)) {
      const size_t from = at + 14;
      std::string id = text.substr(from, text.find('"', from) - from);
      ids.push_back(id.substr(0, id.find('-')));
    }
    EXPECT_EQ(count_of(text, "<article"), count_of(text, "<article id=\"m")) << page;
  }
  EXPECT_EQ(ids.size(), numbers.size());
  EXPECT_TRUE(ids == numbers) << "the pages do not hold the output's messages in its order";
}

// Each failure: its exit code, one line on standard error that names it,
// and no site, no fresh directory and no work directory left.
TEST(Failures, EachIsOneLineAndLeavesNothing) {
  struct Case {
    const char* name;
    void (*make)(const ScratchDir& dir);
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"missing", [](const ScratchDir&) {}, {"nothere"}, 1, "nothere: no such capture (nor nothere.mes)"},
      {"no header", [](const ScratchDir& d) { write_file(d.file("x.mes"), "just text\r\n"); },
       {"x"}, 1, "not a capture: no message header in it"},
      {"empty", [](const ScratchDir& d) { write_file(d.file("x.mes"), ""); }, {"x"}, 1,
       "not a capture: it is empty"},
      {"only Ctrl-Z", [](const ScratchDir& d) { write_file(d.file("x.mes"), "\x1a"); }, {"x"}, 1,
       "not a capture"},
      {"a directory", [](const ScratchDir& d) { mkdir(d.file("x.mes").c_str(), 0755); }, {"x.mes"},
       1, "cannot read it: it is a directory"},
      {"too large",
       [](const ScratchDir& d) {
         write_file(d.file("x.mes"), "");
         ASSERT_EQ(truncate(d.file("x.mes").c_str(), 100000000), 0);
       },
       {"x"}, 1, "too large: 100000000 bytes"},
      {"unknown charset", [](const ScratchDir& d) { put_sample(d); },
       {"--charset", "NO-SUCH-SET", "x"}, 2, "unknown charset \"NO-SUCH-SET\""},
      {"unknown option", [](const ScratchDir&) {}, {"--colour", "x"}, 2, "unknown option --colour"},
      {"no capture", [](const ScratchDir&) {}, {}, 2, "no capture named"},
      {"not writable",
       [](const ScratchDir& d) {
         put_sample(d);
         write_file(d.file("plain"), "a file");
       },
       {"-o", "plain/site", "x"}, 3, "site: cannot write there: Not a directory"},
      {"not its own",
       [](const ScratchDir& d) {
         put_sample(d);
         mkdir(d.file("x.html").c_str(), 0755);
         write_file(d.file("x.html/mine.txt"), "keep me");
       },
       {"x"}, 3, "x.html: not a site of weft-html"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ScratchDir tmp;
    c.make(dir);
    const std::vector<std::string> before = names_in(dir.path());
    const HtmlRun r = run_html(dir.path(), c.args, tmp.path());
    expect_one_failure_line(c.name, "weft-html", r.exit_code, r.err, c.code, c.says);
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
    EXPECT_TRUE(names_in(tmp.path()).empty()) << c.name;
  }
}

// A disk that fills while the pages are written: the fresh directory goes,
// and nothing of the site is left.
TEST(Failures, DiskFullLeavesNoHalfSite) {
  ScratchDir dir;
  ScratchDir tmp;
  std::string capture;
  for (int i = 0; i < 6; ++i) {
    capture += message_text({.head = std::to_string(7001 + i) + " S1/Big",
                             .subject = i == 0 ? "Long" : "#7001-Long",
                             .size = 40000});
  }
  write_file(dir.file("x.mes"), capture);
  HtmlRun r;
  {
    FileSizeLimit limit(120000);
    ASSERT_TRUE(limit.in_force());
    r = run_html(dir.path(), {"x"}, tmp.path());
  }
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
  EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"x.mes"}));
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

}  // namespace
}  // namespace weft::test

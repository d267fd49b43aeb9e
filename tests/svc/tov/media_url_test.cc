#include "svc/tov/media_url.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <string>
#include <thread>
#include <vector>

namespace qz::svc::tov {
namespace {

constexpr const char* k_default_rule = ".flv|.mp4|.f4v|.m4v|.hlv|.flx|myp=0";

TEST(Media_Url_Test, DecidesByThePathOnly) {
  const struct {
    const char* url;
    const char* rule;
    bool media;
  } k_cases[] = {
      {"http://v.example.com/a/b.flv", k_default_rule, true},
      {"http://v.example.com/a/b.flv?start=10", k_default_rule, true},
      {"http://v.example.com/a/b.html?file=x.flv", k_default_rule, false},
      {"http://v.example.com/a/bxflv", k_default_rule, true},          // "." matches any character
      {"http://v.example.com/a/b.mp4/segment", k_default_rule, true},  // a search, not a match
      {"http://v.example.com/play?myp=0", k_default_rule, false},
      {"http://v.example.com/x/myp=0", k_default_rule, true},
      {"http://v.example.com/index.html", k_default_rule, false},
      {"flv", k_default_rule, false},                  // needs a "/" and a character before
      {"http://v.example.com/a.flv", "(.flv", false},  // does not compile: not media
      {"http://v.example.com/a.avi", ".avi", true},
  };
  Media_Url_Test test;
  for (const auto& c : k_cases)
    EXPECT_EQ(test.is_media(c.url, c.rule), c.media) << c.url << " " << c.rule;
}

// Rules of plain alternatives are searched without the regular expression:
// the answers must be the expression's, at every edge (the "/" and the one
// character it needs, "." as any character, empty alternatives, the end of
// the path, the query cut off). The expression itself is the oracle.
TEST(Media_Url_Test, PlainRulesAnswerAsTheExpressionDoes) {
  const char* const k_rules[] = {k_default_rule, ".avi", "a.c|x", "|.flv", "..",
                                 "myp=0",        "b.c(", "f[l]v", "x+"};
  std::vector<std::string> urls = {
      "",        "/",       "//",           "/a",         "/.flv",          "/x.flv",  "a/.flv",
      "/xflv",   "x.flv",   "/x.fl",        "/a/b.mp4?",  "/a?x.flv",       "/ab.c?z", "/abxc",
      "/flv/.f", "/a\nflv", "/a.fl\nv.flv", "/a\x7f.flv", "http://h/myp=0", "/bxc(",   "/fflv"};
  // And every short string over the characters that matter.
  const std::string alphabet = "/.flvax?";
  for (const char a : alphabet)
    for (const char b : alphabet)
      for (const char c : alphabet)
        for (const char d : alphabet) urls.push_back(std::string{'/', a, b, c, d, 'v'});
  Media_Url_Test test;
  for (const char* rule : k_rules) {
    boost::regex expression;
    bool valid = true;
    try {
      expression = boost::regex("/[^\\?]+(" + std::string(rule) + "){1}", boost::regex::perl);
    } catch (const std::exception&) {
      valid = false;
    }
    for (const std::string& url : urls) {
      const std::string path = url.substr(0, url.find('?'));
      const bool expected = valid && boost::regex_search(path, expression);
      ASSERT_EQ(test.is_media(url, rule), expected) << "url " << url << " rule " << rule;
    }
  }
}

TEST(Media_Url_Test, SharedAcrossThreadsWhileTheRuleChanges) {
  Media_Url_Test test;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&test, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        const bool flv_rule = (i + t) % 3 != 0;
        const bool media = test.is_media("http://h/x.flv", flv_rule ? ".flv" : ".mp4");
        if (media != flv_rule) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Media_Url, TargetsAndProxyUrls) {
  EXPECT_EQ(target_url("/v.example.com/a.flv"), "http://v.example.com/a.flv");
  EXPECT_EQ(target_url("http://v.example.com/a.flv"), "http://v.example.com/a.flv");
  EXPECT_EQ(target_url("/"), "http://");
  EXPECT_EQ(proxy_url("http://v.example.com/a.flv?x=1", 9000),
            "http://127.0.0.1:9000/v.example.com/a.flv?x=1");
}

}  // namespace
}  // namespace qz::svc::tov

// The content stream's reader and revision tracking: bytes in, events and announcements out.
#include "remote/content_stream.h"

#include <gtest/gtest.h>

namespace {

using remote::Announcement;
using remote::ChangeTracker;
using remote::ContentStreamReader;
using Events = std::vector<std::string>;

struct Fed {
  Events events;
  bool open = true;
};

// The stream fed in one piece, and again one byte at a time: both must agree.
Fed feed(std::string_view bytes) {
  Fed whole;
  ContentStreamReader reader;
  whole.open = reader.feed(bytes, whole.events);
  Fed bytewise;
  ContentStreamReader slow;
  for (char c : bytes) bytewise.open = slow.feed(std::string_view(&c, 1), bytewise.events);
  EXPECT_EQ(whole.events, bytewise.events);
  EXPECT_EQ(whole.open, bytewise.open);
  return whole;
}

TEST(ContentStreamReader, LinesFieldsAndEvents) {
  struct Case {
    const char* name;
    std::string bytes;
    Events events;
    bool open = true;
  };
  const std::string big(8191 - 6, 'x');  // "data: " + big + "\n" is a line of 8,192 bytes
  const Case cases[] = {
      {"one event", "data: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {"no blank after the prefix", "data:x\n\n", {"x"}},
      {"leading Unicode blanks dropped, trailing kept", "data: \t\u00a0\u3000x \n\n", {"x "}},
      {"two data lines joined by one line feed", "data: a\ndata:  b\n\n", {"a\nb"}},
      {"an empty first data line adds no line feed", "data:\ndata: b\n\n", {"b"}},
      {"an empty later data line does", "data: a\ndata:\n\n", {"a\n"}},
      {"CRLF and repeated CRs", "data: a\r\r\n\r\n", {"a"}},
      {"a lone CR ends no line", "data: a\rdata: b\n\n", {"a\rdata: b"}},
      {"comments and other fields ignored",
       ": keep-alive\nevent: change\nid: 7\nretry: 100\nData: no\ndata : no\nfoo\ndata: yes\n\n", {"yes"}},
      {"a comment alone keeps the connection", ": keep-alive\n\n: keep-alive\n", {""}},
      {"two blank lines dispatch an empty buffer", "data: a\n\n\n", {"a", ""}},
      {"an unended event is not dispatched", "data: a\n", {}},
      {"an unended line is not a line", "data: a\n\ndata: b", {"a"}},
      {"a line of 8,192 bytes", "data: " + big + "\n\n", {big}},
      {"one byte more ends the connection", "data: " + big + "y\n\n", {}, false},
      {"with CRLF the CR counts", "data: " + big + "\r\n\n", {}, false},
      {"an endless line ends it before its end", "data: a\n\n" + std::string(20000, 'z'), {"a"}, false},
      {"invalid UTF-8 ends it", "data: a\n\n: \xff\ndata: b\n\n", {"a"}, false},
      {"invalid UTF-8 in an unended line is not seen", "data: a\n\n\xff", {"a"}},
  };
  for (const Case& c : cases) {
    const Fed fed = feed(c.bytes);
    EXPECT_EQ(fed.events, c.events) << c.name;
    EXPECT_EQ(fed.open, c.open) << c.name;
  }
}

TEST(ContentStreamReader, DataOverTheLimitEndsTheConnection) {
  const std::string half(4096, 'd');
  // 4,096 + 1 + 4,095 bytes: exactly the limit.
  auto at_limit = feed("data: " + half + "\ndata: " + half.substr(1) + "\n\n");
  ASSERT_EQ(at_limit.events.size(), 1u);
  EXPECT_EQ(at_limit.events[0].size(), 8192u);
  EXPECT_TRUE(at_limit.open);
  // One byte more, and everything pending is dropped; nothing afterwards is read.
  auto over = feed("data: " + half + "\ndata: " + half + "\n\ndata: later\n\n");
  EXPECT_TRUE(over.events.empty());
  EXPECT_FALSE(over.open);
  // Many short data lines add up the same way.
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "data: ab\n";
  EXPECT_FALSE(feed(lines + "\n").open);
}

TEST(ReadChange, Rules) {
  struct Case {
    std::string data;
    bool valid;
  };
  const Case cases[] = {
      {R"({"revision":"r1","topics":["news"]})", true},
      {R"({"topics":["app","policy","news"],"revision":"r","extra":{"x":[1]}})", true},
      {R"({"revision":"r","topics":["news","news"]})", true},
      {R"({"revision":")" + std::string(128, 'r') + R"(","topics":["app"]})", true},
      {R"({"revision":")" + std::string(129, 'r') + R"(","topics":["app"]})", false},
      {R"({"revision":"","topics":["app"]})", false},
      {R"({"revision":"r","topics":[]})", false},
      {R"({"revision":"r","topics":["news","news","app","policy"]})", false},
      {R"({"revision":"r","topics":["News"]})", false},
      {R"({"revision":"r","topics":["weather"]})", false},
      {R"({"revision":"r","topics":"news"})", false},
      {R"({"revision":"r","topics":[1]})", false},
      {R"({"revision":1,"topics":["news"]})", false},
      {R"({"revision":null,"topics":["news"]})", false},
      {R"({"topics":["news"]})", false},
      {R"({"revision":"r"})", false},
      {R"({"revision":"r","revision":"r","topics":["news"]})", false},
      {R"({"revision":"r","topics":["news"]} {})", false},
      {R"({"revision":"r","topics":["news"]}  )", true},
      {"", false},
      {"[]", false},
      {"\"r\"", false},
  };
  for (const Case& c : cases) {
    auto change = remote::read_change(c.data);
    EXPECT_EQ(change.ok(), c.valid) << c.data << (change ? "" : ": " + change.error());
  }
  auto change = remote::read_change(R"({"revision":"r7","topics":["policy","news","policy"]})");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->revision, "r7");
  EXPECT_EQ(change->topics, (std::vector<std::string>{"policy", "news", "policy"}));
}

std::string change(const std::string& revision, const std::string& topics) {
  return R"({"revision":")" + revision + R"(","topics":)" + topics + "}";
}

TEST(ChangeTracker, AnnouncesNewRevisionsAllTopicsFirstOnEachConnection) {
  const Announcement all{"news", "policy", "app"};
  ChangeTracker tracker;
  tracker.connection_opened();
  EXPECT_FALSE(tracker.delivered());
  EXPECT_EQ(tracker.on_event("not json"), std::nullopt);
  EXPECT_FALSE(tracker.delivered());
  // The first event of the process has a revision unlike the empty initial one.
  EXPECT_EQ(tracker.on_event(change("a", R"(["app"])")), all);
  EXPECT_TRUE(tracker.delivered());
  EXPECT_EQ(tracker.on_event(change("b", R"(["news","news"])")), (Announcement{"news", "news"}));
  EXPECT_EQ(tracker.on_event(change("b", R"(["policy"])")), std::nullopt);

  // A reconnection: the first new revision may hide missed ones, so every topic.
  tracker.connection_opened();
  EXPECT_FALSE(tracker.delivered());
  EXPECT_EQ(tracker.on_event(change("c", R"(["news"])")), all);
  EXPECT_EQ(tracker.on_event(change("d", R"(["policy"])")), (Announcement{"policy"}));

  // A first event that repeats the last revision proves nothing was missed: it counts as
  // delivered, announces nothing, and the next new revision keeps its own topics.
  tracker.connection_opened();
  EXPECT_EQ(tracker.on_event(change("d", R"(["app"])")), std::nullopt);
  EXPECT_TRUE(tracker.delivered());
  EXPECT_EQ(tracker.on_event(change("e", R"(["app"])")), (Announcement{"app"}));

  // An invalid first event leaves the first-event flag set.
  tracker.connection_opened();
  EXPECT_EQ(tracker.on_event(change("f", R"(["Weather"])")), std::nullopt);
  EXPECT_EQ(tracker.on_event(change("f", R"(["news"])")), all);
  EXPECT_EQ(tracker.last_revision(), "f");
}

}  // namespace

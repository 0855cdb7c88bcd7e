/*
 * Builds an index of the capture's messages in one walk and answers questions about it while pages
 * are written. The walk fills messages, groups and sections in output order and sets aside replies
 * whose parent lies outside their thread. Once every message is known, those parents are looked up
 * by section and number, repeated numbers are counted, and the reply lists are derived from the
 * answers. Page and anchor names are computed from the finished model, so links and files agree
 * only while it stays unchanged.
 */
#include "convert/site_model.h"

#include <algorithm>

#include "engine/message_walk.h"
#include "platform/clock.h"

namespace weft {

SiteModel site;

namespace {

constexpr int kMinPageDigits = 4;

// A message's section and number in one key, for finding what it answers:
// weft finds a reply's parent among the messages of its section.
uint64_t number_key(const std::string& section, int32_t number) {
  // Section "01" and number 5 give 0x3031 in the upper half and 5 in the lower. A section of fewer
  // than two characters counts as 0, and characters after the second are ignored.
  const uint64_t s =
      section.size() >= 2 ? uint64_t(uint8_t(section[0])) << 8 | uint8_t(section[1]) : 0;
  // The cast to uint32_t keeps a negative number from spreading its sign over the section bits.
  return s << 32 | uint32_t(number);
}

struct Pending {
  int32_t message;
  uint64_t key;
};

// Links the first messages of threads that name a parent to the message of
// that number in their section (the first in output order), where it is in
// the capture.
void find_answered(const std::vector<uint64_t>& keys, const std::vector<Pending>& pending) {
  std::vector<std::pair<uint64_t, int32_t>> by_key(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) by_key[i] = {keys[i], int32_t(i)};
  std::sort(by_key.begin(), by_key.end());
  for (const Pending& p : pending) {
    // Pairs sort by key, then index, so searching from index 0 finds the earliest message with
    // that number. A message that finds itself is marked as missing its parent, so none becomes
    // its own reply.
    auto at = std::lower_bound(by_key.begin(), by_key.end(), std::make_pair(p.key, int32_t(0)));
    site.messages[size_t(p.message)].answers =
        at != by_key.end() && at->first == p.key && at->second != p.message ? at->second
                                                                            : kAnswersMissing;
  }
}

// Counts the earlier messages of each number on each page.
void count_twins() {
  std::vector<std::pair<uint64_t, int32_t>> order(site.messages.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const SiteMessage& m = site.messages[i];
    // Group and number form the key, so equal numbers on different pages are not twins.
    order[i] = {uint64_t(uint32_t(m.group)) << 32 | uint32_t(m.number), int32_t(i)};
  }
  std::sort(order.begin(), order.end());
  site.twins.clear();
  int32_t earlier = 0;
  for (size_t i = 1; i < order.size(); ++i) {
    // Within a run of equal keys the index rises, so the count is of messages before this one.
    // Number 7 at indexes 3, 8 and 9 of one page gives the pairs (8, 1) and (9, 2).
    earlier = order[i].first == order[i - 1].first ? earlier + 1 : 0;
    if (earlier > 0) site.twins.push_back({order[i].second, earlier});
  }
  // Ordered by message index again, which the binary search in twin_of needs.
  std::sort(site.twins.begin(), site.twins.end());
}

// The earlier messages of a message's number on its page.
int32_t twin_of(int32_t message) {
  const auto at = std::lower_bound(site.twins.begin(), site.twins.end(),
                                   std::pair<int32_t, int32_t>{message, 0});
  return at != site.twins.end() && at->first == message ? at->second : 0;
}

void collect_replies() {
  const size_t n = site.messages.size();
  site.reply_start.assign(n + 1, 0);
  for (const SiteMessage& m : site.messages) {
    // Counts are kept one place further on, so that the running sum below turns them into starts.
    // If messages 1 and 2 of three answer message 0, the counts 0, 2, 0, 0 become 0, 2, 2, 2. Both
    // negative answer values are skipped.
    if (m.answers >= 0) ++site.reply_start[size_t(m.answers) + 1];
  }
  for (size_t i = 0; i < n; ++i) site.reply_start[i + 1] += site.reply_start[i];
  site.replies.assign(size_t(site.reply_start[n]), 0);
  // A moving copy of the starts: each reply takes the next free place of its parent, and
  // reply_start itself stays intact.
  std::vector<int32_t> filled(site.reply_start.begin(), site.reply_start.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t answers = site.messages[i].answers;
    if (answers >= 0) site.replies[size_t(filled[size_t(answers)]++)] = int32_t(i);
  }
}

}  // namespace

void build_site_model() {
  site = SiteModel();
  std::vector<uint64_t> keys;
  std::vector<Pending> pending;
  std::vector<int32_t> chain;  // the messages above, by level
  int32_t last_thread = 0;
  walk_messages(WalkBytes::kNo, [&](const WalkedMessage& m) {
    const int32_t i = int32_t(site.messages.size());
    SiteMessage s;
    s.number = m.number;
    s.group = m.group - 1;
    // A new group is recognised by its number being the next one, so groups must arrive in order
    // without gaps, and the messages of a group together.
    if (size_t(s.group) == site.groups.size()) {
      if (site.sections.empty() || site.sections.back().number != m.section_number) {
        site.sections.push_back({m.section_number, m.section_name, 0});
      }
      SiteGroup g;
      g.section = int32_t(site.sections.size()) - 1;
      g.subject = m.group_subject;
      site.groups.push_back(std::move(g));
    }
    SiteGroup& g = site.groups.back();
    ++g.messages;
    ++site.sections[size_t(g.section)].messages;
    if (m.thread != last_thread) {
      last_thread = m.thread;
      ++g.threads;
      ++site.threads;
    }
    if (const int32_t key = date_key(m.date); key != 0) {
      if (g.first_date == 0 || key < g.first_date) g.first_date = key;
      if (key > g.last_date) g.last_date = key;
    }
    const size_t level = size_t(std::max(m.level, 1));
    // Drops everything at this level or deeper, leaving the messages above. For levels 1, 2, 3, 2
    // the fourth message cuts the chain to one entry and so answers the first. Levels must rise by
    // one at a time.
    chain.resize(level - 1);
    if (level > 1) {
      s.answers = chain.back();
    } else if (m.parent != 0) {
      // Resolved after the walk, since the message it names may come later in the output.
      pending.push_back({i, number_key(m.section_number, m.parent)});
    }
    chain.push_back(i);
    // Pushed for each message without exception, because find_answered takes a key's position as
    // the message index.
    keys.push_back(number_key(m.section_number, m.number));
    site.messages.push_back(s);
  });
  find_answered(keys, pending);
  count_twins();
  // Must follow find_answered, which sets the answers that are counted here.
  collect_replies();
}

std::string page_name(int32_t group) {
  std::string digits = std::to_string(group + 1);
  // The width depends on the total number of groups, so the model must be complete first. With
  // 12000 groups the first page is g00001.html.
  const size_t width = std::max<size_t>(kMinPageDigits, std::to_string(site.groups.size()).size());
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "g" + digits + ".html";
}

std::string anchor_name(int32_t message) {
  const SiteMessage& m = site.messages[size_t(message)];
  std::string name = "m" + std::to_string(m.number);
  if (const int32_t twin = twin_of(message); twin > 0) name += "-" + std::to_string(twin + 1);
  return name;
}

std::string message_link(int32_t message, int32_t from_group) {
  const int32_t group = site.messages[size_t(message)].group;
  return (group == from_group ? std::string() : page_name(group)) + "#" + anchor_name(message);
}

int32_t date_key(const std::string& d) {
  if (d.size() != 8 || d[2] != '/' || d[5] != '/') return 0;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (d[i] < '0' || d[i] > '9') return 0;
  }
  const int month = (d[0] - '0') * 10 + (d[1] - '0');
  const int day = (d[3] - '0') * 10 + (d[4] - '0');
  const int yy = (d[6] - '0') * 10 + (d[7] - '0');
  // The day is checked against 31 in any month, so 02/31/92 still gives a key.
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  const int year = full_year(yy);
  return year * 10000 + month * 100 + day;
}

std::string date_text(int32_t key) {
  // Key 19920310 splits into day 10, month 3 and year 92. A key of 0 has no month, so callers test
  // for it first.
  const int day = key % 100;
  const int month = key / 100 % 100;
  const int yy = key / 10000 % 100;
  auto two = [](int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
  return two(day) + "-" + clock_month_abbrev(month) + "-" + two(yy);
}

}  // namespace weft

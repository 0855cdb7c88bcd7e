// What the site knows of the capture before it writes a page, from one walk
// of the messages without their bytes: its sections and subject groups, and
// for each message its page, its anchor, what it answers and its replies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace weft {

// What a message answers, beside the index of the message it answers.
inline constexpr int32_t kAnswersNothing = -1;
inline constexpr int32_t kAnswersMissing = -2;  // a message not in the capture

// Messages, groups and sections are counted from 0 in output order.
struct SiteMessage {
  int32_t number = 0;
  int32_t group = 0;
  int32_t answers = kAnswersNothing;  // or the message it answers
};

struct SiteGroup {
  int32_t section = 0;
  int32_t messages = 0;
  int32_t threads = 0;
  int32_t first_date = 0;  // yyyymmdd, 0 while no message had a date
  int32_t last_date = 0;
  std::string subject;  // as the summary list shows it
};

struct SiteSection {
  std::string number;  // two characters, as the capture's headers give it
  std::string name;
  int32_t messages = 0;
};

struct SiteModel {
  std::vector<SiteMessage> messages;
  // The replies of message i are replies[reply_start[i]] up to, not
  // including, replies[reply_start[i + 1]], in output order: the messages
  // that answer it, in its thread or as the first of another.
  std::vector<int32_t> reply_start;
  std::vector<int32_t> replies;
  // The messages that share their number with earlier ones on their page
  // (their anchors differ): message index and how many came before, by
  // index.  Few captures have any, so they are kept apart.
  std::vector<std::pair<int32_t, int32_t>> twins;
  std::vector<SiteGroup> groups;
  std::vector<SiteSection> sections;
  int32_t threads = 0;
};

// The run's model.
extern SiteModel site;

// Walks the messages (without their bytes) and builds the model.
// REQUIRES: the capture is open and threaded.
void build_site_model();

// The file name of a group's page: "g0001.html", with at least four digits
// and as many as the largest group number needs.
std::string page_name(int32_t group);
// A message's anchor on its page: "m412205", or "m412205-2" for the second
// message of that number on the page.
std::string anchor_name(int32_t message);
// A link to a message from the page of `from_group`: its anchor alone on the
// same page, else with the page's name.
std::string message_link(int32_t message, int32_t from_group);

// A table date (MM/DD/YY) as yyyymmdd, years below 70 taken as 20yy; 0
// when it is no date.
int32_t date_key(const std::string& table_date);
// A date key in the capture's header form, "10-Mar-92".
std::string date_text(int32_t key);

}  // namespace weft

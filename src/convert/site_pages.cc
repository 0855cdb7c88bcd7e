/*
 * Turns the finished model and a second walk of the messages into HTML pages. The walk hands each
 * message to visit_message, which starts a new page when the group changes, opens or closes nested
 * lists to match the reply level, and adds the article. Text is appended straight to the shared
 * buffer of the site directory, so one page must be closed before another is opened. PageWriter
 * carries the open page and list depth between messages, and collects the group headings that the
 * index, written last, needs.
 */
#include "convert/site_pages.h"

#include <algorithm>
#include <string_view>

#include "convert/html_text.h"
#include "convert/site_dir.h"
#include "convert/site_model.h"
#include "engine/message_walk.h"
#include "platform/host_files.h"

namespace weft {
namespace {

// The site keeps its model of every message while it writes the pages, so
// its walk gathers in less room than the output's: the whole run then needs
// no more memory than weft's.
constexpr size_t kSiteStretchBytes = size_t(4) << 20;

// Replies nest as lists this deep at most; deeper ones stand at this depth.
constexpr int32_t kMaxNesting = 64;
constexpr const char* kStyleName = "style.css";
// The bar is drawn after every this many thousandths of the messages.
constexpr int32_t kProgressSteps = 200;
constexpr int kProgressWidth = 40;

// The class names must match those the functions below write. Colours are variables, so the dark
// scheme only redefines them. The long ul.thread rule stops further indentation of deeply nested
// replies, article:target marks the message a link leads to, and pre-wrap keeps a message's own
// line breaks while wrapping long lines.
constexpr std::string_view kStyle = R"(:root {
  color-scheme: light dark;
  --text: #1c1c1c; --page: #fcfcfa; --quiet: #5f5f5f; --rule: #d8d8d4; --link: #0b57b0;
  --mark: #fff6cc;
}
@media (prefers-color-scheme: dark) {
  :root { --text: #e4e4e0; --page: #181818; --quiet: #a0a09a; --rule: #3a3a38;
          --link: #8cb8ff; --mark: #3a3420; }
}
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0 auto; max-width: 64rem; padding: 0.75rem 1rem 2rem;
  font: 1rem/1.45 system-ui, -apple-system, "Segoe UI", sans-serif;
  color: var(--text); background: var(--page);
}
a { color: var(--link); }
h1 { font-size: 1.45rem; margin: 0.6rem 0 0.2rem; overflow-wrap: anywhere; }
h2 { font-size: 1.15rem; margin: 1.4rem 0 0.4rem; }
nav { display: flex; flex-wrap: wrap; gap: 0.3rem 1.2rem; margin: 0.4rem 0; }
.about, .facts { color: var(--quiet); margin: 0.2rem 0 0.8rem; }
ul.groups { list-style: none; padding: 0; margin: 0; }
ul.groups li { padding: 0.35rem 0; border-bottom: 1px solid var(--rule); }
ul.groups .facts { display: block; margin: 0; font-size: 0.9rem; }
ul.thread, ul.thread ul { list-style: none; margin: 0; padding: 0; }
ul.thread { margin: 1rem 0; }
ul.thread ul { padding-left: 1.1rem; border-left: 2px solid var(--rule); }
ul.thread ul ul ul ul ul ul ul ul ul ul ul ul { padding-left: 0; border-left: 0; }
article { padding: 0.5rem 0 0.6rem 0.5rem; border-top: 1px solid var(--rule); }
article:target { background: var(--mark); }
article h2 { font-size: 1rem; margin: 0; overflow-wrap: anywhere; }
article h2 a { text-decoration: none; }
article p { margin: 0.15rem 0; color: var(--quiet); font-size: 0.9rem; overflow-wrap: anywhere; }
pre {
  white-space: pre-wrap; overflow-wrap: anywhere; margin: 0.5rem 0;
  font: 0.92rem/1.4 ui-monospace, "Cascadia Mono", "DejaVu Sans Mono", monospace;
}
@media (max-width: 40rem) {
  body { padding: 0.5rem 0.6rem 1.5rem; }
  ul.thread ul { padding-left: 0.5rem; }
}
)";

std::string count_of(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The section's heading text, "Section 1: General".
void append_section(std::string& out, const SiteSection& s) {
  // A view is trimmed, so the model keeps its number. At least one character stays: "01" shows as
  // 1 and "00" as 0.
  std::string_view number = s.number;
  while (number.size() > 1 && number[0] == '0') number.remove_prefix(1);
  out += "Section ";
  append_text(out, number);
  if (!s.name.empty()) {
    out += ": ";
    append_text(out, s.name);
  }
}

void append_dates(std::string& out, const SiteGroup& g) {
  // A first date of 0 means that no message of the group had a readable date. A group with a
  // single date shows it once, without a range.
  if (g.first_date == 0) return;
  out += ", " + date_text(g.first_date);
  if (g.last_date != g.first_date) out += " to " + date_text(g.last_date);
}

// The title goes in as it is, so it must already be HTML text.
void open_page(std::string& out, const std::string& title_html) {
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += title_html;
  out += "</title>\n<link rel=\"stylesheet\" href=\"";
  out += kStyleName;
  out += "\">\n</head>\n<body>\n";
}

void close_page(std::string& out) { out += "</body>\n</html>\n"; }

// The subject text of a subject line: after its tag and, for a reply, after
// the parent's number and its hyphen, as threading reads it, but whole.
std::string_view full_subject(std::string_view line, int32_t parent) {
  // With parent 412, "Sb: #412-Printer trouble" becomes "Printer trouble". With parent 0 a leading
  // "#" belongs to the subject and stays, as it does when no hyphen follows. The result is a view
  // into the caller's line and lasts no longer than that line.
  line.remove_prefix(std::min<size_t>(4, line.size()));  // "Sb: "
  if (parent != 0 && !line.empty() && line[0] == '#') {
    const size_t dash = line.find('-');
    if (dash != std::string_view::npos) line.remove_prefix(dash + 1);
  }
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return line;
}

// The state of the group page being written.
struct PageWriter {
  std::string title_html;
  // Counted from 0 like the model's groups; -1 while no page has been started.
  int32_t group = -1;
  int32_t thread = 0;
  int32_t depth = 0;  // open lists, each with an open item
  int32_t written = 0;
  bool progress = false;
  // Starts at -1 so that the first message draws the bar even though its step may be 0.
  int32_t last_step = -1;
  std::vector<std::string> group_titles;  // each group's whole subject, as HTML
};

void nav(std::string& out, const PageWriter& w, int32_t group) {
  out += "<nav><a href=\"index.html\">" + w.title_html + "</a>";
  // The first page gets no previous link and the last no next link, so no link leads to a page
  // that is not written.
  if (group > 0)
    out += "<a rel=\"prev\" href=\"" + page_name(group - 1) + "\">Previous subject</a>";
  if (size_t(group) + 1 < site.groups.size()) {
    out += "<a rel=\"next\" href=\"" + page_name(group + 1) + "\">Next subject</a>";
  }
  out += "</nav>\n";
}

void close_lists(std::string& out, PageWriter& w) {
  // Each open list holds one open item, so both are closed at every level. Depth ends at 0, as the
  // next thread or page expects.
  for (; w.depth > 0; --w.depth) out += "</li></ul>";
  out += "\n";
}

void finish_group_page(PageWriter& w) {
  // Lets start_group_page call this for the first page too, when there is nothing to finish.
  if (w.group < 0) return;
  std::string& out = site_buffer();
  close_lists(out, w);
  nav(out, w, w.group);
  close_page(out);
  site_file_close();
}

void start_group_page(PageWriter& w, int32_t group, std::string_view subject) {
  // The old page has to be completed while its file is still open; this also brings the list depth
  // back to 0.
  finish_group_page(w);
  w.group = group;
  w.thread = 0;
  const SiteGroup& g = site.groups[size_t(group)];
  std::string heading;
  // Falls back on the subject in the model when the message's own line has none left after
  // trimming.
  append_text(heading, subject.empty() ? std::string_view(g.subject) : subject);
  // Kept as HTML for write_index, which links to the page under the same heading.
  w.group_titles[size_t(group)] = heading;
  site_file_open(page_name(group));
  std::string& out = site_buffer();
  open_page(out, heading + " - " + w.title_html);
  nav(out, w, group);
  out += "<h1>" + heading + "</h1>\n<p class=\"about\">";
  append_section(out, site.sections[size_t(g.section)]);
  out += " \xC2\xB7 " + count_of(g.messages, "message", "messages") + " in " +
         count_of(g.threads, "thread", "threads");
  append_dates(out, g);
  out += "</p>\n";
}

void show_progress(PageWriter& w) {
  if (!w.progress) return;
  const int64_t total = int64_t(site.messages.size());
  // Computed in 64 bits so the product cannot overflow. The bar is redrawn only when the step
  // changes: with 10000 messages, once in every 50. The total is not 0 here, since
  // write_site_pages turns progress off for an empty model.
  const int32_t step = int32_t(int64_t(w.written) * kProgressSteps / total);
  if (step == w.last_step) return;
  w.last_step = step;
  const int filled = int(int64_t(w.written) * kProgressWidth / total);
  // The carriage return writes over the previous bar. At 2500 of 10000 messages, 10 places are
  // filled and 30 are blank.
  std::string bar = "\r" + std::string("weft-html: [") + std::string(size_t(filled), '#') +
                    std::string(size_t(kProgressWidth - filled), ' ') + "] " +
                    std::to_string(int64_t(w.written) * 100 / total) + "% of " +
                    std::to_string(total) + " messages";
  host_stderr_write(bar);
}

void write_article(std::string& out, const WalkedMessage& m, int32_t i) {
  const SiteMessage& s = site.messages[size_t(i)];
  // The id and the links from other messages both come from anchor_name, so they agree even where
  // a number occurs twice on a page.
  const std::string anchor = anchor_name(i);
  out += "<article id=\"" + anchor + "\">\n<h2><a href=\"#" + anchor + "\">#" +
         std::to_string(m.number) + "</a> ";
  append_text(out, full_subject(m.subject_line, m.parent));
  out += "</h2>\n<p>";
  const int32_t key = date_key(m.date);
  // A date that cannot be read as one is shown as the capture has it.
  if (key != 0) {
    out += date_text(key);
  } else {
    append_text(out, m.date);
  }
  out += " ";
  append_text(out, m.time);
  out += "</p>\n<p>From ";
  append_text(out, m.from_name);
  if (!m.from_id.empty()) {
    out += " ";
    append_text(out, m.from_id);
  }
  out += " to ";
  append_text(out, m.to_name);
  if (!m.to_id.empty()) {
    out += " ";
    append_text(out, m.to_id);
  }
  out += "</p>\n";
  if (s.answers >= 0) {
    out += "<p>In reply to <a href=\"" + message_link(s.answers, s.group) + "\">#" +
           std::to_string(site.messages[size_t(s.answers)].number) + "</a></p>\n";
  } else if (s.answers == kAnswersMissing) {
    // The model holds no index for a missing parent, so the number comes from the message itself
    // and is not a link.
    out += "<p>In reply to #" + std::to_string(m.parent) + " (not in this capture)</p>\n";
  }
  out += "<pre>";
  append_text(out, m.body);
  out += "</pre>\n";
  // Equal bounds mean no replies. The entry after the last message exists because reply_start has
  // one more than there are messages.
  const int32_t from = site.reply_start[size_t(i)];
  const int32_t to = site.reply_start[size_t(i) + 1];
  if (from < to) {
    out += "<p>Replies:";
    for (int32_t k = from; k < to; ++k) {
      const int32_t r = site.replies[size_t(k)];
      out += " <a href=\"" + message_link(r, s.group) + "\">#" +
             std::to_string(site.messages[size_t(r)].number) + "</a>";
    }
    out += "</p>\n";
  }
  // The list item around the article stays open, so that replies can nest inside it; visit_message
  // or close_lists ends it.
  out += "</article>";
}

void visit_message(PageWriter& w, const WalkedMessage& m) {
  // The walk counts messages from 1 and the model from 0. Both walks must deliver the same order,
  // or the article would get another message's anchor and links.
  const int32_t i = m.index - 1;
  if (m.group - 1 != w.group) {
    start_group_page(w, m.group - 1, full_subject(m.subject_line, m.parent));
  }
  std::string& out = site_buffer();
  // A new thread starts its own outer list. After a page change the stored thread is 0 and the
  // lists are already closed.
  if (m.thread != w.thread) {
    close_lists(out, w);
    w.thread = m.thread;
  }
  // Level 0 is treated as 1, and level 100 stands at depth 64.
  const int32_t depth = std::clamp(m.level, 1, kMaxNesting);
  if (depth > w.depth) {
    for (; w.depth < depth; ++w.depth)
      out += w.depth == 0 ? "<ul class=\"thread\"><li>" : "\n<ul><li>";
  } else {
    // Going from depth 3 to 2 closes the inner list, then ends the item that held it and opens the
    // next one beside it. At equal depth only the item changes.
    for (; w.depth > depth; --w.depth) out += "</li></ul>";
    out += "</li>\n<li>";
  }
  write_article(out, m, i);
  // Checked after a whole article, so the buffer can grow past the block size by the length of one
  // message.
  site_flush_if_full();
  ++w.written;
  show_progress(w);
}

void write_index(const PageWriter& w) {
  site_file_open("index.html");
  std::string& out = site_buffer();
  open_page(out, w.title_html);
  out += "<h1>" + w.title_html + "</h1>\n<p class=\"about\">" +
         count_of(int64_t(site.messages.size()), "message", "messages") + " in " +
         count_of(site.threads, "thread", "threads") + " and " +
         count_of(int64_t(site.groups.size()), "subject", "subjects") + ", in " +
         count_of(int64_t(site.sections.size()), "section", "sections") + ".</p>\n";
  // No section is open yet. Groups of one section stand together in the model, so a change of
  // section closes the old list and starts another.
  int32_t section = -1;
  for (size_t k = 0; k < site.groups.size(); ++k) {
    const SiteGroup& g = site.groups[k];
    if (g.section != section) {
      if (section >= 0) out += "</ul>\n</section>\n";
      section = g.section;
      out += "<section>\n<h2>";
      append_section(out, site.sections[size_t(section)]);
      out += "</h2>\n<ul class=\"groups\">\n";
    }
    out += "<li><a href=\"" + page_name(int32_t(k)) + "\">" + w.group_titles[k] +
           "</a> <span class=\"facts\">" + count_of(g.messages, "message", "messages") + ", " +
           count_of(g.threads, "thread", "threads");
    append_dates(out, g);
    out += "</span></li>\n";
    site_flush_if_full();
  }
  // A capture without groups opened no section, so there is none to close.
  if (section >= 0) out += "</ul>\n</section>\n";
  close_page(out);
  site_file_close();
}

}  // namespace

void write_site_pages(const std::string& title, bool progress) {
  PageWriter w;
  append_utf8(w.title_html, title);
  w.progress = progress && !site.messages.empty();
  // Sized before the walk, because start_group_page stores headings by group index.
  w.group_titles.resize(site.groups.size());
  site_file_open(kStyleName);
  site_write(kStyle);
  site_file_close();
  walk_messages(
      WalkBytes::kYes, [&w](const WalkedMessage& m) { visit_message(w, m); }, kSiteStretchBytes);
  // The last page has no later group to end it, and it must be closed before write_index opens its
  // own file.
  finish_group_page(w);
  write_index(w);
  // Returns to the start of the line and erases it, so the bar does not stay on the terminal.
  if (w.progress) host_stderr_write("\r\x1b[K");
}

}  // namespace weft

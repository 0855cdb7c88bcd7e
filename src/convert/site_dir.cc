/*
 * Writes a site into a temporary directory beside its final place and moves it there only on
 * publishing. The calls share one state, g_site, so a single site can be in progress: site_begin
 * comes first, then files one at a time from open to close, then site_publish. Text gathers in a
 * buffer that goes to the open descriptor in blocks. A host error while a file is opened, written
 * or closed ends the run through write_failed.
 */
#include "convert/site_dir.h"

#include <cerrno>

#include "convert/converter.h"
#include "platform/host_files.h"
#include "platform/process.h"

namespace weft {
namespace {

// A file's text goes to the host in blocks of about this size.
constexpr size_t kBlockSize = size_t(1) << 18;
constexpr std::string_view kMarkerText =
    "This directory is a site that weft-html wrote; weft-html replaces it whole.\n";

struct Site {
  std::string dir;    // the final place
  std::string fresh;  // where it is written until complete
  bool published = false;
  int fd = -1;
  std::string file;  // the open file's path
  std::string buffer;
};

Site g_site;

// Registered by site_begin to run at the end of the run. It closes a file left open before
// removing the tree, and does nothing to a site already published.
void discard_fresh() {
  if (g_site.fd >= 0) (void)host_close(g_site.fd);
  g_site.fd = -1;
  if (!g_site.published && !g_site.fresh.empty()) host_remove_tree(g_site.fresh);
}

[[noreturn]] void write_failed(int err) {
  if (err == ENOSPC || err == EFBIG || err == EDQUOT) {
    converter_fail(g_site.dir + ": disk full (" + host_error_text(err) +
                       "); nothing was written there",
                   kExitOutput);
  }
  converter_fail(g_site.dir + ": cannot write " + g_site.file + ": " + host_error_text(err),
                 kExitOutput);
}

void flush() {
  // A file with no text is still created by site_file_open; it just gets no write.
  if (g_site.buffer.empty()) return;
  if (int err = host_write(g_site.fd, g_site.buffer.data(), g_site.buffer.size()); err != 0) {
    write_failed(err);
  }
  g_site.buffer.clear();
}

bool is_site(const std::string& dir) {
  return host_entry(dir + "/" + kSiteMarker) == HostEntry::kFile;
}

}  // namespace

void site_begin(const std::string& dir) {
  g_site.dir = dir;
  switch (host_entry(dir)) {
    case HostEntry::kNone:
      break;
    case HostEntry::kDirectory:
      if (!is_site(dir)) {
        converter_fail(dir + ": not a site of weft-html (it has no " + std::string(kSiteMarker) +
                           "), so it is left alone; remove it or name another directory",
                       kExitOutput);
      }
      break;
    default:
      converter_fail(dir + ": exists and is not a directory", kExitOutput);
  }
  const std::string prefix = host_parent(dir) + "/." + host_leaf(dir) + ".";
  // Registered before the directory is made, so it never exists without its cleanup; while fresh
  // is empty, discard_fresh removes nothing.
  at_run_end(discard_fresh);
  if (int err = host_make_temp_dir(prefix, &g_site.fresh); err != 0) {
    converter_fail(dir + ": cannot write there: " + host_error_text(err), kExitOutput);
  }
  site_file_open(kSiteMarker);
  site_write(kMarkerText);
  site_file_close();
}

void site_file_open(const std::string& name) {
  g_site.file = name;
  g_site.buffer.clear();
  if (int err = host_create(g_site.fresh + "/" + name, &g_site.fd); err != 0) write_failed(err);
}

void site_write(std::string_view text) {
  g_site.buffer.append(text);
  site_flush_if_full();
}

std::string& site_buffer() { return g_site.buffer; }

void site_flush_if_full() {
  // The whole buffer goes out, not one block of it: 262143 bytes wait, while 300000 leave in one
  // write.
  if (g_site.buffer.size() >= kBlockSize) flush();
}

void site_file_close() {
  flush();
  const int fd = g_site.fd;
  // Forgotten before the close, so that a failing close, which ends the run, does not make
  // discard_fresh close the same descriptor again.
  g_site.fd = -1;
  if (int err = host_close(fd); err != 0) write_failed(err);
}

void site_publish() {
  if (int err = host_open_directory(g_site.fresh); err != 0) write_failed(err);
  int err = 0;
  // Looked up again because the place may have changed since site_begin checked it.
  if (host_entry(g_site.dir) == HostEntry::kNone) {
    err = host_rename(g_site.fresh, g_site.dir);
  } else if (!is_site(g_site.dir)) {
    converter_fail(g_site.dir + ": changed into something else during the run; left alone",
                   kExitOutput);
  } else {
    // The fresh site and the old one change places; the old one is then
    // where the fresh one was, and is removed with it.
    err = host_exchange(g_site.fresh, g_site.dir);
    if (err == 0) {
      host_remove_tree(g_site.fresh);
      g_site.published = true;
      return;
    }
  }
  if (err != 0) {
    converter_fail(g_site.dir + ": cannot put the site there: " + host_error_text(err),
                   kExitOutput);
  }
  g_site.published = true;
}

}  // namespace weft

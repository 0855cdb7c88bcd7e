/*
 * Counts host calls by kind and decides, one call at a time, whether the process ends or the
 * caller gets a fault. The hooks only set countdowns in the one shared g_door; host_call_enter is
 * where they run down and fire. Nothing here locks, so calls must come from one thread at a time.
 */
#include "platform/host_door.h"

#include <unistd.h>

#include "platform/process.h"

namespace weft {
namespace {

// Indexed by HostCall value, so the order must follow the enumerators.
constexpr const char* kCallNames[kHostCallKinds] = {
    "open",  "create", "read",    "write",   "seek",   "truncate",
    "close", "erase",  "look-up", "listing", "rename", "lock",
};

// A countdown of 1 fires at the next call of its kind and then rests at 0, so a fault is delivered
// once; arming the kind again replaces it.
struct ArmedFault {
  int64_t countdown = 0;  // 0: nothing armed
  HostFault fault;
};

struct Door {
  int64_t counts[kHostCallKinds] = {};
  ArmedFault armed[kHostCallKinds];
  int64_t exit_countdown = 0;
  int exit_code = 0;
  // The kind whose nth call arms the exit at the call after it.
  int exit_after_kind = -1;
  int64_t exit_after_countdown = 0;
};

Door g_door;

int index_of(HostCall kind) { return static_cast<int>(kind); }

}  // namespace

const char* host_call_name(HostCall kind) { return kCallNames[index_of(kind)]; }

HostFault host_call_enter(HostCall kind) {
  // A close is left to finish: it also runs on the way out of a run.
  if (kind != HostCall::kClose) end_run_if_interrupted();
  const int i = index_of(kind);
  ++g_door.counts[i];
  if (g_door.exit_countdown > 0 && --g_door.exit_countdown == 0) _exit(g_door.exit_code);
  // This stands after the exit check so that the exit waits for the following call. With kWrite,
  // nth 2, the second write sets exit_countdown to 1 and proceeds; the next call, even a close,
  // brings it to 0 and exits.
  if (i == g_door.exit_after_kind && --g_door.exit_after_countdown == 0) {
    g_door.exit_after_kind = -1;
    g_door.exit_countdown = 1;
  }
  ArmedFault& armed = g_door.armed[i];
  if (armed.countdown > 0 && --armed.countdown == 0) return armed.fault;
  return HostFault{};
}

void dos_fail_call(HostCall kind, int64_t nth, DosError error) {
  g_door.armed[index_of(kind)] = ArmedFault{nth, HostFault{error, false, 0, 0}};
}

void dos_fail_close_on_host(int64_t nth, int host_errno) {
  HostFault fault;
  fault.host_errno = host_errno;
  g_door.armed[index_of(HostCall::kClose)] = ArmedFault{nth, fault};
}

void dos_short_call(HostCall kind, int64_t nth, size_t keep) {
  g_door.armed[index_of(kind)] = ArmedFault{nth, HostFault{kDosOk, true, keep, 0}};
}

void dos_exit_at_call(int64_t nth, int code) {
  g_door.exit_countdown = nth;
  g_door.exit_code = code;
}

void dos_exit_after_call(HostCall kind, int64_t nth, int code) {
  g_door.exit_after_kind = index_of(kind);
  g_door.exit_after_countdown = nth;
  g_door.exit_code = code;
}

int64_t dos_call_count(HostCall kind) { return g_door.counts[index_of(kind)]; }

int64_t dos_total_call_count() {
  int64_t total = 0;
  for (int64_t count : g_door.counts) total += count;
  return total;
}

void dos_reset_call_counts() {
  for (int64_t& count : g_door.counts) count = 0;
}

// The call counts stay; dos_reset_call_counts clears those.
void dos_reset_door() {
  for (ArmedFault& armed : g_door.armed) armed = ArmedFault{};
  g_door.exit_countdown = 0;
  g_door.exit_after_kind = -1;
}

}  // namespace weft

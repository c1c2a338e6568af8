/* Preloaded (LD_PRELOAD) into a program under test: its wall clock reads HALVO_E2E_CLOCK_SHIFT
 * seconds off the real one, so that a screen built from today's date shows the same days
 * whatever the date of the run. Only the calendar moves: the clock runs at its real pace, and
 * monotonic clocks, timers and timeouts are left as they are. Unset, nothing moves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);

static clock_gettime_fn real_clock_gettime;
static time_t shift;

/* Run as the library loads, before the program has threads. */
__attribute__((constructor)) static void load(void) {
  real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  const char *text = getenv("HALVO_E2E_CLOCK_SHIFT");
  if (text) shift = (time_t)strtoll(text, NULL, 10);
}

static int wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
  /* A call from another library's constructor may come before this one's. */
  if (!real_clock_gettime) load();
  const int rc = real_clock_gettime(id, ts);
  if (rc == 0 && wall_clock(id)) ts->tv_sec += shift;
  return rc;
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = now.tv_nsec / 1000;
  if (tz) {
    struct timezone *zone = tz;
    zone->tz_minuteswest = 0;
    zone->tz_dsttime = 0;
  }
  return 0;
}

time_t time(time_t *out) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return (time_t)-1;
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}

// Watches an Xvfb screen from outside and reports what the first large top-level window shows,
// without touching the program that owns it.
//
//   paint_probe FRAMEBUFFER [DUMP_DIR]
//
// FRAMEBUFFER is the screen file that `Xvfb -fbdir DIR` keeps in memory (DIR/Xvfb_screen0, an
// XWD image). The probe learns of window maps from the X server and of drawing through the
// DAMAGE extension on the root window, and after each change reads the pixels straight from
// that file, so the X server does no extra work for it. Lines on standard output, times in
// microseconds of CLOCK_MONOTONIC:
//
//   ready
//   map T X Y W H                 a top-level window of at least 200 x 200 was mapped
//   frame T COLOURS RRGGBB PERMILLE
//                                 what that window's area shows now: how many distinct colours
//                                 (at most kMaxColours; more count as kMaxColours + 1), the most
//                                 common one and its share; written only when this changes
//
// It runs until its standard input closes. With DUMP_DIR, every reported frame is also written
// there as T.ppm.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int kMaxColours = 32;
constexpr int kMinWindowSide = 200;
// A change seen by DAMAGE is read again this long after the last one, in case the drawing
// was still under way at the first read.
constexpr int kSettleMs = 15;

std::int64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The screen's pixels inside the XWD image, whose header fields are big-endian 32-bit words.
struct Framebuffer {
  const unsigned char* pixels = nullptr;
  std::uint32_t width = 0, height = 0, bytes_per_line = 0, bits_per_pixel = 0;
};

bool map_framebuffer(const char* path, Framebuffer& out) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  void* base =
      fstat(fd, &st) == 0 ? mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  constexpr off_t kHeaderWords = 25;
  if (base == MAP_FAILED || st.st_size < kHeaderWords * 4) return false;
  const auto* words = static_cast<const std::uint32_t*>(base);
  const auto field = [&](int i) { return ntohl(words[i]); };
  const std::uint32_t header_size = field(0);
  out.width = field(4);
  out.height = field(5);
  out.bits_per_pixel = field(11);
  out.bytes_per_line = field(12);
  const std::uint32_t ncolours = field(19);
  const std::size_t offset = header_size + ncolours * 12;
  if (out.bits_per_pixel != 32 ||
      offset + static_cast<std::size_t>(out.bytes_per_line) * out.height >
          static_cast<std::size_t>(st.st_size)) {
    return false;
  }
  out.pixels = static_cast<const unsigned char*>(base) + offset;
  return true;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Summary {
  int colours = 0;
  std::uint32_t dominant = 0;
  int permille = 0;
  bool operator==(const Summary&) const = default;
};

Summary summarise(const Framebuffer& screen, const Rect& r) {
  std::array<std::uint32_t, kMaxColours> colour{};
  std::array<std::uint64_t, kMaxColours> count{};
  int used = 0;
  bool overflow = false;
  const auto add = [&](std::uint32_t c, std::uint64_t n) {
    for (int i = 0; i < used; ++i) {
      if (colour[i] == c) {
        count[i] += n;
        return;
      }
    }
    if (used < kMaxColours) {
      colour[used] = c;
      count[used++] = n;
    } else {
      overflow = true;
    }
  };
  const int x1 = std::min<int>(r.x + r.w, screen.width),
            y1 = std::min<int>(r.y + r.h, screen.height);
  const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  for (int y = y0; y < y1; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(screen.pixels + y * screen.bytes_per_line);
    std::uint32_t run = row[x0] & 0xffffff;
    std::uint64_t n = 0;
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = row[x] & 0xffffff;
      if (c != run) {
        add(run, n);
        run = c;
        n = 0;
      }
      ++n;
    }
    add(run, n);
  }
  Summary s;
  s.colours = used + (overflow ? 1 : 0);
  std::uint64_t best = 0;
  for (int i = 0; i < used; ++i) {
    if (count[i] > best) {
      best = count[i];
      s.dominant = colour[i];
    }
  }
  const std::uint64_t area =
      static_cast<std::uint64_t>(std::max(x1 - x0, 0)) * std::max(y1 - y0, 0);
  s.permille = area == 0 ? 0 : static_cast<int>(best * 1000 / area);
  return s;
}

void dump(const std::string& dir, std::int64_t t, const Framebuffer& screen, const Rect& r) {
  const std::string path = dir + "/" + std::to_string(t) + ".ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fprintf(f, "P6\n%d %d\n255\n", r.w, r.h);
  for (int y = r.y; y < r.y + r.h && y < static_cast<int>(screen.height); ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(screen.pixels + y * screen.bytes_per_line);
    for (int x = r.x; x < r.x + r.w; ++x) {
      const std::uint32_t c = x < static_cast<int>(screen.width) ? row[x] : 0;
      const unsigned char rgb[3] = {static_cast<unsigned char>(c >> 16),
                                    static_cast<unsigned char>(c >> 8),
                                    static_cast<unsigned char>(c)};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: paint_probe FRAMEBUFFER [DUMP_DIR]\n");
    return 2;
  }
  const std::string dump_dir = argc == 3 ? argv[2] : "";
  Framebuffer screen;
  if (!map_framebuffer(argv[1], screen)) {
    std::fprintf(stderr, "paint_probe: %s is not a 32-bit Xvfb screen file\n", argv[1]);
    return 1;
  }
  // A server busy with the previous run's clients going away may refuse a connection for a
  // moment: try for up to ten seconds.
  Display* display = XOpenDisplay(nullptr);
  for (int tries = 0; display == nullptr && tries < 100; ++tries) {
    usleep(100 * 1000);
    display = XOpenDisplay(nullptr);
  }
  if (display == nullptr) {
    std::fprintf(stderr, "paint_probe: cannot open the display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "paint_probe: the X server has no DAMAGE extension\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  const Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  Rect watched;
  bool watching = false;
  Summary last{-1, 0, 0};
  std::int64_t settle_at = -1;
  const auto look = [&] {
    const std::int64_t t = now_us();
    const Summary s = summarise(screen, watched);
    if (s == last) return;
    last = s;
    std::printf("frame %lld %d %06x %d\n", static_cast<long long>(t), s.colours, s.dominant,
                s.permille);
    std::fflush(stdout);
    if (!dump_dir.empty()) dump(dump_dir, t, screen, watched);
  };

  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (settle_at >= 0)
      timeout = static_cast<int>(std::max<std::int64_t>(0, (settle_at - now_us()) / 1000));
    if (XPending(display) == 0) {
      if (poll(fds, 2, timeout) < 0) continue;
      if (fds[1].revents != 0) {
        char buf[256];
        if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
      }
    }
    bool damaged = false;
    while (XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      if (ev.type == MapNotify && !watching) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(display, ev.xmap.window, &attrs) &&
            attrs.width >= kMinWindowSide && attrs.height >= kMinWindowSide) {
          watched = {attrs.x, attrs.y, attrs.width, attrs.height};
          watching = true;
          std::printf("map %lld %d %d %d %d\n", static_cast<long long>(now_us()), watched.x,
                      watched.y, watched.w, watched.h);
          std::fflush(stdout);
          damaged = true;
        }
      } else if (ev.type == damage_event + XDamageNotify) {
        damaged = true;
      }
    }
    if (damaged) {
      XDamageSubtract(display, damage, None, None);
      XFlush(display);
    }
    if (!watching) continue;
    if (damaged) {
      look();
      settle_at = now_us() + kSettleMs * 1000;
    } else if (settle_at >= 0 && now_us() >= settle_at) {
      look();
      settle_at = -1;
    }
  }
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}

#include <cstdio>

// Stand-in until the desktop window is built.
int main() {
  std::fputs("Halvo: the desktop window is not built yet; only the core library and its tests "
             "exist so far.\n", stderr);
  return 0;
}

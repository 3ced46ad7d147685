#include <cstdio>

int main() {
  std::fputs("ziptally: not yet built\n", stderr);
  return 1;
}

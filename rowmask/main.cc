#include <cstdio>

int main() {
  std::fputs("rowmask: not yet built\n", stderr);
  return 1;
}

// A stand-in for either tool: prints each argument on its own line, notes that it ran in a file
// beside itself ("<program>.ran"), and succeeds.
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  std::ofstream(std::string(argv[0]) + ".ran", std::ios::app) << "ran\n";
  for (int i = 1; i < argc; ++i) std::cout << argv[i] << '\n';
  return 0;
}

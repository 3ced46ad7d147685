// A stand-in for either tool that fails: notes that it ran in a file beside itself
// ("<program>.ran"), prints some output and an error line naming itself, and exits with status 1.
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int, char** argv) {
  std::ofstream(std::string(argv[0]) + ".ran", std::ios::app) << "ran\n";
  std::cout << "partial output\n";
  std::cerr << "Error: " << std::filesystem::path(argv[0]).filename().string()
            << " stand-in failed\n";
  return 1;
}

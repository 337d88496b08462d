// kts2hkl: converts every pixel of every frame of the scans listed in a KTS
// control file to h, k, l and writes one .hkl table per scan.
#include <kolt/app/main_program.hpp>

int main(int argc, char** argv) { return kolt::main_program(argc, argv); }

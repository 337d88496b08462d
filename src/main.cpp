// kts2hkl: converts every pixel of every frame of the scans listed in a KTS
// control file to h, k, l and writes one .hkl table per scan.
int main(int, char**) { return 0; }

// Writes a ZEBRA-layout scan of 640 x 256 pixels and 50 frames (or the
// number of frames given), with an instrument file and a KTS file naming it,
// for timing the program and for running it under ThreadSanitizer.
//
//   bench_make_scan <directory> [frames]     -> bench.kts, bench.instr, bench.hdf
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/h5_fixture.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_make_scan <directory> [frames]\n");
        return 2;
    }
    const std::string dir = argv[1];
    kolt::test::ExampleScan s;
    s.nx = 640;
    s.nz = 256;
    s.nframes = argc > 2 ? std::atoi(argv[2]) : 50;
    if (s.nframes < 1) {
        std::fprintf(stderr, "bench_make_scan: the number of frames must be positive\n");
        return 2;
    }
    s.geometry = "NB";
    if (!kolt::test::write_example_zebra(dir + "/bench.hdf", s)) {
        std::fprintf(stderr, "cannot write %s/bench.hdf\n", dir.c_str());
        return 1;
    }
    std::ofstream(dir + "/bench.instr") << "NAME  BENCH\n"
                                           "DET_TYPE cylindrical ipsd 3\n"
                                           "DIST_DET 488.0\n"
                                           "DIM_XZ 1600.0 640.0 640 256\n"
                                           "GAPS_DET 2.5 2.5\n";
    std::ofstream(dir + "/bench.kts") << "instrument_file bench.instr\nscans 1\nbench.hdf\n"
                                         "ubmat\n0.12 0.01 0.0\n-0.01 0.11 0.02\n0.0 0.03 0.13\n";
    return 0;
}

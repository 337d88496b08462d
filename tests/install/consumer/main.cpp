// Uses a little of each installed layer: the temporary-file clean-up on
// signals, the error record, fixed-length texts, the matrix routines, the
// NeXus reader and the table writer's orientation codes.
#include <cstdio>

#include <kolt/app/hkl_writer.hpp>
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/core/temporary_file_cleanup.hpp>
#include <kolt/foundation/maths/inverse.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/nexus/nexus_type.hpp>

int main() {
    using namespace kolt;
    install_temporary_file_cleanup();
    clear_error();
    Mat3f m{{{2.f, 0.f, 0.f}, {0.f, 4.f, 0.f}, {0.f, 0.f, 8.f}}}, inv{};
    inverse_matrix_r(m, inv);
    init_current_instrm();
    int code = -1;
    bool down = true;
    get_detector_orientation(code, down);
    NexusType scan;
    read_nexus("no-such-scan.hdf", scan);
    const FText<8> word("kolt");
    std::printf("[%s] %.3f %d %d %s\n", std::string(word.view()).c_str(), inv[2][2], code, down ? 1 : 0,
                nexus_error_message.c_str());
    return error_state.code;
}

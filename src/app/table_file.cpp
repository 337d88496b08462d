/*
 * Ignores SIGXFSZ only while it still has its default action, then installs the temporary-file
 * clean-up handlers.
 */
#include <kolt/app/table_file.hpp>

#include <signal.h>

namespace kolt {

void install_table_signal_handling() {
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
    install_temporary_file_cleanup();
}

}  // namespace kolt

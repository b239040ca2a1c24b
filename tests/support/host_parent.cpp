// A program that starts an engraving host and asks it for the page count,
// for tests that kill the program while the host answers: host_parent
// <node> <host script>. It ends when the host answers or fails.
#include <cstdlib>
#include <exception>

#include "foundation/app_logging.hpp"
#include "score/host/verovio_host.hpp"

int main(int argc, char** argv) {
    constexpr int EXPECTED_ARGUMENTS = 3;
    if (argc != EXPECTED_ARGUMENTS) {
        return EXIT_FAILURE;
    }
    try {
        cantaro::score::VerovioHostToolkit host({argv[1], argv[2]});
        (void)host.getPageCount();
    } catch (const std::exception&) {
        cantaro::log_exception("The engraving host failed");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

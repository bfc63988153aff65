/*
 * Picks a base directory and creates a uniquely named folder in it, aborting on failure.
 */
#include "support/scratch.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzsupport {

std::string ScratchFolder(const char* what) {
    const char* given = std::getenv("SIGNFW_FUZZ_SCRATCH");
    std::string base = given && *given ? given : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/signfw-fuzz-" + what + "-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl then holds the real path.
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return tmpl;
}

}  // namespace fuzzsupport

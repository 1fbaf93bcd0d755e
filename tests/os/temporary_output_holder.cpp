// A second program that converts into a folder: it reserves a temporary output there as a
// conversion does, or with "claim NAME" claims the output NAME, prints the file's path and holds
// it until it is killed.

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "os/temporary_output.h"

int main(int argc, char** argv) {
    if (argc == 2) {
        trelvane::TemporaryOutput held = trelvane::TemporaryOutput::reserve(argv[1]);
        std::cout << held.path().string() << std::endl;
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    if (argc == 4 && std::string(argv[2]) == "claim") {
        std::optional<trelvane::OutputClaim> held = trelvane::OutputClaim::try_take(argv[1], argv[3]);
        std::cout << (held ? held->path().string() : std::string("taken")) << std::endl;
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    return 2;
}

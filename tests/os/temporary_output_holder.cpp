// A second program that converts into a folder: it reserves a temporary output there as a
// conversion does, prints its path and holds it until it is killed.

#include <chrono>
#include <iostream>
#include <thread>

#include "os/temporary_output.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    trelvane::TemporaryOutput held = trelvane::TemporaryOutput::reserve(argv[1]);
    std::cout << held.path().string() << std::endl;
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}

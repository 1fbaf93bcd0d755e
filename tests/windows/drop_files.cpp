// Drops files onto a point of the screen as a file manager does, with the drag source and the real
// pointer events of the window's own drop tests (fixtures::DragSource, fixtures::XInput), and
// prints how the drop was answered ("copy", "refuse_drop"). A program of this machine, for the
// tests that drop files onto the Windows program under Wine.
//
//   drop_files <x> <y> <path>...
//
// The files are offered by their file addresses, as file managers offer them. Exits with 1 when
// anything failed.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "fixtures/real_input.h"
#include "tk/interp.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: drop_files <x> <y> <path>...\n";
        return 64;
    }
    const trelvane::fixtures::ScreenPoint target{std::stoi(argv[1]), std::stoi(argv[2])};
    std::vector<std::string> offered;
    for (int index = 3; index < argc; ++index) offered.push_back(trelvane::fixtures::file_uri(argv[index]));
    // The pointer events are handled while they happen by an event loop of this program's own,
    // whose window stays hidden so that it is never what the files are dropped on.
    const std::unique_ptr<trelvane::tk::Interp> interp = trelvane::tk::Interp::create("drop_files");
    interp->call("wm", "withdraw", ".");
    trelvane::fixtures::XInput input(*interp);
    trelvane::fixtures::DragSource source(offered);
    source.drop_on(input, target);
    const std::string answer = source.answer();
    // The fixtures report what goes wrong as failures outside any test.
    const testing::TestResult& result = testing::UnitTest::GetInstance()->ad_hoc_test_result();
    for (int index = 0; index < result.total_part_count(); ++index) {
        std::cerr << "drop_files: " << result.GetTestPartResult(index).summary() << "\n";
    }
    if (result.Failed()) return 1;
    std::cout << answer << std::endl;
    return 0;
}

#pragma once

// X protocol errors that must not end the program.

namespace trelvane::tk {

class Interp;

// From now on, an X error saying that a window does not exist (BadWindow) is ignored instead of
// ending the program. Another program's window can vanish at any moment, for example a drag
// source that exits while a drop is being answered; Tk would otherwise treat the error as fatal.
void ignore_vanished_window_errors(Interp& interp);

}  // namespace trelvane::tk

#pragma once

// A global Tcl variable owned by the program: widgets show it (-variable, -textvariable) and the
// program reads and writes it. It is unset when the object goes away.

#include <string>
#include <string_view>

namespace trelvane::tk {

class Interp;

class Variable {
public:
    Variable(Interp& interp, std::string_view prefix, std::string_view initial);
    Variable(Interp& interp, std::string_view prefix, const char* initial)
        : Variable(interp, prefix, std::string_view(initial)) {}
    Variable(Interp& interp, std::string_view prefix, bool initial);
    ~Variable();
    Variable(Variable&& other) noexcept;
    Variable& operator=(Variable&& other) noexcept;
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    const std::string& name() const { return name_; }
    std::string get() const;
    void set(std::string_view value);
    // A Tcl boolean ("1", "0", "true", "no", ...); a value that is no boolean reads as false.
    bool get_bool() const;
    void set_bool(bool value);

private:
    Interp* interp_;
    std::string name_;
};

}  // namespace trelvane::tk
